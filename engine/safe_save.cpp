/*
 * Replaces a file's content without risking the old content. FileReplacement resolves the target
 * (a symbolic link's target), checks write access, and creates a randomly named temporary file in
 * the same folder with the old mode and owner. It then takes the content through begin, piece and
 * end, batching small pieces and starting write-back every 8 MiB. commit() syncs the file, renames
 * it over the target and syncs the folder. commitLater() closes without syncing and hands the file
 * to PendingFiles, which later runs one syncfs per file system and renames only files whose file
 * system synced. If an existing file's folder refuses the temporary file for lack of permission,
 * the content is gathered in memory and written into the target directly.
 */
#include "safe_save.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qvext {
namespace {

// Large enough that the disk works while the pass goes on, small enough to start early.
constexpr std::size_t kWriteBackStep = 8u << 20;
constexpr std::size_t kChunk = 1u << 20;
// Bounds what a killed run can leave behind in temporary files.
constexpr std::size_t kMostPendingFiles = 1000;
constexpr std::size_t kMostPendingBytes = 512u << 20;

// The umask can only be read by setting it, so it is swapped to 0 and restored; the static keeps
// the swap to the first call.
mode_t processUmask()
{
    static const mode_t mask = [] {
        const mode_t m = ::umask(0);
        ::umask(m);
        return m;
    }();
    return mask;
}

// For example, "a/b.txt" gives "a", "/x" gives "/" and "x" gives ".".
std::string folderOf(const std::string &path)
{
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? std::string("/") : path.substr(0, slash);
}

// Writing to the link's target keeps the link a link.
std::string linkTarget(const std::string &path)
{
    // realpath with a null buffer allocates the result, which is freed below; on failure, such as
    // a dangling link, the path is used as given.
    char *real = ::realpath(path.c_str(), nullptr);
    if (!real)
        return path;
    std::string target(real);
    std::free(real);
    return target;
}

bool isSymbolicLink(const std::string &path)
{
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode);
}

// Replacing the file through its folder must not bypass the file's own write protection.
int writeAccess(const std::string &target, const FileFacts &facts)
{
    const uid_t user = ::geteuid();
    // Root, or an owner with the owner write bit, passes without a system call; otherwise
    // faccessat with AT_EACCESS checks the effective ids and yields errno, e.g. EACCES.
    if (user == 0 || (facts.owner == user && (facts.mode & S_IWUSR)))
        return 0;
    return ::faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) == 0 ? 0 : errno;
}

std::string temporaryName(const std::string &folder)
{
    // A xorshift state seeded from the clock and pid; it is shared across calls so that retries
    // get new names.
    static std::uint64_t state =
        static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
        (static_cast<std::uint64_t>(::getpid()) << 32);
    static const char alphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::string name = folder + "/.qvext-";
    for (int i = 0; i < 8; ++i) {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        // Eight characters from the 62 letters and digits; the minus one leaves out the
        // terminating null.
        name += alphabet[state % (sizeof alphabet - 1)];
    }
    return name;
}

int writeAll(int fd, std::string_view data, bool fromStart)
{
    std::size_t done = 0;
    while (done < data.size()) {
        // Loops over partial writes. pwrite at offset done writes from the file's start whatever
        // its position; write continues at the current position.
        const ssize_t n = fromStart ? ::pwrite(fd, data.data() + done, data.size() - done,
                                               static_cast<off_t>(done))
                                    : ::write(fd, data.data() + done, data.size() - done);
        if (n < 0) {
            // An interrupted call is retried; any other error ends the loop with its errno.
            if (errno == EINTR)
                continue;
            return errno;
        }
        done += static_cast<std::size_t>(n);
    }
    return 0;
}

int syncFolder(const std::string &folder)
{
    const Descriptor dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir.valid())
        return errno;
    // Syncing the folder is what makes a rename inside it survive a crash.
    return ::fsync(dir.get()) == 0 ? 0 : errno;
}

FileError finish(Descriptor &fd, bool syncNow)
{
    if (syncNow && ::fsync(fd.get()) != 0)
        return failure("cannot write", errno);
    // The close result is checked as well, so a write error reported only at close still fails the
    // save.
    if (fd.close() != 0)
        return failure("cannot write", errno);
    return std::nullopt;
}

FileError writeInPlace(const std::string &target, std::string_view data, bool syncNow)
{
    Descriptor fd(::open(target.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY));
    if (!fd.valid())
        return failure("cannot write", errno);
    // Reserving the space first finds a full disk before the old content is touched.
    if (!data.empty()) {
        const int rc = ::posix_fallocate(fd.get(), 0, static_cast<off_t>(data.size()));
        // posix_fallocate returns its error rather than setting errno; EOPNOTSUPP and EINVAL mean
        // no reservation is possible, and the write goes on without one.
        if (rc != 0 && rc != EOPNOTSUPP && rc != EINVAL)
            return failure("cannot write", rc);
    }
    if (const int err = writeAll(fd.get(), data, true))
        return failure("cannot write", err) + "; the file may be damaged";
    // Cuts off any old content past the new end: a 100-byte file given 60 bytes loses bytes 60 to
    // 99.
    if (::ftruncate(fd.get(), static_cast<off_t>(data.size())) != 0)
        return failure("cannot write", errno) + "; the file may be damaged";
    return finish(fd, syncNow);
}

} // namespace

PendingFiles::~PendingFiles()
{
    // Removes the temporary files of any files that were never committed.
    for (const File &file : m_files)
        ::unlink(file.temporary.c_str());
}

bool PendingFiles::holds(const std::string &path) const
{
    return m_paths.count(path) != 0;
}

bool PendingFiles::holds(const FileFacts &loaded) const
{
    // Device and inode identify the file whatever name or link reached it.
    return m_replacedFiles.count({loaded.device, loaded.inode}) != 0;
}

bool PendingFiles::full() const
{
    // Full at 1000 waiting files or 512 MiB of waiting content.
    return m_files.size() >= kMostPendingFiles || m_bytes >= kMostPendingBytes;
}

void PendingFiles::add(File file)
{
    m_bytes += file.size;
    m_paths.insert(file.path);
    m_replacedFiles.insert({file.facts.device, file.facts.inode});
    const dev_t device = file.facts.device;
    m_files.push_back(std::move(file));
    // One entry per device. Its folder handle stays open for syncfs; if the open fails, no entry
    // is added.
    for (const FileSystem &fs : m_fileSystems) {
        if (fs.device == device)
            return;
    }
    Descriptor handle(::open(m_files.back().folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (handle.valid())
        m_fileSystems.push_back({device, m_files.back().folder, std::move(handle)});
}

std::vector<PendingFiles::Broken> PendingFiles::syncAll() const
{
    std::vector<Broken> broken;
    for (const FileSystem &fs : m_fileSystems) {
        // syncfs flushes the whole file system that holds the handle's folder.
        if (::syncfs(fs.handle.get()) != 0)
            broken.push_back({fs.device, fs.folder, errno});
    }
    return broken;
}

std::vector<PendingFiles::Failure> PendingFiles::commit()
{
    std::vector<Failure> failed;
    if (m_files.empty())
        return failed;
    // A file system that could not store the new contents gets no original replaced.
    const std::vector<Broken> broken = syncAll();
    for (File &file : m_files) {
        const auto fault = std::find_if(broken.begin(), broken.end(), [&](const Broken &b) {
            return b.device == file.facts.device;
        });
        // Files on a file system whose sync failed are not renamed, so their originals stay.
        if (fault == broken.end() && ::rename(file.temporary.c_str(), file.target.c_str()) == 0)
            continue;
        // errno is read before the unlink below, which could overwrite it.
        const int err = fault == broken.end() ? errno : fault->error;
        ::unlink(file.temporary.c_str());
        failed.push_back({file.path, failure("cannot write", err), file.replacements});
    }
    // The lists are cleared so that the destructor does not unlink the moved files. m_fileSystems
    // stays, so flush() can sync the renames.
    m_files.clear();
    m_paths.clear();
    m_replacedFiles.clear();
    m_bytes = 0;
    return failed;
}

std::vector<PendingFiles::Failure> PendingFiles::flush()
{
    std::vector<Failure> failed = commit();
    // The second sync makes the renames durable; its failures name the folder and carry zero
    // replacements.
    for (const Broken &b : syncAll())
        failed.push_back({b.folder, failure("cannot write to the disk", b.error), 0});
    m_fileSystems.clear();
    return failed;
}

FileReplacement::FileReplacement(std::string path, const FileFacts *facts)
    : m_path(std::move(path))
    , m_factsFromLoad(facts != nullptr)
{
    if (facts)
        m_facts = *facts;
}

FileReplacement::~FileReplacement()
{
    // The descriptor is closed before the temporary file is removed.
    m_fd.reset();
    if (!m_temporary.empty())
        ::unlink(m_temporary.c_str());
}

void FileReplacement::begin(std::size_t originalSize)
{
    m_error = prepare();
    if (!m_error && !m_inPlace)
        m_chunk.reserve(std::min(kChunk, originalSize + 4096));
}

FileError FileReplacement::prepare()
{
    if (FileError bad = checkPathText(m_path))
        return bad;
    // Loaded facts already say whether the path was a link; otherwise lstat finds out.
    const bool link = m_factsFromLoad ? m_facts->symbolicLink : isSymbolicLink(m_path);
    m_target = link ? linkTarget(m_path) : m_path;
    if (!m_factsFromLoad) {
        struct stat info {};
        // stat follows links. ENOENT means a new file, and m_facts stays empty.
        if (::stat(m_target.c_str(), &info) == 0) {
            if (S_ISDIR(info.st_mode))
                return std::string("cannot write: it is a folder");
            if (!S_ISREG(info.st_mode))
                return std::string("cannot write: it is not a regular file");
            m_facts =
                FileFacts{info.st_mode, info.st_uid, info.st_gid, info.st_dev, info.st_ino, link};
        } else if (errno != ENOENT) {
            return failure("cannot write", errno);
        }
    }
    if (m_facts) {
        if (const int err = writeAccess(m_target, *m_facts))
            return failure("cannot write", err);
    }
    return createTemporary(folderOf(m_target));
}

FileError FileReplacement::createTemporary(const std::string &folder)
{
    // 07777 keeps the permission, sticky and set-id bits; a new file asks for 0666, narrowed by
    // the umask.
    const mode_t mode = m_facts ? (m_facts->mode & 07777) : 0666;
    int err = EEXIST;
    // Up to 100 names are tried, but only while the failure is a name collision.
    for (int attempt = 0; attempt < 100 && err == EEXIST; ++attempt) {
        m_temporary = temporaryName(folder);
        m_fd = Descriptor(
            ::open(m_temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, mode));
        err = m_fd.valid() ? 0 : errno;
    }
    if (err != 0) {
        m_temporary.clear();
        // Only an existing file falls back to writing in place; a new file has nothing to write
        // into.
        if (m_facts && (err == EACCES || err == EPERM)) {
            m_inPlace = true;
            return std::nullopt;
        }
        return failure("cannot write", err);
    }
    if (!m_facts)
        return std::nullopt;
    if (m_facts->owner != ::geteuid() || m_facts->group != ::getegid())
        (void)!::fchown(m_fd.get(), m_facts->owner, m_facts->group); // kept where allowed
    // The umask narrows the mode the file was created with, and a change of owner clears
    // the set-id bits: put the exact mode back in those cases.
    if ((mode & processUmask()) != 0 || (mode & 06000) != 0) {
        if (::fchmod(m_fd.get(), mode) != 0)
            return failure("cannot write", errno);
    }
    return std::nullopt;
}

void FileReplacement::piece(std::string_view bytes)
{
    if (m_error)
        return;
    if (m_inPlace) {
        m_inPlaceContent.append(bytes);
        return;
    }
    // The chunk is written out before a piece that would overflow its capacity.
    if (m_chunk.size() + bytes.size() > m_chunk.capacity())
        writeChunk();
    // A piece of at least half the capacity goes straight to the file: with a 1 MiB capacity, a
    // 600 KiB piece skips the chunk.
    if (bytes.size() >= m_chunk.capacity() / 2)
        write(bytes);
    else
        m_chunk.append(bytes);
}

void FileReplacement::end()
{
    // Writes what is left in the chunk.
    if (!m_error && !m_inPlace)
        writeChunk();
}

void FileReplacement::writeChunk()
{
    write(m_chunk);
    m_chunk.clear();
}

void FileReplacement::write(std::string_view bytes)
{
    if (m_error || bytes.empty())
        return;
    if (const int err = writeAll(m_fd.get(), bytes, false)) {
        m_error = failure("cannot write", err);
        return;
    }
    m_written += bytes.size();
    startWriteBack();
}

// Starts the disk on what is written so far, so that a large file is mostly on the disk
// by the time the flush waits for it.
void FileReplacement::startWriteBack()
{
    // Acts only once 8 MiB have built up since the last call. SYNC_FILE_RANGE_WRITE starts
    // write-back without waiting, and its result is not checked.
    if (m_error || m_written - m_writtenBack < kWriteBackStep)
        return;
    ::sync_file_range(m_fd.get(), static_cast<off_t>(m_writtenBack),
                      static_cast<off_t>(m_written - m_writtenBack), SYNC_FILE_RANGE_WRITE);
    m_writtenBack = m_written;
}

FileError FileReplacement::commit()
{
    if (m_error)
        return m_error;
    if (m_inPlace)
        return writeInPlace(m_target, m_inPlaceContent, true);
    if (FileError bad = finish(m_fd, true))
        return bad;
    // The rename swaps the file in as a whole; readers see either the old or the new content.
    if (::rename(m_temporary.c_str(), m_target.c_str()) != 0)
        return failure("cannot write", errno);
    // Cleared so that the destructor does not unlink a name that no longer holds the temporary
    // file.
    m_temporary.clear();
    if (const int err = syncFolder(folderOf(m_target)))
        return failure("cannot write", err);
    return std::nullopt;
}

FileError FileReplacement::commitLater(PendingFiles &pending, std::int64_t replacements)
{
    if (m_error)
        return m_error;
    if (m_inPlace) // no temporary file to wait in: written now, flushed with the others
        return writeInPlace(m_target, m_inPlaceContent, false);
    if (FileError bad = finish(m_fd, false))
        return bad;
    struct stat info {};
    // A new file records only the device of its temporary, so PendingFiles can group it by file
    // system.
    if (!m_facts && ::stat(m_temporary.c_str(), &info) == 0)
        m_facts = FileFacts{0, 0, 0, info.st_dev, 0, false};
    pending.add({m_path, m_temporary, m_target, folderOf(m_target), m_facts.value_or(FileFacts{}),
                 m_written, replacements});
    // The temporary file now belongs to pending, which renames or removes it.
    m_temporary.clear();
    return std::nullopt;
}

FileError replaceFileContents(const std::string &path, std::string_view data)
{
    FileReplacement replacement(path);
    // If begin fails, the later calls do nothing and commit returns that error; empty data skips
    // piece, so the result is an empty file.
    replacement.begin(data.size());
    if (!data.empty())
        replacement.piece(data);
    replacement.end();
    return replacement.commit();
}

} // namespace qvext
