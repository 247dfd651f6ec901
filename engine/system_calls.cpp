#include "system_calls.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace qvext::sys {
namespace {

int renameAt(int fromFolder, const char *from, int toFolder, const char *to)
{
    return ::renameat(fromFolder, from, toFolder, to);
}

int renameAt2(int fromFolder, const char *from, int toFolder, const char *to, unsigned int flags)
{
    return ::renameat2(fromFolder, from, toFolder, to, flags);
}

int fcntlInt(int fd, int command, int argument)
{
    return ::fcntl(fd, command, argument);
}

const Calls kReal = {::write,     ::pwrite,   ::fdatasync, ::syncfs, renameAt,   ::linkat,
                     ::ftruncate, ::fstatvfs, renameAt2,   fcntlInt, ::unlinkat, ::fsetxattr};

} // namespace

Calls &calls()
{
    static Calls inUse = kReal;
    return inUse;
}

const Calls &realCalls()
{
    return kReal;
}

int writeAll(int fd, const char *data, size_t size, off_t offset)
{
    size_t done = 0;
    while (done < size) {
        const ssize_t n = offset < 0 ? calls().write(fd, data + done, size - done)
                                     : calls().pwrite(fd, data + done, size - done,
                                                      offset + static_cast<off_t>(done));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        if (n == 0)
            return EIO;
        done += static_cast<size_t>(n);
    }
    return 0;
}

} // namespace qvext::sys
