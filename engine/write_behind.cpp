/*
 * Paces write-back of a file written front to back: once a step of 8 MiB more is written, waits
 * for the step started before, drops it from the page cache, and starts the new one.
 */
#include "write_behind.h"

#include "system_calls.h"

#include <cerrno>
#include <fcntl.h>

namespace qvext {
namespace {

constexpr std::int64_t kStep = 8 << 20;

} // namespace

int WriteBehind::reached(std::int64_t end)
{
    if (end - m_started < kStep)
        return 0;
    if (m_started > m_dropped) {
        const std::int64_t length = m_started - m_dropped;
        // On failure both offsets stay put.
        if (sys::calls().syncFileRange(m_fd, m_dropped, length,
                                       SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE |
                                           SYNC_FILE_RANGE_WAIT_AFTER) != 0)
            return errno;
        ::posix_fadvise(m_fd, m_dropped, length, POSIX_FADV_DONTNEED);
        m_dropped = m_started;
    }
    ::sync_file_range(m_fd, m_started, end - m_started, SYNC_FILE_RANGE_WRITE);
    m_started = end;
    return 0;
}

} // namespace qvext
