#include "put_back.h"

#include "content_hash.h"
#include "sizes.h"
#include "system_calls.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>

namespace qvext {
namespace {

// Errors that leave a file readable: judged all the same, then reopened to be written, which
// reports why it cannot be.
bool readableAll(int error)
{
    return error == EACCES || error == EPERM || error == EROFS || error == ETXTBSY;
}

// The path opened at once when no symbolic link ends it, the usual case; else as the run
// followed it, a link at a time.
Descriptor openPath(const FileEntry &entry, int flags, int &error, bool &elsewhere)
{
    elsewhere = false;
    constexpr int kOpen = O_NOFOLLOW | O_CLOEXEC | O_NOCTTY;
    // Its read to judge it need not stamp its access time, a second write to its inode; only
    // its owner may ask that.
    Descriptor fd(::open(entry.path.c_str(), flags | kOpen | O_NOATIME));
    if (!fd.valid() && errno == EPERM)
        fd = Descriptor(::open(entry.path.c_str(), flags | kOpen));
    if (fd.valid() || (errno != ELOOP && errno != ENAMETOOLONG)) {
        error = fd.valid() ? 0 : errno;
        return fd;
    }
    return openJournaled(entry, flags, error, elsewhere);
}

} // namespace

Descriptor openToPutBack(const FileEntry &entry, struct stat &info, bool &writable, int &error,
                         bool &elsewhere)
{
    writable = true;
    Descriptor fd = openPath(entry, O_RDWR, error, elsewhere);
    if (!fd.valid() && !elsewhere && readableAll(error)) {
        writable = false;
        fd = openPath(entry, O_RDONLY, error, elsewhere);
    }
    const bool found = fd.valid() && ::fstat(fd.get(), &info) == 0;
    if (fd.valid() && !found)
        error = errno;
    // The same check as openJournaled's, on the state the caller keeps.
    elsewhere =
        elsewhere || (found && (!S_ISREG(info.st_mode) || info.st_dev != entry.before.device ||
                                info.st_ino != entry.before.inode));
    return found && !elsewhere ? std::move(fd) : Descriptor();
}

Holding holdingOf(int file, const struct stat &info, const FileEntry &entry, const Record &oldBytes,
                  const DoneEntry *done, std::string &text)
{
    if (info.st_size > kWholeFile) {
        if (holds(file, entry, entry.before.size, oldBytes.dataHash))
            return Holding::Old;
        return done && holds(file, entry, done->newSize, done->newHash) ? Holding::Made
                                                                        : Holding::Other;
    }
    const auto size = static_cast<std::size_t>(info.st_size);
    const auto start = static_cast<std::size_t>(entry.start);
    text.resize(size);
    int error = 0;
    if (start > size || !readAt(file, text.data(), size, 0, error) ||
        ContentHash::of(std::string_view(text).substr(0, start)) != entry.prefixHash)
        return Holding::Other;
    const std::uint64_t tail = ContentHash::of(std::string_view(text).substr(start));
    if (info.st_size == entry.before.size && tail == oldBytes.dataHash)
        return Holding::Old;
    if (done && info.st_size == done->newSize && tail == done->newHash)
        return Holding::Made;
    return Holding::Other;
}

bool JournalWindow::read(std::int64_t offset, std::size_t size, std::string_view &bytes)
{
    constexpr std::size_t kWindow = 256u << 10;
    const std::int64_t end = offset + static_cast<std::int64_t>(size);
    if (offset < m_at || end > m_at + static_cast<std::int64_t>(m_length)) {
        const std::size_t length = std::max(size, kWindow);
        m_at = std::max<std::int64_t>(0, end - static_cast<std::int64_t>(length));
        m_length = static_cast<std::size_t>(end - m_at);
        m_window.resize(m_length);
        int error = 0;
        if (!readAt(m_journal, m_window.data(), m_length, m_at, error)) {
            m_length = 0;
            return false;
        }
    }
    bytes = std::string_view(m_window).substr(static_cast<std::size_t>(offset - m_at), size);
    return true;
}

int putBackOldBytes(int file, std::int64_t size, JournalWindow &journal, const Record &record,
                    const FileEntry &entry)
{
    if (record.dataSize > static_cast<std::uint64_t>(kWholeFile))
        return restoreInPlace(file, journal.fd(), record, entry);
    if (entry.start + static_cast<std::int64_t>(record.dataSize) != entry.before.size)
        return -1;
    std::string_view bytes;
    if (!journal.read(static_cast<std::int64_t>(record.dataOffset), record.dataSize, bytes) ||
        ContentHash::of(bytes) != record.dataHash)
        return -1;
    if (const int err = sys::writeAll(file, bytes.data(), bytes.size(), entry.start))
        return err;
    // A file no longer than it was ends where the old bytes do once they are written.
    if (size > entry.before.size && sys::calls().ftruncate(file, entry.before.size) != 0)
        return errno;
    return 0;
}

} // namespace qvext
