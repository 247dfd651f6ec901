// Writes the benchmark corpus: make_corpus DIR
//   DIR/big/big.txt       one 100 MB CR LF text
//   DIR/tenth/tenth.txt   the same kind of text, 10 MB
//   DIR/small/fNNNN.txt   5,000 files of 8 KB
// and a list file for each (DIR/big.lst, DIR/tenth.lst, DIR/small.lst).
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
    fs::create_directories(dir / "small");
    std::string list;
    std::size_t total = 0;
    for (int i = 0; i < 5000; ++i) {
        std::string name = "f";
        name += std::to_string(10000 + i) + ".txt";
        const fs::path file = fs::absolute(dir / "small" / name);
        std::string text = qvext::bench::corpusText(8192 - 80, static_cast<std::uint64_t>(100 + i));
        text.resize(8192);
        text.replace(8190, 2, "\r\n");
        total += occurrences(text);
        writeFile(file, text);
        list += file.string() + "\r\n";
    }
    writeFile(dir / "small.lst", list);
    std::cout << dir.string() << "/small: 5000 files of 8192 bytes, " << total
              << " occurrences of 'fish'\n";
    return 0;
}
