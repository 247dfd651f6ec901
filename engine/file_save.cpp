/*
 * Replaces a file's whole content through its path. replaceFileContents checks the path text,
 * follows links to the final folder and name with locate, then chooses between two routes: write a
 * new file beside it and rename it over the name, or write over the existing file in place. A file
 * with several links, or owned by another user when not root, is written in place after a
 * write-access check. When writeNewFile returns -1 because a new file cannot take the old one's
 * place, the in-place route is used instead. Both routes sync the data before they report success.
 */
#include "file_save.h"

#include "files.h"
#include "identity.h"
#include "system_calls.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace qvext {
namespace {

std::optional<FileFailure> writeFailure(const std::string &path, int error)
{
    return FileFailure{path, FileStep::Write, Cause::System, error};
}

// Writes data from offset 0, then truncates to its size, so a shorter content leaves no old tail.
// The mode is put back afterwards because writing can clear set-id bits; a failure to put it back
// is not reported. Returns 0 or the errno value.
int writeOver(int folder, const std::string &name, std::string_view data)
{
    const Descriptor fd(::openat(folder, name.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY));
    if (!fd.valid())
        return errno;
    struct stat before {};
    if (::fstat(fd.get(), &before) != 0)
        return errno;
    if (const int err = sys::writeAll(fd.get(), data.data(), data.size(), 0))
        return err;
    if (sys::calls().ftruncate(fd.get(), static_cast<off_t>(data.size())) != 0)
        return errno;
    (void)keepMode(fd.get(), before.st_mode);
    return sys::calls().fdatasync(fd.get()) == 0 ? 0 : errno;
}

// 0, the errno value, or -1 when a new file cannot take this file's place as it is.
int writeNewFile(int folder, const std::string &name, const struct stat *old, std::string_view data)
{
    const std::string temporary = temporaryName();
    int err = 0;
    // A new list file gets the mode any new file gets here: the system takes off the umask.
    const Descriptor fd = createTemporary(folder, temporary, err, old ? 0600 : 0666);
    // When a file already exists, a failed create returns -1 so the caller falls back to writing
    // in place rather than failing.
    if (!fd.valid())
        return old ? -1 : err;
    // After the temporary file is created, every failure removes it, so no hidden file stays in
    // the folder.
    auto drop = [&](int result) {
        ::unlinkat(folder, temporary.c_str(), 0);
        return result;
    };
    if ((err = sys::writeAll(fd.get(), data.data(), data.size(), 0)) != 0)
        return drop(err);
    // After the writing, which would drop set-id bits given before it.
    if (old) {
        const Descriptor original(::openat(folder, name.c_str(), O_RDONLY | O_CLOEXEC));
        if (!original.valid() || !copyIdentity(original.get(), identityOf(*old), fd.get()))
            return drop(-1);
    }
    if (sys::calls().fdatasync(fd.get()) != 0)
        return drop(errno);
    // The rename swaps the name in one step. The folder is synced afterwards so the new entry
    // survives a crash; if the folder cannot be opened, that sync is skipped.
    if (sys::calls().renameat(folder, temporary.c_str(), folder, name.c_str()) != 0)
        return drop(errno);
    const Descriptor folderFd(::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folderFd.valid() && ::fsync(folderFd.get()) != 0)
        return errno;
    return 0;
}

} // namespace

std::optional<FileFailure> replaceFileContents(const std::string &path, std::string_view data)
{
    if (path.empty())
        return FileFailure{path, FileStep::Write, Cause::EmptyPath, 0};
    if (path.find('\0') != std::string::npos)
        return FileFailure{path, FileStep::Write, Cause::InvalidPath, 0};
    int err = 0;
    std::optional<Located> where = locate(path, err);
    if (!where)
        return writeFailure(path, err);
    const int folder = where->folder.get();
    struct stat info {};
    const bool exists = ::fstatat(folder, where->name.c_str(), &info, 0) == 0;
    if (!exists && errno != ENOENT)
        return writeFailure(path, errno);
    if (exists && S_ISDIR(info.st_mode))
        return writeFailure(path, EISDIR);
    if (exists && !S_ISREG(info.st_mode))
        return FileFailure{path, FileStep::Write, Cause::NotRegularFile, 0};
    const uid_t user = ::geteuid();
    // A rename would give only this one name the new content, or give the file a new owner, so
    // such files go in place. Example: a file with two links goes in place; so does a file owned
    // by another user when the caller is not root.
    if (exists && (info.st_nlink > 1 || (user != 0 && info.st_uid != user))) {
        // Replacing through the folder must not get round the file's own protection.
        if (::faccessat(folder, where->name.c_str(), W_OK, AT_EACCESS) != 0)
            return writeFailure(path, errno);
        err = writeOver(folder, where->name, data);
    } else {
        // A file whose owner removed its write permission is refused here, because a rename needs
        // only the folder's write permission and would get round that.
        if (exists && user != 0 && !(info.st_mode & S_IWUSR))
            return writeFailure(path, EACCES);
        err = writeNewFile(folder, where->name, exists ? &info : nullptr, data);
        if (err < 0)
            err = writeOver(folder, where->name, data);
    }
    if (err)
        return writeFailure(path, err);
    return std::nullopt;
}

} // namespace qvext
