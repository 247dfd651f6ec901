/*
 * Keeps a table of the system calls the engine uses for disk changes, real ones by default, and
 * can swap the disk-changing ones for recording wrappers that copy a power cut. After cutPowerAt,
 * each recorded call counts towards the chosen one. Each write or truncate first saves the bytes
 * it covers and the file's size. A successful sync drops the saved notes for its file, or for its
 * whole file system. At the chosen call, cutNow puts every remaining note back, finds each file by
 * inode under the roots, and exits with kPowerCutExit.
 */
#include "system_calls.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <limits>
#include <map>
#include <sys/stat.h>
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

// fcntl takes a variable argument list, so this fixed three-int form gives the table a plain
// function pointer.
int fcntlInt(int fd, int command, int argument)
{
    return ::fcntl(fd, command, argument);
}

// Aggregate initialization follows the member order of Calls, so these entries must stay in that
// order.
const Calls kReal = {::write,     ::pwrite,          ::fdatasync, ::fsync,   ::syncfs, renameAt,
                     ::linkat,    ::ftruncate,       ::fstatvfs,  renameAt2, fcntlInt, ::unlinkat,
                     ::fsetxattr, ::sync_file_range, ::fstatfs,   ::pread};

// What a power cut takes back: a write's file, where it wrote, the bytes it wrote over and
// the file's size before it.
struct Unflushed {
    dev_t device;
    ino_t inode;
    off_t offset;
    std::string overwritten;
    off_t sizeBefore;
};

struct PowerCut {
    // The number of the recorded call at which the power goes; 0 or less never cuts, since reach
    // checks at > 0 first.
    int at = 0;
    int calls = 0;
    std::vector<std::string> roots;
    std::vector<Unflushed> unflushed;
};

PowerCut &powerCut()
{
    // A function-local static is built at first use, whatever order the program starts in.
    static PowerCut cut;
    return cut;
}

// The files under the roots by inode, found afresh: renames since the writes do not matter.
std::map<std::pair<dev_t, ino_t>, std::string> filesByInode()
{
    std::map<std::pair<dev_t, ino_t>, std::string> found;
    for (const std::string &root : powerCut().roots) {
        std::error_code error;
        for (std::filesystem::recursive_directory_iterator it(root, error), end;
             !error && it != end; it.increment(error)) {
            struct stat info {};
            if (::lstat(it->path().c_str(), &info) == 0 && S_ISREG(info.st_mode))
                found.emplace(std::pair{info.st_dev, info.st_ino}, it->path().string());
        }
    }
    return found;
}

[[noreturn]] void cutNow()
{
    // A lease the process holds on a file it was writing would hold off its own reopening.
    for (int fd = 0; fd < 1024; ++fd)
        (void)::fcntl(fd, F_SETLEASE, F_UNLCK);
    const auto files = filesByInode();
    const std::vector<Unflushed> &writes = powerCut().unflushed;
    // Newest first, so where writes overlap, the oldest saved bytes and size go back last. The
    // file ends as it was before its first unflushed write.
    for (auto w = writes.rbegin(); w != writes.rend(); ++w) {
        const auto file = files.find({w->device, w->inode});
        if (file == files.end())
            continue; // under no name any more: nothing on the disk holds it
        const int fd = ::open(file->second.c_str(), O_WRONLY | O_CLOEXEC);
        if (fd < 0)
            continue;
        if (::pwrite(fd, w->overwritten.data(), w->overwritten.size(), w->offset) < 0 ||
            ::ftruncate(fd, w->sizeBefore) != 0)
            std::perror("power cut");
        ::close(fd);
    }
    ::_exit(kPowerCutExit);
}

// Counts a call that changes the disk; at the chosen one, the power goes.
void reach()
{
    PowerCut &cut = powerCut();
    if (cut.at > 0 && ++cut.calls == cut.at)
        cutNow();
}

// Notes what a write of size bytes at offset (the file's position when negative) will write
// over.
void note(int fd, off_t offset, std::size_t size)
{
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode))
        return;
    if (offset < 0)
        offset = (::fcntl(fd, F_GETFL) & O_APPEND) ? info.st_size : ::lseek(fd, 0, SEEK_CUR);
    // Only bytes that existed are saved; any growth is taken back by truncating to sizeBefore. For
    // example, size 100 and 30 bytes at 90 save 10 bytes, with sizeBefore 100.
    const off_t end = std::min<off_t>(info.st_size, offset + static_cast<off_t>(size));
    std::string overwritten(static_cast<std::size_t>(std::max<off_t>(end - offset, 0)), '\0');
    // When the read fails nothing is saved, but the size is still put back.
    if (!overwritten.empty() && ::pread(fd, overwritten.data(), overwritten.size(), offset) < 0)
        overwritten.clear();
    powerCut().unflushed.push_back(
        {info.st_dev, info.st_ino, offset, std::move(overwritten), info.st_size});
}

void flushed(int fd, bool wholeFileSystem)
{
    struct stat info {};
    if (::fstat(fd, &info) != 0)
        return;
    std::vector<Unflushed> &writes = powerCut().unflushed;
    writes.erase(std::remove_if(writes.begin(), writes.end(),
                                [&](const Unflushed &w) {
                                    return w.device == info.st_dev &&
                                           (wholeFileSystem || w.inode == info.st_ino);
                                }),
                 writes.end());
}

ssize_t recordedWrite(int fd, const void *data, size_t size)
{
    // Counting comes before the real call, so the chosen call itself never reaches the disk.
    reach();
    note(fd, -1, size);
    return ::write(fd, data, size);
}

ssize_t recordedPwrite(int fd, const void *data, size_t size, off_t offset)
{
    reach();
    note(fd, offset, size);
    return ::pwrite(fd, data, size, offset);
}

int recordedFtruncate(int fd, off_t size)
{
    reach();
    // The range runs from the new size to the largest offset, so a shrink saves everything it cuts
    // off. A growth saves nothing, since end - offset is not positive, and sizeBefore restores the
    // size.
    note(fd, size, static_cast<std::size_t>(std::numeric_limits<off_t>::max() - size));
    return ::ftruncate(fd, size);
}

int recordedFdatasync(int fd)
{
    reach();
    const int result = ::fdatasync(fd);
    // Only a sync that succeeded counts as flushed; a failed one keeps the notes to be undone.
    if (result == 0)
        flushed(fd, false);
    return result;
}

int recordedFsync(int fd)
{
    reach();
    const int result = ::fsync(fd);
    if (result == 0)
        flushed(fd, false);
    return result;
}

int recordedSyncfs(int fd)
{
    reach();
    const int result = ::syncfs(fd);
    if (result == 0)
        flushed(fd, true);
    return result;
}

int recordedRenameat(int fromFolder, const char *from, int toFolder, const char *to)
{
    reach();
    return ::renameat(fromFolder, from, toFolder, to);
}

int recordedRenameat2(int fromFolder, const char *from, int toFolder, const char *to,
                      unsigned int flags)
{
    reach();
    return ::renameat2(fromFolder, from, toFolder, to, flags);
}

int recordedLinkat(int fromFolder, const char *from, int toFolder, const char *to, int flags)
{
    reach();
    return ::linkat(fromFolder, from, toFolder, to, flags);
}

int recordedUnlinkat(int folder, const char *name, int flags)
{
    reach();
    return ::unlinkat(folder, name, flags);
}

} // namespace

Calls &calls()
{
    // Starts as a copy of kReal and is edited in place by cutPowerAt; realCalls keeps giving the
    // unrecorded calls.
    static Calls inUse = kReal;
    return inUse;
}

const Calls &realCalls()
{
    return kReal;
}

void cutPowerAt(int at, const std::vector<std::string> &roots)
{
    PowerCut &cut = powerCut();
    // Resetting the count and notes lets each call start a fresh run. Table entries not assigned
    // below keep their current value.
    cut.at = at;
    cut.calls = 0;
    cut.roots = roots;
    cut.unflushed.clear();
    Calls &table = calls();
    table.write = recordedWrite;
    table.pwrite = recordedPwrite;
    table.ftruncate = recordedFtruncate;
    table.fdatasync = recordedFdatasync;
    table.fsync = recordedFsync;
    table.syncfs = recordedSyncfs;
    table.renameat = recordedRenameat;
    table.renameat2 = recordedRenameat2;
    table.linkat = recordedLinkat;
    table.unlinkat = recordedUnlinkat;
}

// Returns 0 or an errno value. With a negative offset it writes at the descriptor's position, else
// with pwrite at offset + done; a 4-byte partial pwrite at 100 continues at 104.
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
        // A write of zero bytes would otherwise loop forever, so it becomes EIO.
        if (n == 0)
            return EIO;
        done += static_cast<size_t>(n);
    }
    return 0;
}

} // namespace qvext::sys
