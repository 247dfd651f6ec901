/*
 * Keeps sparse files sparse while writing. hasHoles compares a file's allocated 512-byte blocks
 * with its size. HoleKeeper skips whole blocks of zeros that fall in holes; it finds holes with
 * SEEK_DATA and SEEK_HOLE and caches the last stretch it found. In a new file every skipped block
 * counts as a hole, and finish then extends the file to its full size.
 */
#include "holes.h"

#include "system_calls.h"

#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace qvext {
namespace {

bool allZero(const char *bytes, std::size_t size)
{
    // Comparing the bytes with themselves shifted by one checks that all equal the first byte,
    // which must be zero.
    return size == 0 || (bytes[0] == 0 && std::memcmp(bytes, bytes + 1, size - 1) == 0);
}

} // namespace

bool hasHoles(int fd)
{
    struct stat info {};
    return ::fstat(fd, &info) == 0 && hasHoles(info);
}

bool hasHoles(const struct stat &info)
{
    return S_ISREG(info.st_mode) && static_cast<std::int64_t>(info.st_blocks) * 512 < info.st_size;
}

HoleKeeper::HoleKeeper(int fd, bool newFile)
    : m_fd(fd)
    , m_newFile(newFile)
{
    struct stat info {};
    if (::fstat(fd, &info) == 0) {
        m_size = info.st_size;
        if (info.st_blksize > 0)
            m_block = info.st_blksize;
    }
}

// Whether the block at `at` lies wholly in a hole. Writes go front to back, so each hole or
// stretch of data is looked up once.
bool HoleKeeper::inHole(std::int64_t at)
{
    if (m_newFile)
        return true;
    // A block reaching past the size before the write is never treated as a hole, since past the
    // end there is nothing to keep.
    if (at + m_block > m_size)
        return false;
    if (at < m_knownFrom || at >= m_knownTo) {
        off_t data = ::lseek(m_fd, at, SEEK_DATA);
        if (data < 0)
            data = errno == ENXIO ? m_size : at; // nothing but a hole to the end, or unknown
        m_knownFrom = at;
        m_knownHole = data > at;
        if (m_knownHole) {
            m_knownTo = data;
        } else {
            const off_t hole = ::lseek(m_fd, at, SEEK_HOLE);
            // If SEEK_HOLE fails, data is assumed for one block.
            m_knownTo = hole > at ? hole : at + m_block;
        }
    }
    return m_knownHole && at + m_block <= m_knownTo;
}

int HoleKeeper::write(std::string_view bytes, std::int64_t offset)
{
    const auto end = offset + static_cast<std::int64_t>(bytes.size());
    std::int64_t from = offset; // the first byte not yet written
    // The first block boundary at or after offset. Example: with 4096-byte blocks, offset 5000
    // gives 8192, and bytes 5000 to 8191 are written as they are.
    std::int64_t block = (offset + m_block - 1) / m_block * m_block;
    for (; block + m_block <= end; block += m_block) {
        const char *at = bytes.data() + (block - offset);
        if (!allZero(at, static_cast<std::size_t>(m_block)) || !inHole(block))
            continue;
        // Bytes between the last write and the skipped block are written first, keeping the writes
        // in order front to back.
        if (block > from) {
            if (const int err = sys::writeAll(m_fd, bytes.data() + (from - offset),
                                              static_cast<std::size_t>(block - from), from))
                return err;
        }
        from = block + m_block;
    }
    if (end > from)
        return sys::writeAll(m_fd, bytes.data() + (from - offset),
                             static_cast<std::size_t>(end - from), from);
    return 0;
}

int HoleKeeper::finish(std::int64_t size)
{
    struct stat info {};
    // Only a new file left shorter than size is extended; otherwise there is nothing to do.
    if (!m_newFile || ::fstat(m_fd, &info) != 0 || info.st_size >= size)
        return 0;
    return sys::calls().ftruncate(m_fd, size) == 0 ? 0 : errno;
}

} // namespace qvext
