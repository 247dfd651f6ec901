#pragma once

#include "descriptor.h"

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <sys/types.h>

namespace qvext {

// What tells whether a file is still the one that was read: the same inode, the same size
// and the same modification and change times.
struct Identity {
    dev_t device = 0;
    ino_t inode = 0;
    std::int64_t size = 0;
    std::int64_t modifiedSec = 0;
    std::int64_t modifiedNsec = 0;
    std::int64_t changedSec = 0;
    std::int64_t changedNsec = 0;
    nlink_t links = 0;
    uid_t owner = 0;
    gid_t group = 0;
    mode_t mode = 0;
};

Identity identityOf(const struct stat &info);
bool sameState(const Identity &a, const Identity &b);
// fstat, as an Identity; the errno value on failure.
std::optional<Identity> identityOfFd(int fd, int &error);

// A file's folder (opened as a path handle) and its name in it, found by following
// symbolic links one at a time, so a link whose resolved path is longer than PATH_MAX still
// leads to its file. Fails with ELOOP after 40 links.
struct Located {
    Descriptor folder;
    std::string name;
};
std::optional<Located> locate(const std::string &path, int &error);

// Opens a listed file for reading; only regular files. The errno value on failure, or
// kNotRegular for a device, pipe or socket.
constexpr int kNotRegular = -1;
Descriptor openForReading(const std::string &path, Identity &identity, int &error);

// Reads exactly size bytes at offset; false with the errno value (0: the file ended early).
bool readAt(int fd, char *into, std::size_t size, std::int64_t offset, int &error);

// A name for a hidden file that holds a new content until it takes the file's place.
std::string temporaryName();
// Creates it in folder, empty, with owner-only access (or mode, less the umask); fails if
// the name is taken.
Descriptor createTemporary(int folder, const std::string &name, int &error, mode_t mode = 0600);

// Gives the temporary file the original's owner, group, mode, ACLs and other extended
// attributes. false when any of them cannot be kept exactly.
bool copyIdentity(int from, const Identity &original, int to);

// Writing to a file makes the system drop its set-user-ID and set-group-ID bits unless the
// writer may set them; puts the mode back where the writer owns the file. false when the
// mode is not as it was (the bits are lost: only the owner could put them back).
bool keepMode(int fd, mode_t mode);

// Free bytes for an unprivileged user on the file system of fd; nothing when unknown.
std::optional<std::uint64_t> freeBytes(int fd);

} // namespace qvext
