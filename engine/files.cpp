#include "files.h"

#include "system_calls.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <linux/fs.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/statvfs.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <vector>

namespace qvext {
namespace {

constexpr int kMostLinks = 40;

// Splits at the last slash: ("a/b", "c") for "a/b/c", ("/", "c") for "/c", ("", "c") for "c".
std::pair<std::string, std::string> splitLast(const std::string &path)
{
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return {std::string(), path};
    if (slash == 0)
        return {std::string(1, '/'), path.substr(1)};
    return {path.substr(0, slash), path.substr(slash + 1)};
}

std::string readLink(int folder, const std::string &name, int &error)
{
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

std::vector<std::string> attributeNames(int fd)
{
    std::vector<std::string> names;
    ssize_t size = ::flistxattr(fd, nullptr, 0);
    if (size <= 0)
        return names;
    std::string list(static_cast<std::size_t>(size), '\0');
    size = ::flistxattr(fd, list.data(), list.size());
    if (size <= 0)
        return names;
    list.resize(static_cast<std::size_t>(size));
    for (std::size_t at = 0; at < list.size();) {
        const std::size_t end = list.find('\0', at);
        names.push_back(list.substr(at, end - at));
        at = end == std::string::npos ? list.size() : end + 1;
    }
    return names;
}

std::optional<std::string> attributeValue(int fd, const std::string &name)
{
    ssize_t size = ::fgetxattr(fd, name.c_str(), nullptr, 0);
    if (size < 0)
        return std::nullopt;
    std::string value(static_cast<std::size_t>(size), '\0');
    size = ::fgetxattr(fd, name.c_str(), value.data(), value.size());
    if (size < 0)
        return std::nullopt;
    value.resize(static_cast<std::size_t>(size));
    return value;
}

bool copyAttributes(int from, int to)
{
    const std::vector<std::string> wanted = attributeNames(from);
    // A new file may have taken attributes of its own (a folder's default ACL): drop those.
    for (const std::string &name : attributeNames(to)) {
        if (std::find(wanted.begin(), wanted.end(), name) == wanted.end() &&
            ::fremovexattr(to, name.c_str()) != 0)
            return false;
    }
    for (const std::string &name : wanted) {
        const std::optional<std::string> value = attributeValue(from, name);
        if (!value)
            return false;
        const std::optional<std::string> present = attributeValue(to, name);
        if (present == value)
            continue;
        if (::fsetxattr(to, name.c_str(), value->data(), value->size(), 0) != 0)
            return false;
    }
    return true;
}

} // namespace

Identity identityOf(const struct stat &info)
{
    Identity id;
    id.device = info.st_dev;
    id.inode = info.st_ino;
    id.size = info.st_size;
    id.modifiedSec = info.st_mtim.tv_sec;
    id.modifiedNsec = info.st_mtim.tv_nsec;
    id.changedSec = info.st_ctim.tv_sec;
    id.changedNsec = info.st_ctim.tv_nsec;
    id.links = info.st_nlink;
    id.owner = info.st_uid;
    id.group = info.st_gid;
    id.mode = info.st_mode;
    return id;
}

bool sameState(const Identity &a, const Identity &b)
{
    return a.device == b.device && a.inode == b.inode && a.size == b.size &&
           a.modifiedSec == b.modifiedSec && a.modifiedNsec == b.modifiedNsec &&
           a.changedSec == b.changedSec && a.changedNsec == b.changedNsec;
}

std::optional<Identity> identityOfFd(int fd, int &error)
{
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        error = errno;
        return std::nullopt;
    }
    return identityOf(info);
}

std::optional<Located> locate(const std::string &path, int &error)
{
    std::string rest = path;
    Descriptor base; // the folder a relative link is resolved in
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
        error = kNotRegular;
        return Descriptor();
    }
    identity = identityOf(info);
    return fd;
}

bool readAt(int fd, char *into, std::size_t size, std::int64_t offset, int &error)
{
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::pread(fd, into + done, size - done,
                                  static_cast<off_t>(offset) + static_cast<off_t>(done));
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

namespace {

// The inode's flags a user may set (no dump, no access time, compression...). Immutable and
// append-only files are never written, so a new file has no need to take those.
bool copyFlags(int from, int to)
{
    int flags = 0;
    if (::ioctl(from, FS_IOC_GETFLAGS, &flags) != 0)
        return errno == ENOTTY || errno == EOPNOTSUPP || errno == EINVAL;
    if (flags & (FS_IMMUTABLE_FL | FS_APPEND_FL))
        return false;
    flags &= FS_FL_USER_MODIFIABLE;
    int present = 0;
    if (::ioctl(to, FS_IOC_GETFLAGS, &present) != 0)
        return flags == 0;
    if ((present & FS_FL_USER_MODIFIABLE) == flags)
        return true;
    present = (present & ~FS_FL_USER_MODIFIABLE) | flags;
    return ::ioctl(to, FS_IOC_SETFLAGS, &present) == 0;
}

} // namespace

bool copyIdentity(int from, const Identity &original, int to)
{
    struct stat now {};
    if (::fstat(to, &now) != 0)
        return false;
    if ((now.st_uid != original.owner || now.st_gid != original.group) &&
        ::fchown(to, original.owner, original.group) != 0)
        return false;
    if (!copyAttributes(from, to) || !copyFlags(from, to))
        return false;
    // After the owner: a change of owner clears the set-id bits.
    return ::fchmod(to, original.mode & 07777) == 0;
}

bool keepMode(int fd, mode_t mode)
{
    struct stat now {};
    if (::fstat(fd, &now) != 0)
        return false;
    if ((now.st_mode & 07777) == (mode & 07777))
        return true;
    return now.st_uid == ::geteuid() && ::fchmod(fd, mode & 07777) == 0;
}

std::optional<std::uint64_t> freeBytes(int fd)
{
    struct statvfs info {};
    if (sys::calls().fstatvfs(fd, &info) != 0)
        return std::nullopt;
    return static_cast<std::uint64_t>(info.f_bavail) * info.f_frsize;
}

} // namespace qvext
