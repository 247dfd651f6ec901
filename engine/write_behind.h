#pragma once

#include <cstdint>

namespace qvext {

// Paces the writing of a new file front to back: each step written is started on its way to
// the disk, and the step before it, which has had a step's writing to get there, is waited
// for and given back to the page cache. So a file of any size goes through the same few
// pages of the cache (fresh pages cost far more to fill than pages just given back), and
// the final flush and the kernel's own write-back never have a whole file's dirty pages to
// catch up with.
class WriteBehind final {
public:
    explicit WriteBehind(int fd)
        : m_fd(fd)
    {
    }

    // Everything before end is written. Returns 0, or the errno value of a write-back that
    // failed: that is said once only, and the final flush would not say it again.
    int reached(std::int64_t end);

private:
    int m_fd;
    std::int64_t m_started = 0; // started on its way to the disk
    std::int64_t m_dropped = 0; // on the disk and out of the page cache
};

} // namespace qvext
