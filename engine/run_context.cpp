#include "run_context.h"

#include "identity.h"
#include "run_hooks.h"
#include "signal_guard.h"
#include "system_calls.h"

#include <cerrno>

namespace qvext {

RunContext::RunContext(const RunRequest &request, RunObserver &observer, UndoStore *store,
                       int error)
    : m_request(request)
    , m_observer(observer)
    , m_store(store)
    , m_journalError(error)
{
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
    return m_journal.sync();
}

void RunContext::dropJournal(int error)
{
    m_journalError = error;
    m_journal = JournalWriter();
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

void RunContext::noteListedName(const std::string &path, const std::string &listed)
{
    m_listedAs[path] = listed;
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
    }
}

FileEntry RunContext::newEntry(ChangeKind kind, const std::string &path, const Identity &id,
                               std::int64_t start, LineBreak lineBreak)
{
    FileEntry entry;
    entry.sequence = ++m_sequence;
    entry.kind = kind;
    entry.path = path;
    entry.before = id;
    entry.start = start;
    entry.lineBreak = lineBreak;
    return entry;
}

void RunContext::leave(std::uint64_t sequence)
{
    if (journaled())
        (void)m_journal.append(RecordType::FileLeft, encodeSequence(sequence));
}

void RunContext::keepModeOf(int file, const std::string &path, const Identity &before)
{
    if (!keepMode(file, before.mode))
        m_outcome.notKept.push_back(
            {listedName(path), FileStep::Write, Cause::SetIdBitsDropped, 0});
}

void RunContext::finishChange(const std::string &path, Descriptor file, std::uint64_t sequence,
                              std::int64_t newSize, std::uint64_t newHash)
{
    int err = 0;
    const std::optional<Identity> after = identityOfFd(file.get(), err);
    DoneEntry done;
    done.sequence = sequence;
    done.newSize = newSize;
    done.newHash = newHash;
    if (after) {
        done.newInode = after->inode;
        done.modifiedSec = after->modifiedSec;
        done.modifiedNsec = after->modifiedNsec;
        keepFileSystem(after->device, std::move(file), path);
    }
    if (journaled())
        (void)m_journal.append(RecordType::FileDone, encode(done));
    ++m_outcome.filesChanged;
    reachStep(RunStep::FileWritten, path);
}

void RunContext::keepFileSystem(dev_t device, Descriptor file, const std::string &path)
{
    for (const FileSystem &fs : m_fileSystems) {
        if (fs.device == device)
            return;
    }
    m_fileSystems.push_back({device, std::move(file), path});
}

void RunContext::syncFileSystems()
{
    for (const FileSystem &fs : m_fileSystems) {
        if (sys::calls().syncfs(fs.file.get()) != 0)
            fail(fs.firstPath, FileStep::Write, Cause::System, errno, 0);
    }
}

void RunContext::settleWithoutUndo()
{
    if (m_request.keepUndo || !journaled() || m_journal.end() == m_afterStart)
        return;
    syncFileSystems();
    m_fileSystems.clear();
    (void)m_journal.truncateTo(m_afterStart);
}

} // namespace qvext
