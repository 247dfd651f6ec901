// Writes the benchmark corpus: make_corpus DIR
//   DIR/big/big.txt       one 100 MB CR LF text
//   DIR/tenth/tenth.txt   the same kind of text, 10 MB
//   DIR/small/fNNNN.txt   5,000 files of 8 KB
//   DIR/medium/fNNN.txt   200 files of 2 MB, just over what is written in place
//   DIR/tiny/fNNNNN.txt   50,000 files of 1 KB
// and a list file for each (DIR/big.lst, DIR/tenth.lst, DIR/small.lst, ...).
#include "corpus.h"

#include <filesystem>
#include <fstream>
#include <iostream>

namespace fs = std::filesystem;

namespace {

void writeFile(const fs::path &path, const std::string &bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out)
        throw std::runtime_error("cannot write " + path.string());
}

std::size_t occurrences(const std::string &text)
{
    std::size_t n = 0;
    for (std::size_t at = text.find("fish"); at != std::string::npos;
         at = text.find("fish", at + 4))
        ++n;
    return n;
}

void oneFile(const fs::path &dir, const char *name, std::size_t bytes)
{
    fs::create_directories(dir / name);
    const fs::path file = fs::absolute(dir / name / (std::string(name) + ".txt"));
    const std::string text = qvext::bench::corpusText(bytes, 7);
    writeFile(file, text);
    writeFile(dir / (std::string(name) + ".lst"), file.string() + "\r\n");
    std::cout << file.string() << ": " << text.size() << " bytes, " << occurrences(text)
              << " occurrences of 'fish'\n";
}

// count files of size bytes each, every one a different stretch of text ending in CR LF.
void manyFiles(const fs::path &dir, const char *name, int count, std::size_t size)
{
    fs::create_directories(dir / name);
    std::string list;
    std::size_t total = 0;
    for (int i = 0; i < count; ++i) {
        std::string file = "f";
        file += std::to_string(100000 + i) + ".txt";
        const fs::path path = fs::absolute(dir / name / file);
        std::string text = qvext::bench::corpusText(size - 80, static_cast<std::uint64_t>(100 + i));
        text.resize(size, 'x');
        text.replace(size - 2, 2, "\r\n");
        total += occurrences(text);
        writeFile(path, text);
        list += path.string() + "\r\n";
    }
    writeFile(dir / (std::string(name) + ".lst"), list);
    std::cout << dir.string() << "/" << name << ": " << count << " files of " << size << " bytes, "
              << total << " occurrences of 'fish'\n";
}

} // namespace

int main(int argc, char *argv[])
{
    if (argc != 2) {
        std::cerr << "usage: make_corpus DIR\n";
        return 2;
    }
    const fs::path dir = argv[1];
    oneFile(dir, "big", 100u << 20);
    oneFile(dir, "tenth", 10u << 20);
    manyFiles(dir, "small", 5000, 8192);
    manyFiles(dir, "medium", 200, 2u << 20);
    manyFiles(dir, "tiny", 50000, 1024);
    return 0;
}
