// The floor a run over many small files is measured against: a plain read-journal-write loop
// with none of the program's checks. For each file of a list: open it, read it, replace FIND
// by REPLACE, append its old bytes to one journal (flushed once a batch of 1,024 files, before
// any file of the batch is written), write the new bytes in place (pwrite + ftruncate); one
// final flush of the file systems. Undo reads the journal back and writes each old content in
// place, with one final flush.
// Usage: plain_loop run LIST JOURNAL FIND REPLACE | plain_loop undo JOURNAL
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr std::size_t kBatch = 1024;

bool readAll(int fd, std::string &into, std::size_t size)
{
    into.resize(size);
    for (std::size_t done = 0; done < size;) {
        const ssize_t n = ::pread(fd, into.data() + done, size - done, static_cast<off_t>(done));
        if (n <= 0)
            return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

bool writeAll(int fd, const std::string &bytes)
{
    for (std::size_t done = 0; done < bytes.size();) {
        const ssize_t n =
            ::pwrite(fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(done));
        if (n <= 0)
            return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

std::string replaced(const std::string &text, const std::string &find, const std::string &with)
{
    std::string out;
    std::size_t from = 0;
    for (std::size_t at; (at = text.find(find, from)) != std::string::npos; from = at + find.size())
        out.append(text, from, at - from).append(with);
    return out.append(text, from, std::string::npos);
}

struct Pending {
    int fd;
    std::string bytes;
};

// Journals, flushes, then writes a batch of files.
bool writeBatch(int journal, std::vector<Pending> &batch)
{
    if (batch.empty())
        return true;
    if (::fdatasync(journal) != 0)
        return false;
    for (Pending &p : batch) {
        if (!writeAll(p.fd, p.bytes) || ::ftruncate(p.fd, static_cast<off_t>(p.bytes.size())) != 0)
            return false;
        ::close(p.fd);
    }
    batch.clear();
    return true;
}

int run(const char *list, const char *journalPath, const std::string &find, const std::string &with)
{
    std::ifstream names(list);
    const int journal = ::open(journalPath, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (!names || journal < 0)
        return 1;
    std::vector<Pending> batch;
    std::string text;
    for (std::string path; std::getline(names, path);) {
        if (!path.empty() && path.back() == '\r')
            path.pop_back();
        const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
        struct stat info {};
        if (fd < 0 || ::fstat(fd, &info) != 0 ||
            !readAll(fd, text, static_cast<std::size_t>(info.st_size)))
            return 1;
        std::string made = replaced(text, find, with);
        if (made == text) {
            ::close(fd);
            continue;
        }
        const std::uint32_t nameSize = static_cast<std::uint32_t>(path.size());
        const std::uint64_t oldSize = text.size();
        iovec parts[] = {{const_cast<std::uint32_t *>(&nameSize), sizeof nameSize},
                         {path.data(), path.size()},
                         {const_cast<std::uint64_t *>(&oldSize), sizeof oldSize},
                         {text.data(), text.size()}};
        if (::writev(journal, parts, 4) < 0)
            return 1;
        batch.push_back({fd, std::move(made)});
        if (batch.size() == kBatch && !writeBatch(journal, batch))
            return 1;
    }
    if (!writeBatch(journal, batch) || ::syncfs(journal) != 0)
        return 1;
    return ::close(journal) == 0 ? 0 : 1;
}

int undo(const char *journalPath)
{
    const int journal = ::open(journalPath, O_RDONLY | O_CLOEXEC);
    struct stat info {};
    std::string all;
    if (journal < 0 || ::fstat(journal, &info) != 0 ||
        !readAll(journal, all, static_cast<std::size_t>(info.st_size)))
        return 1;
    std::string old;
    for (std::size_t at = 0; at < all.size();) {
        std::uint32_t nameSize = 0;
        std::uint64_t oldSize = 0;
        std::memcpy(&nameSize, all.data() + at, sizeof nameSize);
        const std::string path = all.substr(at + sizeof nameSize, nameSize);
        at += sizeof nameSize + nameSize;
        std::memcpy(&oldSize, all.data() + at, sizeof oldSize);
        at += sizeof oldSize;
        old.assign(all, at, oldSize);
        at += oldSize;
        const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
        if (fd < 0 || !writeAll(fd, old) || ::ftruncate(fd, static_cast<off_t>(oldSize)) != 0)
            return 1;
        ::close(fd);
    }
    return ::syncfs(journal) == 0 && ::close(journal) == 0 ? 0 : 1;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc == 6 && std::strcmp(argv[1], "run") == 0)
        return run(argv[2], argv[3], argv[4], argv[5]);
    if (argc == 3 && std::strcmp(argv[1], "undo") == 0)
        return undo(argv[2]);
    std::fprintf(stderr,
                 "usage: plain_loop run LIST JOURNAL FIND REPLACE | plain_loop undo JOURNAL\n");
    return 2;
}
