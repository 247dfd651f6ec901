#include "undo_store.h"

#include "descriptor.h"
#include "files.h"
#include "system_calls.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <string_view>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace qvext {
namespace {

constexpr const char *kLastRun = "last-run";
constexpr const char *kJournal = "last-run/journal";
constexpr const char *kStash = "last-run/stash";
constexpr const char *kPrevious = "previous-run";
constexpr std::string_view kSetAside = "discard-";
// An earlier version named the run before's data, set aside as discard-*, by this link.
constexpr const char *kOlderPreviousLink = "last-run/previous";

// Removes folder name in parent with all it holds. Only system calls, no memory taken: it
// runs in a child forked from a process that may have other threads.
void removeTree(int parent, const char *name, int depth)
{
    const int fd = ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        ::unlinkat(parent, name, 0);
        return;
    }
    alignas(8) char entries[4096];
    for (bool removed = true; removed;) { // entries removed while listing may hide others
        removed = false;
        ::lseek(fd, 0, SEEK_SET);
        for (ssize_t n; (n = ::getdents64(fd, entries, sizeof entries)) > 0;) {
            for (ssize_t at = 0; at < n;) {
                const auto *entry = reinterpret_cast<const dirent64 *>(entries + at);
                at += entry->d_reclen;
                const char *child = entry->d_name;
                if (child[0] == '.' && (child[1] == '\0' || (child[1] == '.' && child[2] == '\0')))
                    continue;
                if (entry->d_type == DT_DIR && depth < 8)
                    removeTree(fd, child, depth + 1);
                else
                    ::unlinkat(fd, child, 0);
                removed = true;
            }
        }
    }
    ::close(fd);
    ::unlinkat(parent, name, AT_REMOVEDIR);
}

// Freeing a large old file takes the file system a while; neither a run nor the program's
// end should wait for it, so a detached process does it.
void removeInBackground(const std::string &folder, const std::vector<std::string> &names)
{
    std::vector<const char *> list;
    for (const std::string &name : names)
        list.push_back(name.c_str());
    const char *path = folder.c_str();
    const pid_t child = ::fork();
    if (child < 0) { // no process to spare: do it now
        const int fd = ::open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        for (const char *name : list)
            removeTree(fd, name, 0);
        if (fd >= 0)
            ::close(fd);
        return;
    }
    if (child == 0) {
        // Nothing of the parent's, above all not its lock on the undo folder: closed before
        // the parent's wait ends, so the lock is free again as soon as the parent lets go.
        ::close_range(3, ~0U, 0);
        if (::fork() != 0)
            ::_exit(0); // the grandchild goes on alone, so nobody has to wait for it
        ::setsid();
        const int fd = ::open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd >= 0) {
            for (const char *name : list)
                removeTree(fd, name, 0);
        }
        ::_exit(0);
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
}

// The names in folder (below at) that keep accepts.
std::vector<std::string> namesIn(int at, const char *folder,
                                 const std::function<bool(std::string_view)> &keep)
{
    std::vector<std::string> names;
    const int fd = ::openat(at, folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return names;
    DIR *dir = ::fdopendir(fd);
    if (!dir) {
        ::close(fd);
        return names;
    }
    while (const dirent *entry = ::readdir(dir)) {
        const std::string_view name = entry->d_name;
        if (name != "." && name != ".." && keep(name))
            names.emplace_back(name);
    }
    ::closedir(dir);
    return names;
}

std::vector<std::string> setAsideNames(int folder)
{
    return namesIn(folder, ".", [](std::string_view name) {
        return name.substr(0, kSetAside.size()) == kSetAside;
    });
}

// Whether folder name in parent holds only a few small files (a run's data that kept no old
// file, such as a run without undo's): removed at once, that costs less than a process.
bool quickToRemove(int parent, const char *name, int depth, int &entries, off_t &bytes)
{
    constexpr int kMostEntries = 8;
    constexpr off_t kMostBytes = 1 << 20;
    const Descriptor folder(
        ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!folder.valid())
        return false;
    for (const std::string &child :
         namesIn(folder.get(), ".", [](std::string_view) { return true; })) {
        struct stat info {};
        if (++entries > kMostEntries ||
            ::fstatat(folder.get(), child.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0)
            return false;
        if (S_ISDIR(info.st_mode) ? depth > 0 || !quickToRemove(folder.get(), child.c_str(),
                                                                depth + 1, entries, bytes)
                                  : (bytes += info.st_size) > kMostBytes)
            return false;
    }
    return true;
}

} // namespace

std::string defaultUndoFolder()
{
    const char *state = std::getenv("XDG_STATE_HOME");
    if (state && state[0] == '/')
        return std::string(state) + "/quillfen-vext";
    const char *home = std::getenv("HOME");
    if (home && home[0] == '/')
        return std::string(home) + "/.local/state/quillfen-vext";
    return {}; // never the current folder, where anyone may have put anything
}

namespace {

// Makes each missing folder of path for the user alone, whatever the umask.
int makeFolders(const std::string &path)
{
    for (std::size_t end = path.find('/', 1);; end = path.find('/', end + 1)) {
        const std::string part = path.substr(0, end);
        struct stat info {};
        if (!part.empty() && ::lstat(part.c_str(), &info) != 0) {
            if (errno != ENOENT)
                return errno;
            if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST)
                return errno;
            const Descriptor made(
                ::open(part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (made.valid())
                (void)::fchmod(made.get(), 0700);
        }
        if (end == std::string::npos)
            return 0;
    }
}

} // namespace

Descriptor openUndoFolder(const std::string &folder, UndoFolderProblem &problem, int &error)
{
    problem = UndoFolderProblem::None;
    error = 0;
    if (folder.empty()) {
        problem = UndoFolderProblem::NoHome;
        error = ENOENT;
        return Descriptor();
    }
    Descriptor fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat info {};
    if (!fd.valid()) {
        error = errno;
        if (::lstat(folder.c_str(), &info) == 0 && S_ISLNK(info.st_mode))
            problem = UndoFolderProblem::SymbolicLink;
        return Descriptor();
    }
    if (::fstat(fd.get(), &info) != 0) {
        error = errno;
        return Descriptor();
    }
    if (info.st_uid != ::geteuid())
        problem = UndoFolderProblem::NotOwned;
    else if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        problem = UndoFolderProblem::OpenToOthers;
    if (problem != UndoFolderProblem::None) {
        error = EACCES;
        return Descriptor();
    }
    return fd;
}

UndoStore::~UndoStore() = default;

UndoStore::Status UndoStore::open(const std::string &folder, int &error)
{
    m_folder = folder;
    if (!folder.empty()) {
        if (const int err = makeFolders(folder)) {
            error = err;
            return Status::Unavailable;
        }
    }
    m_folderFd = openUndoFolder(folder, m_problem, error);
    if (!m_folderFd.valid())
        return Status::Unavailable;
    m_lock = Descriptor(
        ::openat(m_folderFd.get(), "lock", O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!m_lock.valid()) {
        error = errno;
        return Status::Unavailable;
    }
    if (::flock(m_lock.get(), LOCK_EX | LOCK_NB) != 0) {
        error = errno;
        m_lock.reset();
        return error == EWOULDBLOCK ? Status::Busy : Status::Unavailable;
    }
    struct stat info {};
    if (::fstat(m_folderFd.get(), &info) != 0) {
        error = errno;
        return Status::Unavailable;
    }
    m_device = info.st_dev;
    adoptOlderLayout();
    removeSetAside();
    return Status::Ready;
}

std::optional<std::uint64_t> UndoStore::freeBytes() const
{
    return qvext::freeBytes(m_folderFd.get());
}

bool UndoStore::hasJournal() const
{
    struct stat info {};
    return ::fstatat(m_folderFd.get(), kJournal, &info, AT_SYMLINK_NOFOLLOW) == 0 ||
           errno != ENOENT;
}

std::optional<UndoStore::LastRun> UndoStore::lastRun() const
{
    Descriptor fd(::openat(m_folderFd.get(), kJournal, O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd.valid())
        return std::nullopt;
    std::optional<JournalContents> contents = readJournal(fd.get());
    if (!contents)
        return std::nullopt;
    return LastRun{std::move(fd), std::move(*contents)};
}

Descriptor UndoStore::stashFolder() const
{
    return Descriptor(::openat(m_folderFd.get(), kStash, O_PATH | O_DIRECTORY | O_CLOEXEC));
}

std::vector<std::string> UndoStore::stashNames() const
{
    return namesIn(m_folderFd.get(), kStash, [](std::string_view) { return true; });
}

std::string UndoStore::stashName(std::uint64_t sequence)
{
    return std::to_string(sequence);
}

void UndoStore::removeSetAside()
{
    std::vector<std::string> names = setAsideNames(m_folderFd.get());
    const auto large = std::partition(names.begin(), names.end(), [this](const std::string &name) {
        int entries = 0;
        off_t bytes = 0;
        return quickToRemove(m_folderFd.get(), name.c_str(), 0, entries, bytes);
    });
    for (auto small = names.begin(); small != large; ++small)
        removeTree(m_folderFd.get(), small->c_str(), 0);
    names.erase(names.begin(), large);
    if (!names.empty())
        removeInBackground(m_folder, names);
}

bool UndoStore::hasPrevious() const
{
    struct stat info {};
    return ::fstatat(m_folderFd.get(), kPrevious, &info, AT_SYMLINK_NOFOLLOW) == 0;
}

void UndoStore::adoptOlderLayout()
{
    char name[256];
    const ssize_t size = ::readlinkat(m_folderFd.get(), kOlderPreviousLink, name, sizeof name);
    if (size <= 0 || static_cast<std::size_t>(size) >= sizeof name || hasPrevious())
        return;
    const std::string aside(name, static_cast<std::size_t>(size));
    if (aside.find('/') == std::string::npos &&
        ::renameat(m_folderFd.get(), aside.c_str(), m_folderFd.get(), kPrevious) == 0 &&
        ::fsync(m_folderFd.get()) == 0)
        (void)::unlinkat(m_folderFd.get(), kOlderPreviousLink, 0);
}

int UndoStore::discard(const char *name)
{
    struct stat info {};
    if (::fstatat(m_folderFd.get(), name, &info, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT ? 0 : errno;
    static std::atomic<unsigned> count{0};
    const std::string aside = std::string(kSetAside) + std::to_string(::getpid()) + "-" +
                              std::to_string(count.fetch_add(1));
    if (sys::calls().renameat(m_folderFd.get(), name, m_folderFd.get(), aside.c_str()) != 0)
        return errno == ENOENT ? 0 : errno;
    return sys::calls().fsync(m_folderFd.get()) == 0 ? 0 : errno;
}

void UndoStore::settleRun(bool changedNothing)
{
    if (changedNothing) {
        // The last run's own data holds nothing to undo; it goes first, so that a crash
        // between the two renames leaves the run before's data alone, to be given back.
        if (discard(kLastRun) == 0 && hasPrevious() &&
            sys::calls().renameat(m_folderFd.get(), kPrevious, m_folderFd.get(), kLastRun) == 0)
            (void)sys::calls().fsync(m_folderFd.get());
    } else {
        (void)discard(kPrevious);
    }
    removeSetAside();
}

void UndoStore::removeLastRun()
{
    (void)discard(kLastRun);
    removeSetAside();
}

int UndoStore::startRun(JournalWriter &journal, Descriptor &stash)
{
    // Data of a run before that is still to be settled: which run can be undone is not
    // known, so neither is let go and no run starts.
    if (hasPrevious())
        return EEXIST;
    struct stat info {};
    if (::fstatat(m_folderFd.get(), kLastRun, &info, AT_SYMLINK_NOFOLLOW) == 0) {
        // Set aside under a name the next start finds: if this run changes nothing, even
        // when cut short, the last run's data is given back.
        if (sys::calls().renameat(m_folderFd.get(), kLastRun, m_folderFd.get(), kPrevious) != 0)
            return errno;
        if (sys::calls().fsync(m_folderFd.get()) != 0)
            return errno;
    }
    if (::mkdirat(m_folderFd.get(), kLastRun, 0700) != 0 ||
        ::mkdirat(m_folderFd.get(), kStash, 0700) != 0)
        return errno;
    Descriptor fd(::openat(m_folderFd.get(), kJournal,
                           O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0600));
    if (!fd.valid())
        return errno;
    // After a power loss the next start must find the journal: its folder and the one
    // holding that reach the disk with the journal's first flush, which comes before any
    // file changes.
    std::vector<Descriptor> folders;
    folders.emplace_back(::openat(m_folderFd.get(), kLastRun, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    folders.emplace_back(::openat(m_folderFd.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folders[0].valid() || !folders[1].valid())
        return errno;
    stash = stashFolder();
    if (!stash.valid())
        return errno;
    journal = JournalWriter(std::move(fd), 0);
    journal.flushFoldersWithNextSync(std::move(folders));
    return 0;
}

int UndoStore::reopenJournal(JournalWriter &journal) const
{
    return reopenJournal(journal, -1);
}

// validEnd: -1 to read the journal for it.
int UndoStore::reopenJournal(JournalWriter &journal, off_t validEnd) const
{
    Descriptor fd(::openat(m_folderFd.get(), kJournal, O_RDWR | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY));
    if (!fd.valid())
        return errno;
    if (validEnd < 0) {
        const std::optional<JournalContents> contents = readJournal(fd.get());
        if (!contents)
            return EIO;
        validEnd = contents->validEnd;
    }
    if (sys::calls().ftruncate(fd.get(), validEnd) != 0)
        return errno;
    journal = JournalWriter(std::move(fd), validEnd);
    return 0;
}

} // namespace qvext
