#pragma once

#include <sys/statvfs.h>
#include <sys/types.h>

namespace qvext::sys {

// The file-system calls that can fail once a file's change has begun. They go through this
// table so that tests can make one of them fail (EIO, ENOSPC, a refused rename) and check
// what the failure leaves on the disk.
struct Calls {
    ssize_t (*write)(int fd, const void *data, size_t size);
    ssize_t (*pwrite)(int fd, const void *data, size_t size, off_t offset);
    int (*fdatasync)(int fd);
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
};

Calls &calls();
// The real calls, for tests that put them back.
const Calls &realCalls();

// Writes all of data, at offset when it is not negative; returns 0 or the errno.
int writeAll(int fd, const char *data, size_t size, off_t offset = -1);

} // namespace qvext::sys
