#pragma once

#include "descriptor.h"
#include "identity.h"

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <sys/types.h>

namespace qvext {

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

// Opens for reading a listed file that a look just before found to be a small regular file,
// without looking at it again: the caller confirms what it is once it has read it. Read only,
// as any reader: a file the run leaves as it is breaks no other program's read lease and shows
// its watchers no write; one to change is opened again to be written. Nothing when it cannot
// be opened: openForReading then says why.
Descriptor openLookedAt(const std::string &path);

// Reads exactly size bytes at offset; false with the errno value (0: the file ended early).
bool readAt(int fd, char *into, std::size_t size, std::int64_t offset, int &error);

// A name for a hidden file that holds a new content until it takes the file's place.
std::string temporaryName();
// Creates it in folder, empty, with owner-only access (or mode, less the umask); fails if
// the name is taken.
Descriptor createTemporary(int folder, const std::string &name, int &error, mode_t mode = 0600);

// Free bytes for an unprivileged user on the file system of fd; nothing when unknown.
std::optional<std::uint64_t> freeBytes(int fd);

} // namespace qvext
