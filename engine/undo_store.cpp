#include "undo_store.h"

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
constexpr std::string_view kSetAside = "discard-";
// In a run's folder, a symbolic link naming the run before's undo data, set aside when the
// run started: a run that changes nothing, even one cut short, gives it its place back.
constexpr const char *kPrevious = "last-run/previous";

int syncFolder(int folder, const char *name)
{
    const Descriptor fd(::openat(folder, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd.valid())
        return errno;
    return ::fsync(fd.get()) == 0 ? 0 : errno;
}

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

} // namespace

std::string defaultUndoFolder()
{
    const char *state = std::getenv("XDG_STATE_HOME");
    if (state && state[0] == '/')
        return std::string(state) + "/quillfen-vext";
    const char *home = std::getenv("HOME");
    return std::string(home && home[0] ? home : ".") + "/.local/state/quillfen-vext";
}

UndoStore::~UndoStore() = default;

UndoStore::Status UndoStore::open(const std::string &folder, int &error)
{
    m_folder = folder;
    std::error_code made;
    std::filesystem::create_directories(folder, made);
    if (made) {
        error = made.value();
        return Status::Unavailable;
    }
    m_folderFd = Descriptor(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!m_folderFd.valid()) {
        error = errno;
        return Status::Unavailable;
    }
    m_lock = Descriptor(::openat(m_folderFd.get(), "lock", O_RDWR | O_CREAT | O_CLOEXEC, 0600));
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
    removeSetAside();
    return Status::Ready;
}

std::optional<std::uint64_t> UndoStore::freeBytes() const
{
    return qvext::freeBytes(m_folderFd.get());
}

std::optional<UndoStore::LastRun> UndoStore::lastRun() const
{
    Descriptor fd(::openat(m_folderFd.get(), kJournal, O_RDONLY | O_CLOEXEC));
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
    const std::string kept = previousName();
    names.erase(std::remove(names.begin(), names.end(), kept), names.end());
    if (!names.empty())
        removeInBackground(m_folder, names);
}

std::string UndoStore::previousName() const
{
    char name[256];
    const ssize_t size = ::readlinkat(m_folderFd.get(), kPrevious, name, sizeof name);
    if (size <= 0 || static_cast<std::size_t>(size) >= sizeof name)
        return {};
    return std::string(name, static_cast<std::size_t>(size));
}

void UndoStore::settleRun(bool changedNothing)
{
    m_setAside.clear();
    const std::string previous = previousName();
    if (changedNothing) {
        setAsideLastRun(); // this run's own data, which holds nothing to undo
        m_setAside.clear();
        if (!previous.empty() &&
            ::renameat(m_folderFd.get(), previous.c_str(), m_folderFd.get(), kLastRun) == 0)
            (void)::fsync(m_folderFd.get());
    } else if (!previous.empty() && ::unlinkat(m_folderFd.get(), kPrevious, 0) == 0) {
        (void)syncFolder(m_folderFd.get(), kLastRun);
    }
    removeSetAside();
}

void UndoStore::removeLastRun()
{
    setAsideLastRun();
    m_setAside.clear(); // gone for good: nothing may give it its place back
    removeSetAside();
}

void UndoStore::setAsideLastRun()
{
    static std::atomic<unsigned> count{0};
    const std::string aside = std::string(kSetAside) + std::to_string(::getpid()) + "-" +
                              std::to_string(count.fetch_add(1));
    if (::renameat(m_folderFd.get(), kLastRun, m_folderFd.get(), aside.c_str()) != 0)
        return;
    (void)::fsync(m_folderFd.get());
    m_setAside = aside;
}

int UndoStore::startRun(JournalWriter &journal, Descriptor &stash)
{
    struct stat info {};
    if (::fstatat(m_folderFd.get(), kLastRun, &info, AT_SYMLINK_NOFOLLOW) == 0)
        setAsideLastRun();
    if (::mkdirat(m_folderFd.get(), kLastRun, 0700) != 0 ||
        ::mkdirat(m_folderFd.get(), kStash, 0700) != 0)
        return errno;
    // Without the link the run before's data is only lost if this run is cut short.
    if (!m_setAside.empty())
        (void)::symlinkat(m_setAside.c_str(), m_folderFd.get(), kPrevious);
    Descriptor fd(::openat(m_folderFd.get(), kJournal,
                           O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0600));
    if (!fd.valid())
        return errno;
    // After a power loss the next start must find the journal.
    if (const int err = syncFolder(m_folderFd.get(), kLastRun))
        return err;
    if (::fsync(m_folderFd.get()) != 0)
        return errno;
    stash = stashFolder();
    if (!stash.valid())
        return errno;
    journal = JournalWriter(std::move(fd), 0);
    return 0;
}

int UndoStore::reopenJournal(JournalWriter &journal) const
{
    Descriptor fd(::openat(m_folderFd.get(), kJournal, O_RDWR | O_CLOEXEC | O_NOCTTY));
    if (!fd.valid())
        return errno;
    const std::optional<JournalContents> contents = readJournal(fd.get());
    if (!contents)
        return EIO;
    if (sys::calls().ftruncate(fd.get(), contents->validEnd) != 0)
        return errno;
    journal = JournalWriter(std::move(fd), contents->validEnd);
    return 0;
}

} // namespace qvext
