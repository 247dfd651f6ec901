/*
 * File-system helpers for the engine. locate resolves a path's last component through symbolic
 * links to an opened folder handle and a name. openForReading and openLookedAt open listed files,
 * and readAt reads an exact byte count. temporaryName and createTemporary make hidden files for
 * replacing content, and freeBytes reports free space. Failures come back as an errno
 * out-parameter, an invalid Descriptor or an empty optional.
 */
#include "files.h"

#include "system_calls.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/statvfs.h>
#include <unistd.h>

namespace qvext {
namespace {

constexpr int kMostLinks = 40;

// Splits at the last slash: ("a/b", "c") for "a/b/c", ("/", "c") for "/c", ("", "c") for "c".
std::pair<std::string, std::string> splitLast(const std::string &path)
{
    // A trailing slash leaves an empty name, so "a/b/" gives ("a/b", ""), which locate refuses
    // with EISDIR.
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return {std::string(), path};
    if (slash == 0)
        return {std::string(1, '/'), path.substr(1)};
    return {path.substr(0, slash), path.substr(slash + 1)};
}

std::string readLink(int folder, const std::string &name, int &error)
{
    // The buffer doubles until readlinkat returns fewer bytes than it holds, since a full buffer
    // may mean a cut-off target. Example: a 300-byte target fills 256 bytes, then fits in 512.
    std::string target(256, '\0');
    for (;;) {
        const ssize_t n = ::readlinkat(folder, name.c_str(), target.data(), target.size());
        if (n < 0) {
            error = errno;
            return {};
        }
        if (static_cast<std::size_t>(n) < target.size()) {
            target.resize(static_cast<std::size_t>(n));
            return target;
        }
        target.resize(target.size() * 2);
    }
}

} // namespace

std::optional<Located> locate(const std::string &path, int &error)
{
    std::string rest = path;
    Descriptor base; // the folder a relative link is resolved in
    // Each look resolves only the last component; the system follows links in the folders above
    // it. A relative target is resolved in the folder where the link lives, while an absolute one
    // ignores that folder. There are 41 looks, so up to 40 links are followed before ELOOP.
    for (int hop = 0; hop <= kMostLinks; ++hop) {
        auto [folderPath, name] = splitLast(rest);
        if (name.empty() || name == "." || name == "..") {
            error = EISDIR;
            return std::nullopt;
        }
        const int from = base.valid() ? base.get() : AT_FDCWD;
        Descriptor folder(::openat(from, folderPath.empty() ? "." : folderPath.c_str(),
                                   O_PATH | O_DIRECTORY | O_CLOEXEC));
        if (!folder.valid()) {
            error = errno;
            return std::nullopt;
        }
        struct stat info {};
        // A missing name is not an error: a file still to be created is located in its folder.
        if (::fstatat(folder.get(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno != ENOENT) {
                error = errno;
                return std::nullopt;
            }
            return Located{std::move(folder), name};
        }
        if (!S_ISLNK(info.st_mode))
            return Located{std::move(folder), name};
        rest = readLink(folder.get(), name, error);
        // An empty result means readlink failed, or the link held nothing; the latter is reported
        // as ENOENT.
        if (rest.empty()) {
            if (error == 0)
                error = ENOENT;
            return std::nullopt;
        }
        base = std::move(folder);
    }
    error = ELOOP;
    return std::nullopt;
}

Descriptor openForReading(const std::string &path, Identity &identity, int &error)
{
    // O_NONBLOCK: a listed pipe must not hang the run before fstat can refuse it.
    Descriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (!fd.valid()) {
        error = errno;
        return fd;
    }
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) {
        error = errno;
        return Descriptor();
    }
    if (S_ISDIR(info.st_mode)) {
        error = EISDIR;
        return Descriptor();
    }
    if (!S_ISREG(info.st_mode)) {
        // kNotRegular is -1, which is never an errno value, so a device, pipe or socket can be
        // told apart from a system failure.
        error = kNotRegular;
        return Descriptor();
    }
    identity = identityOf(info);
    return fd;
}

Descriptor openLookedAt(const std::string &path)
{
    // O_NONBLOCK: a pipe put in its place since must not hang the run before the read.
    return Descriptor(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
}

bool readAt(int fd, char *into, std::size_t size, std::int64_t offset, int &error)
{
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = sys::calls().pread(fd, into + done, size - done,
                                             static_cast<off_t>(offset) + static_cast<off_t>(done));
        // A read interrupted by a signal is retried. A zero-byte read means the file ended before
        // size bytes and is reported with error 0.
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            error = errno;
            return false;
        }
        if (n == 0) {
            error = 0;
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

std::string temporaryName()
{
    // Each thread seeds its state from the clock and the process id, then steps it by xorshift
    // (13, 7, 17) for each of ten characters drawn from 62. Names may repeat; createTemporary's
    // O_EXCL then fails on a taken name.
    thread_local std::uint64_t state =
        static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
        (static_cast<std::uint64_t>(::getpid()) << 32);
    static const char alphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::string name = ".qvext-";
    for (int i = 0; i < 10; ++i) {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        name += alphabet[state % (sizeof alphabet - 1)];
    }
    return name;
}

Descriptor createTemporary(int folder, const std::string &name, int &error, mode_t mode)
{
    Descriptor fd(
        ::openat(folder, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, mode));
    if (!fd.valid())
        error = errno;
    return fd;
}

std::optional<std::uint64_t> freeBytes(int fd)
{
    struct statvfs info {};
    if (sys::calls().fstatvfs(fd, &info) != 0)
        return std::nullopt;
    // f_bavail counts blocks free to unprivileged users, in units of f_frsize.
    return static_cast<std::uint64_t>(info.f_bavail) * info.f_frsize;
}

} // namespace qvext
