/*
 * Records and carries over what a file is beyond its bytes. identityOf captures stat fields, and
 * sameState compares the ones that change when a file is modified or replaced. copyIdentity gives
 * a new file the old one's owner and group, extended attributes, user-settable inode flags and
 * mode, with the mode last. keepMode and keepCapabilities put back mode bits and the capability
 * attribute after a write that may have cleared them.
 */
#include "identity.h"

#include "system_calls.h"

#include <algorithm>
#include <cerrno>
#include <linux/fs.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <vector>

namespace qvext {
namespace {

constexpr const char *kCapabilities = "security.capability";

std::vector<std::string> attributeNames(int fd)
{
    std::vector<std::string> names;
    // Asks for the size first, then fills a buffer; the list holds names separated by NULs.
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
        // A last name without a trailing NUL is still taken.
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
        // An attribute the target already holds with the same value is not written again.
        if (present == value)
            continue;
        if (::fsetxattr(to, name.c_str(), value->data(), value->size(), 0) != 0)
            return false;
    }
    return true;
}

// The inode's flags a user may set (no dump, no access time, compression...). Immutable and
// append-only files are never written, so a new file has no need to take those.
bool copyFlags(int from, int to)
{
    int flags = 0;
    // File systems without inode flags count as having none to copy.
    if (::ioctl(from, FS_IOC_GETFLAGS, &flags) != 0)
        return errno == ENOTTY || errno == EOPNOTSUPP || errno == EINVAL;
    // An immutable or append-only source returns false, which makes copyIdentity fail.
    if (flags & (FS_IMMUTABLE_FL | FS_APPEND_FL))
        return false;
    flags &= FS_FL_USER_MODIFIABLE;
    int present = 0;
    if (::ioctl(to, FS_IOC_GETFLAGS, &present) != 0)
        return flags == 0;
    if ((present & FS_FL_USER_MODIFIABLE) == flags)
        return true;
    // The target keeps its flags outside the user-modifiable set; those inside are replaced by the
    // source's.
    present = (present & ~FS_FL_USER_MODIFIABLE) | flags;
    return ::ioctl(to, FS_IOC_SETFLAGS, &present) == 0;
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
    // Links, owner, group and mode are not compared: only where the file is, its size and its
    // times.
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

bool copyIdentity(int from, const Identity &original, int to)
{
    struct stat now {};
    if (::fstat(to, &now) != 0)
        return false;
    // fchown is called only when owner or group differ, so a file that already matches needs no
    // privilege for it.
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
    // Tried, then looked at: the system may refuse (another user's file) or quietly drop
    // the set-group-ID bit (an owner outside the file's group).
    (void)::fchmod(fd, mode & 07777);
    return ::fstat(fd, &now) == 0 && (now.st_mode & 07777) == (mode & 07777);
}

bool keepMode(int fd, mode_t mode, mode_t now)
{
    // now is a mode already known, so fstat and fchmod are skipped when it matches.
    return (now & 07777) == (mode & 07777) || keepMode(fd, mode);
}

std::string capabilitiesOf(int fd)
{
    return attributeValue(fd, kCapabilities).value_or(std::string());
}

bool keepCapabilities(int fd, const std::string &capabilities)
{
    // Empty capabilities mean there is nothing to put back, and a value already present is not
    // written again.
    if (capabilities.empty() || attributeValue(fd, kCapabilities) == capabilities)
        return true;
    return sys::calls().fsetxattr(fd, kCapabilities, capabilities.data(), capabilities.size(), 0) ==
           0;
}

} // namespace qvext
