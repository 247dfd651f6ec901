#include "working_text.h"

#include "descriptor.h"

#include <cerrno>
#include <fcntl.h>
#include <new>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qvext {
namespace {

// O_NONBLOCK: a FIFO in the list must not hang the run before fstat can reject it.
constexpr int kReadFlags = O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
constexpr std::size_t kMapFrom = 1u << 20;

// Reads to the end. A file that grew since it was measured is read on; one that did not
// costs no extra read to find its end.
FileError readAll(int fd, std::size_t expected, std::string &text)
{
    text.resize(expected + 1); // one byte to spare: meeting the end needs no reallocation
    std::size_t have = 0;
    for (;;) {
        if (have == text.size())
            text.resize(text.size() + 65536);
        const ssize_t got = ::read(fd, text.data() + have, text.size() - have);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            const int err = errno;
            text.clear();
            return failure("cannot read", err);
        }
        have += static_cast<std::size_t>(got);
        if (got == 0 || have == expected)
            break;
    }
    text.resize(have);
    return std::nullopt;
}

FileError readAllGuarded(int fd, std::size_t expected, std::string &text)
{
    try {
        return readAll(fd, expected, text);
    } catch (const std::bad_alloc &) {
        text.clear();
        text.shrink_to_fit();
        return failure("cannot read", ENOMEM);
    }
}

// Opens without following a final symbolic link first, so a link is known without another
// system call in the common case of a plain file.
int openForReading(const std::string &path, bool &symbolicLink)
{
    const int fd = ::open(path.c_str(), kReadFlags | O_NOFOLLOW);
    symbolicLink = fd < 0 && errno == ELOOP;
    return symbolicLink ? ::open(path.c_str(), kReadFlags) : fd;
}

// Opens a regular file for reading, reports Loading and gives its size.
FileError openRegular(const std::string &path, Descriptor &file, std::size_t &size,
                      RunObserver &observer, FileFacts *facts)
{
    if (FileError bad = checkPathText(path))
        return bad;
    bool symbolicLink = false;
    file = Descriptor(openForReading(path, symbolicLink));
    if (!file.valid())
        return failure("cannot read", errno);
    struct stat info {};
    if (::fstat(file.get(), &info) != 0)
        return failure("cannot read", errno);
    if (S_ISDIR(info.st_mode))
        return std::string("cannot read: it is a folder");
    if (!S_ISREG(info.st_mode))
        return std::string("cannot read: it is not a regular file");
    if (facts)
        *facts = {info.st_mode, info.st_uid, info.st_gid, info.st_dev, info.st_ino, symbolicLink};
    size = static_cast<std::size_t>(info.st_size);
    observer.status(StatusRow::Loading, 0);
    return std::nullopt;
}

} // namespace

void LoadedText::release()
{
    if (m_mapping)
        ::munmap(m_mapping, m_mappedSize);
    m_mapping = nullptr;
    m_mappedSize = 0;
    m_view = {};
}

FileError loadWorkingText(const std::string &path, LoadedText &text, RunObserver &observer,
                          FileFacts *facts)
{
    text.release();
    Descriptor file;
    std::size_t size = 0;
    if (FileError bad = openRegular(path, file, size, observer, facts))
        return bad;
    if (size >= kMapFrom) {
        void *mapping = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_POPULATE, file.get(), 0);
        if (mapping != MAP_FAILED) {
            text.m_mapping = mapping;
            text.m_mappedSize = size;
            text.m_view = {static_cast<const char *>(mapping), size};
            return std::nullopt;
        }
    }
    FileError bad = readAllGuarded(file.get(), size, text.m_buffer);
    text.m_view = text.m_buffer;
    return bad;
}

FileError loadWorkingText(const std::string &path, std::string &text, RunObserver &observer,
                          FileFacts *facts)
{
    text.clear();
    Descriptor file;
    std::size_t size = 0;
    if (FileError bad = openRegular(path, file, size, observer, facts))
        return bad;
    return readAllGuarded(file.get(), size, text);
}

} // namespace qvext
