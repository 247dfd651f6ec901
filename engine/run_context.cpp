#include "run_context.h"

#include "identity.h"
#include "run_hooks.h"
#include "signal_guard.h"
#include "system_calls.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <fcntl.h>
#include <limits>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace qvext {
namespace {

std::size_t halfOfWhatMayBeOpen()
{
    struct rlimit limit {};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return std::numeric_limits<std::size_t>::max();
    return static_cast<std::size_t>(limit.rlim_cur / 2);
}

} // namespace

RunContext::RunContext(const RunRequest &request, RunObserver &observer, UndoStore *store,
                       int error)
    : m_request(request)
    , m_observer(observer)
    , m_store(store)
    , m_journalError(error)
    , m_descriptorsToKeep(halfOfWhatMayBeOpen())
{
}

RunContext::~RunContext()
{
    releaseOldFiles();
}

int RunContext::begin(const std::string &start)
{
    if (!m_store)
        return m_journalError;
    if (const int err = m_store->startRun(m_journal, m_stash))
        return err;
    if (const int err = m_journal.append(RecordType::RunStart, start))
        return err;
    m_afterStart = m_journal.end();
    // Written now, so a journal that cannot be written stops the run before any file; made
    // durable with the first flush a change waits for (a file's old bytes, a batch's names).
    return m_journal.flush();
}

void RunContext::dropJournal(int error)
{
    m_journalError = error;
    m_journal = JournalWriter();
    m_journalId.reset();
}

bool RunContext::stopRequested() const
{
    return SignalGuard::stopRequested() || (m_request.cancel && m_request.cancel->cancelled());
}

Reached RunContext::reportReading(std::int64_t from, std::int64_t to, std::int64_t start,
                                  std::int64_t end, std::int64_t size)
{
    return [this, from, to, start, end, size](std::int64_t at) {
        const std::int64_t done =
            to > from ? start + static_cast<std::int64_t>(static_cast<double>(at - from) /
                                                          static_cast<double>(to - from) *
                                                          static_cast<double>(end - start))
                      : end;
        m_observer.fileProgress(done, size);
    };
}

// The path the system knows an open file or folder by, symbolic links resolved, into
// `into`: its link in /proc/self/fd, read through that folder held open, so the look-up is
// of one name, not of the whole path again for each file.
bool RunContext::pathOf(int fd, std::string &into)
{
    if (!m_procFds)
        m_procFds = Descriptor(::open("/proc/self/fd", O_PATH | O_DIRECTORY | O_CLOEXEC));
    char name[16];
    *std::to_chars(name, name + sizeof name - 1, fd).ptr = '\0';
    const std::string link =
        m_procFds->valid() ? std::string() : "/proc/self/fd/" + std::string(name);
    if (m_link.size() < 4096)
        m_link.resize(4096);
    for (;;) {
        const ssize_t n = m_procFds->valid()
                              ? ::readlinkat(m_procFds->get(), name, m_link.data(), m_link.size())
                              : ::readlink(link.c_str(), m_link.data(), m_link.size());
        if (n < 0)
            return false;
        if (static_cast<std::size_t>(n) < m_link.size()) {
            into.assign(m_link.data(), static_cast<std::size_t>(n));
            return true;
        }
        m_link.resize(m_link.size() * 2);
    }
}

bool RunContext::isOwnUndoData(int file, const Identity &id)
{
    if (journaled() && !m_journalId) {
        struct stat journal {};
        if (::fstat(m_journal.fd(), &journal) == 0)
            m_journalId = {journal.st_dev, journal.st_ino};
    }
    if (journaled() && m_journalId && m_journalId->first == id.device &&
        m_journalId->second == id.inode)
        return true;
    if (!m_undoFolder) {
        const Descriptor folder(
            ::open(m_request.undoFolder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
        std::string path;
        m_undoFolder = folder.valid() && pathOf(folder.get(), path) ? path + "/" : std::string();
    }
    return !m_undoFolder->empty() && pathOf(file, m_filePath) &&
           m_filePath.compare(0, m_undoFolder->size(), *m_undoFolder) == 0;
}

const ReviewedChoice *RunContext::reviewed() const
{
    if (!m_request.reviewed || m_listing >= m_request.reviewed->size())
        return nullptr;
    const std::optional<ReviewedChoice> &chosen = (*m_request.reviewed)[m_listing];
    return chosen && chosen->choice.chosenCount() > 0 ? &*chosen : nullptr;
}

const OccurrenceChoice *RunContext::choice() const
{
    const ReviewedChoice *chosen = reviewed();
    return chosen ? &chosen->choice : nullptr;
}

void RunContext::noteListedName(const std::string &path, const std::string &listed)
{
    // A list mostly names its files by their absolute paths: only other names are kept.
    if (path != listed)
        m_listedAs[path] = listed;
    else if (!m_listedAs.empty())
        m_listedAs.erase(path);
}

const std::string &RunContext::listedName(const std::string &path) const
{
    const auto listed = m_listedAs.find(path);
    return listed == m_listedAs.end() ? path : listed->second;
}

void RunContext::fail(const std::string &path, FileStep step, Cause cause, int error,
                      std::int64_t replacements)
{
    m_outcome.replacements -= replacements;
    m_outcome.failures.push_back({listedName(path), step, cause, error});
}

void RunContext::failed(const std::string &path, const StreamResult &result, std::int64_t made,
                        std::uint64_t sequence)
{
    if (sequence != 0)
        leave(sequence);
    switch (result.kind) {
    case StreamResult::Done:
        break;
    case StreamResult::Cancelled:
        m_outcome.replacements -= made;
        m_outcome.cancelled = true;
        break;
    case StreamResult::ReadFailed:
        fail(path, FileStep::Read, Cause::System, result.error, made);
        break;
    case StreamResult::Changed:
        fail(path, FileStep::Read, Cause::ChangedDuringRun, 0, made);
        break;
    case StreamResult::WriteFailed:
        fail(path, FileStep::Write, Cause::System, result.error, made);
        break;
    case StreamResult::TooCostly:
        fail(path, FileStep::Read, Cause::PatternTooCostly, 0, made);
        break;
    }
}

FileEntry RunContext::newEntry(ChangeKind kind, const std::string &path, int file,
                               const Identity &id, std::int64_t start, LineBreak lineBreak)
{
    // Without undo, the run notes that it changes files before its first change is made (the
    // note rides on the flush that change waits for), and lets the run before go from then
    // on. Noted only at the first cut of the journal, a crash between the cut and the note
    // left the run's start alone, which gave the run before its place back.
    if (!m_request.keepUndo && journaled() && !m_notedChanged &&
        m_journal.append(RecordType::ChangedWithoutUndo, std::string()) == 0) {
        m_notedChanged = true;
        m_afterStart = m_journal.end();
    }
    FileEntry entry;
    entry.capabilities = capabilitiesOf(file);
    entry.sequence = ++m_sequence;
    entry.kind = kind;
    entry.path = path;
    entry.before = id;
    entry.start = start;
    entry.lineBreak = lineBreak;
    if (const OccurrenceChoice *chosen = choice())
        entry.choice = *chosen;
    return entry;
}

void RunContext::leave(std::uint64_t sequence)
{
    if (journaled())
        (void)m_journal.append(RecordType::FileLeft, encodeSequence(sequence));
}

void RunContext::notKept(const std::string &path, Cause cause)
{
    m_outcome.notKept.push_back({listedName(path), FileStep::Write, cause, 0});
}

void RunContext::keepIdentityOf(int file, const FileEntry &e)
{
    if (!keepMode(file, e.before.mode))
        notKept(e.path, Cause::SetIdBitsDropped);
    if (!keepCapabilities(file, e.capabilities))
        notKept(e.path, Cause::CapabilitiesDropped);
}

void RunContext::finishChange(const std::string &path, int file, std::uint64_t sequence,
                              std::int64_t newSize, std::uint64_t newHash)
{
    int err = 0;
    finishChange(path, identityOfFd(file, err), sequence, newSize, newHash);
}

void RunContext::finishChange(const std::string &path, const std::optional<Identity> &after,
                              std::uint64_t sequence, std::int64_t newSize, std::uint64_t newHash)
{
    DoneEntry done;
    done.sequence = sequence;
    done.newSize = newSize;
    done.newHash = newHash;
    if (after) {
        done.newInode = after->inode;
        done.modifiedSec = after->modifiedSec;
        done.modifiedNsec = after->modifiedNsec;
        keepFileSystem(after->device, path);
    }
    if (journaled())
        (void)m_journal.append(RecordType::FileDone, encode(done));
    ++m_outcome.filesChanged;
    reachStep(RunStep::FileWritten, path);
}

// What is kept to flush the file system is its folder, not the file: a file the run holds
// open could not be protected from other programs when it is written again.
void RunContext::keepFileSystem(dev_t device, const std::string &path)
{
    for (const FileSystem &fs : m_fileSystems) {
        if (fs.device == device)
            return;
    }
    int err = 0;
    const std::optional<Located> where = locate(path, err);
    Descriptor folder;
    if (where)
        folder = Descriptor(::openat(where->folder.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder.valid())
        m_fileSystems.push_back({device, std::move(folder), path});
}

bool RunContext::syncFileSystems()
{
    bool synced = true;
    for (const FileSystem &fs : m_fileSystems) {
        if (sys::calls().syncfs(fs.file.get()) != 0) {
            fail(fs.firstPath, FileStep::Write, Cause::System, errno, 0);
            synced = false;
        }
    }
    m_fileSystems.clear(); // flushed, or reported
    m_flushFailed = m_flushFailed || !synced;
    return synced;
}

bool RunContext::flushWrittenInPlace(int file, dev_t device, const std::string &path)
{
    const int err = m_ownFlush.flush(file, device);
    if (err == 0)
        return true;
    fail(path, FileStep::Write, Cause::System, err, 0);
    m_flushFailed = true;
    return false;
}

void RunContext::settleWithoutUndo()
{
    if (m_request.keepUndo || !journaled() || m_journal.end() == m_afterStart)
        return;
    if (!syncFileSystems() || m_flushFailed)
        return;
    // Cut back to the run's start, a journal without the note that the run changed files
    // would give the run before its place back: it keeps its records then.
    if (m_outcome.filesChanged > 0 && !m_notedChanged)
        return;
    (void)m_journal.truncateTo(m_afterStart);
}

namespace {

// Old files held at most before they are let go during the run.
constexpr std::size_t kMostOldFiles = 256;

// Closes the last descriptors of files that have no name left in a detached process, which
// frees their blocks while this one goes on. After the fork only system calls: the process
// may have other threads.
void closeInBackground(std::vector<Descriptor> &files)
{
    std::vector<int> kept;
    for (const Descriptor &file : files)
        kept.push_back(file.get());
    int ready[2];
    if (::pipe2(ready, O_CLOEXEC) != 0) {
        files.clear(); // no way to wait for this process: freed here
        return;
    }
    kept.push_back(ready[0]);
    std::sort(kept.begin(), kept.end());
    const pid_t child = ::fork();
    if (child == 0) {
        // Nothing else of the parent's: not its lock on the undo folder, not its output. Closed
        // before the parent's wait ends, so the next run finds the lock free.
        unsigned from = 0;
        for (const int fd : kept) {
            if (static_cast<unsigned>(fd) > from)
                ::close_range(from, static_cast<unsigned>(fd) - 1, 0);
            from = static_cast<unsigned>(fd) + 1;
        }
        ::close_range(from, ~0U, 0);
        if (::fork() != 0)
            ::_exit(0); // the grandchild goes on alone, so nobody has to wait for it
        ::setsid();
        // Once the parent has closed its own copies, these are the last.
        char byte = 0;
        while (::read(ready[0], &byte, 1) < 0 && errno == EINTR) {
        }
        ::close_range(0, ~0U, 0);
        ::_exit(0);
    }
    ::close(ready[0]);
    if (child > 0) {
        int status = 0;
        while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
        }
    }
    files.clear();
    ::close(ready[1]);
}

} // namespace

void RunContext::releaseLater(Descriptor old)
{
    m_oldFiles.push_back(std::move(old));
    if (m_oldFiles.size() >= std::min(kMostOldFiles, m_descriptorsToKeep / 2))
        releaseOldFiles();
}

void RunContext::releaseOldFiles()
{
    if (!m_oldFiles.empty())
        closeInBackground(m_oldFiles);
}

} // namespace qvext
