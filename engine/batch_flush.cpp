/*
 * Flushes written files to disk, one file system at a time. Each file system's statfs type decides
 * whether a single syncfs carries every file on it to the disk. OwnFlushWhereNeeded fdatasyncs
 * only the files on other file systems and leaves the rest to a later syncfs. BatchFlush issues
 * that syncfs itself, once per device. Both remember the verdict per device, so the first file
 * seen on a device decides for all later files there.
 */
#include "batch_flush.h"

#include "system_calls.h"

#include <algorithm>
#include <cerrno>
#include <sys/vfs.h>

namespace qvext {

bool syncfsReachesDisk(long fileSystemType)
{
    constexpr long kLocal[] = {
        0xEF53,     // ext2, ext3, ext4
        0x58465342, // xfs
        0x9123683E, // btrfs
        0xF2F52010, // f2fs
        0x01021994, // tmpfs: in memory, nothing further to reach
        0x794C7630, // overlay: its syncfs syncs the upper file system whole
    };
    return std::find(std::begin(kLocal), std::end(kLocal), fileSystemType) != std::end(kLocal);
}

bool syncfsReachesDiskFor(int fd)
{
    struct statfs info {};
    // A failed fstatfs counts as not reaching the disk, so the file gets its own fdatasync.
    return sys::calls().fstatfs(fd, &info) == 0 &&
           syncfsReachesDisk(static_cast<long>(info.f_type));
}

int OwnFlushWhereNeeded::flush(int fd, dev_t device)
{
    auto known = m_syncfsReaches.find(device);
    if (known == m_syncfsReaches.end())
        known = m_syncfsReaches.emplace(device, syncfsReachesDiskFor(fd)).first;
    // The || binds before ?:, so a file on a syncfs file system returns 0 at once; anywhere else
    // it returns fdatasync's errno, or 0.
    return known->second || sys::calls().fdatasync(fd) == 0 ? 0 : errno;
}

int BatchFlush::flush(int fd, dev_t device)
{
    auto fs = std::find_if(m_seen.begin(), m_seen.end(),
                           [device](const FileSystem &f) { return f.device == device; });
    if (fs == m_seen.end()) {
        const bool whole = syncfsReachesDiskFor(fd);
        int error = 0;
        if (whole && sys::calls().syncfs(fd) != 0)
            error = errno;
        // The syncfs error is stored with the device, so every later file there returns it without
        // another syncfs.
        fs = m_seen.insert(m_seen.end(), {device, whole, error});
    }
    if (fs->whole)
        return fs->error;
    return sys::calls().fdatasync(fd) == 0 ? 0 : errno;
}

} // namespace qvext
