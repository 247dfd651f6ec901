#pragma once

#include <string>
#include <sys/statvfs.h>
#include <sys/types.h>
#include <sys/vfs.h>
#include <vector>

namespace qvext::sys {

// The file-system calls that can fail once a file's change has begun. They go through this
// table so that tests can make one of them fail (EIO, ENOSPC, a refused rename) and check
// what the failure leaves on the disk.
struct Calls {
    ssize_t (*write)(int fd, const void *data, size_t size);
    ssize_t (*pwrite)(int fd, const void *data, size_t size, off_t offset);
    int (*fdatasync)(int fd);
    int (*fsync)(int fd);
    int (*syncfs)(int fd);
    int (*renameat)(int fromFolder, const char *from, int toFolder, const char *to);
    int (*linkat)(int fromFolder, const char *from, int toFolder, const char *to, int flags);
    int (*ftruncate)(int fd, off_t size);
    // How much room is left, for the undo data.
    int (*fstatvfs)(int fd, struct statvfs *info);
    // Swaps two names at once (flags RENAME_EXCHANGE), so the switch to a new file can be
    // checked and taken back.
    int (*renameat2)(int fromFolder, const char *from, int toFolder, const char *to,
                     unsigned int flags);
    // fcntl with an int argument: the lease that holds other programs off a file while it is
    // written over in place.
    int (*fcntl)(int fd, int command, int argument);
    int (*unlinkat)(int folder, const char *name, int flags);
    int (*fsetxattr)(int fd, const char *name, const void *value, size_t size, int flags);
    // Waits for a new file's bytes on their way to the disk: where a failed write shows.
    int (*syncFileRange)(int fd, off_t offset, off_t size, unsigned int flags);
    // Which file system a file is on (f_type), which decides how a batch of files is flushed.
    int (*fstatfs)(int fd, struct statfs *info);
    // Reads, for tests that act as another program while a file is read.
    ssize_t (*pread)(int fd, void *into, size_t size, off_t offset);
};

Calls &calls();
// The real calls, for tests that put them back.
const Calls &realCalls();

// Writes all of data, at offset when it is not negative; returns 0 or the errno.
int writeAll(int fd, const char *data, size_t size, off_t offset = -1);

// A power cut, for tests. From this call on, each write through calls() (write, pwrite,
// ftruncate) is noted with the bytes it wrote over, until a flush of its file (fsync,
// fdatasync, or syncfs of its file system) makes it durable. At the at-th call of calls()
// that writes, names, removes or flushes, that call is not made: the writes not yet flushed
// are taken back, latest first, in the files found under roots, so they hold what the disk
// would after a power cut, and the process ends at once with kPowerCutExit. Names (renames,
// links, removals) are taken as durable at once, as a journaling file system keeps them in
// order.
inline constexpr int kPowerCutExit = 77;
void cutPowerAt(int at, const std::vector<std::string> &roots);

} // namespace qvext::sys
