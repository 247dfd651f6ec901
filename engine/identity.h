#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <sys/types.h>

// What a file is: the state that tells whether it is still the file that was read, and what a
// new file takes over from the one it replaces.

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

// Gives the temporary file the original's owner, group, mode, ACLs and other extended
// attributes, and the inode flags a user may set. false when any of them cannot be kept
// exactly.
bool copyIdentity(int from, const Identity &original, int to);

// Writing to a file makes the system drop its set-user-ID and set-group-ID bits unless the
// writer may set them; puts the mode back where the writer owns the file. false when the
// mode is not as it was (the bits are lost: only the owner could put them back).
bool keepMode(int fd, mode_t mode);
// The same where the mode after the write is known already (now).
bool keepMode(int fd, mode_t mode, mode_t now);

// A file's capabilities (the security.capability attribute that setcap gives a program):
// empty when it has none. The system drops them whenever the file is written.
std::string capabilitiesOf(int fd);
// Gives a written file its capabilities again; false when they are lost (only a privileged
// user may set them).
bool keepCapabilities(int fd, const std::string &capabilities);

} // namespace qvext
