#include "replacement_run.h"

#include "content_hash.h"
#include "files.h"
#include "pass.h"
#include "recovery.h"
#include "run_hooks.h"
#include "run_journal.h"
#include "signal_guard.h"
#include "stream_pass.h"
#include "system_calls.h"
#include "undo_store.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <new>
#include <set>
#include <unistd.h>

namespace qvext {
namespace {

// Files up to this size are read whole and written over in place in batches; larger ones
// are read and written window by window, so memory stays bounded whatever the size.
constexpr std::int64_t kWholeFile = 1 << 20;
// A whole file's new content may grow to this before it is written window by window too.
constexpr std::size_t kMostWholeOutput = 8u << 20;
// A batch's old contents reach the disk with one flush of the journal before any of its
// files is written; the bounds keep memory and the flush's wait small.
constexpr std::size_t kMostBatchBytes = 32u << 20;
constexpr std::size_t kMostBatchFiles = 1024;
// Room the undo data needs beyond the old bytes themselves: records and slack.
constexpr std::uint64_t kUndoSlack = 4u << 20;
constexpr std::uint64_t kUndoPerFile = 512;

void endRun(RunObserver &observer, const RunOutcome &outcome, std::size_t count)
{
    observer.finished(outcome);
    observer.progress(0, count);
    observer.status(Phase::Ready, outcome.replacements);
}

bool namesAnyFile(const std::vector<std::string> &paths)
{
    return std::any_of(paths.begin(), paths.end(), [](const std::string &p) { return !p.empty(); });
}

// How much room the undo data may need: the old bytes of every listed file that would be
// written over in place. A large file that a new file replaces costs nothing: its old self
// is kept by a second name in the undo folder.
std::uint64_t undoRoomNeeded(const std::vector<std::string> &paths, dev_t undoDevice)
{
    std::set<std::pair<dev_t, ino_t>> seen;
    std::uint64_t needed = kUndoSlack;
    const uid_t user = ::geteuid();
    for (const std::string &path : paths) {
        struct stat info {};
        if (path.empty() || ::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode) ||
            !seen.insert({info.st_dev, info.st_ino}).second)
            continue;
        needed += kUndoPerFile;
        const bool newFile = info.st_size > kWholeFile && info.st_nlink == 1 &&
                             info.st_dev == undoDevice && (user == 0 || info.st_uid == user);
        if (!newFile)
            needed += static_cast<std::uint64_t>(info.st_size);
    }
    return needed;
}

class Run {
public:
    Run(const RunRequest &request, RunObserver &observer, UndoStore &store)
        : m_request(request)
        , m_observer(observer)
        , m_store(store)
    {
    }

    RunOutcome execute()
    {
        if (const int err = start()) {
            m_outcome.kind = RunOutcome::Kind::UndoUnavailable;
            m_outcome.undoFolder = m_store.folder();
            m_outcome.undoError = err;
            return m_outcome;
        }
        const std::size_t count = m_request.paths.size();
        for (std::size_t i = 0; i < count; ++i) {
            if (stopRequested()) {
                m_outcome.cancelled = true;
                break;
            }
            m_observer.progress(i + 1, count);
            const std::string &path = m_request.paths[i];
            if (path.empty())
                continue;
            try {
                process(path);
            } catch (const std::bad_alloc &) {
                fail(path, FileStep::Read, Cause::System, ENOMEM, 0);
            }
        }
        flushBatch();
        syncFileSystems();
        (void)m_journal.append(RecordType::RunEnd, std::string());
        (void)m_journal.sync();
        m_outcome.undoKept = m_request.keepUndo && m_outcome.filesChanged > 0;
        return m_outcome;
    }

private:
    struct Pending {
        std::string path;
        Identity before;
        std::int64_t start;
        std::string newTail;
        std::uint64_t newHash;
        Record oldBytes; // where the journal holds them
        std::uint64_t sequence;
        std::int64_t replacements;
    };

    int start()
    {
        if (const int err = m_store.startRun(m_journal, m_stash))
            return err;
        if (const int err = m_journal.append(RecordType::RunStart,
                                             encodeRunStart(m_request.keepUndo, m_request.texts)))
            return err;
        m_afterStart = m_journal.end();
        return m_journal.sync();
    }

    bool stopRequested() const
    {
        return SignalGuard::stopRequested() || (m_request.cancel && m_request.cancel->cancelled());
    }

    void fail(const std::string &path, FileStep step, Cause cause, int error,
              std::int64_t replacements)
    {
        m_outcome.replacements -= replacements;
        m_outcome.failures.push_back({path, step, cause, error});
    }

    FileEntry newEntry(ChangeKind kind, const std::string &path, const Identity &id,
                       std::int64_t start)
    {
        FileEntry entry;
        entry.sequence = ++m_sequence;
        entry.kind = kind;
        entry.path = path;
        entry.before = id;
        entry.start = start;
        return entry;
    }

    void leave(std::uint64_t sequence)
    {
        (void)m_journal.append(RecordType::FileLeft, encodeSequence(sequence));
    }

    void process(const std::string &path)
    {
        if (path.find('\0') != std::string::npos) {
            fail(path, FileStep::Read, Cause::InvalidPath, 0, 0);
            return;
        }
        int err = 0;
        Identity id;
        Descriptor file = openForReading(path, id, err);
        if (!file.valid()) {
            fail(path, FileStep::Read, err == kNotRegular ? Cause::NotRegularFile : Cause::System,
                 err == kNotRegular ? 0 : err, 0);
            return;
        }
        m_observer.status(Phase::Loading, m_outcome.replacements);
        // A file waiting in the batch is read as the run will leave it.
        if (m_batchFiles.count({id.device, id.inode}) != 0) {
            flushBatch();
            const std::optional<Identity> now = identityOfFd(file.get(), err);
            if (!now) {
                fail(path, FileStep::Read, Cause::System, err, 0);
                return;
            }
            id = *now;
        }
        if (id.size <= kWholeFile)
            processWhole(path, file, id);
        else
            processLarge(path, file, id);
    }

    void processWhole(const std::string &path, Descriptor &file, const Identity &id)
    {
        m_text.resize(static_cast<std::size_t>(id.size));
        int err = 0;
        if (!readAt(file.get(), m_text.data(), m_text.size(), 0, err)) {
            fail(path, FileStep::Read, err ? Cause::System : Cause::ChangedDuringRun, err, 0);
            return;
        }
        const std::optional<Identity> after = identityOfFd(file.get(), err);
        if (!after || !sameState(*after, id)) {
            fail(path, FileStep::Read, after ? Cause::ChangedDuringRun : Cause::System, err, 0);
            return;
        }
        m_observer.status(Phase::Scanning, m_outcome.replacements);
        const std::string_view text = m_text;
        ReplacingScanner scanner(fileTexts(m_request.texts, firstLineBreak(text)));
        const std::size_t first = scanner.firstIn(text);
        if (first == Finder::npos) {
            m_observer.status(Phase::Saving, m_outcome.replacements);
            return;
        }
        if (!fitsInMemory(text, first, scanner.texts())) {
            processLarge(path, file, id, true);
            return;
        }
        std::string tail;
        tail.reserve(text.size() - first);
        TextBuilder builder(tail);
        ReportingOutput out(builder, m_observer, m_outcome.replacements);
        scanner.scan(text.substr(first), true, out);
        m_observer.status(Phase::Saving, m_outcome.replacements);
        reachStep(RunStep::FileRead, path);
        queue(path, id, static_cast<std::int64_t>(first), text.substr(first), std::move(tail),
              scanner.replacements());
    }

    // Whether the new content of a whole-read file stays small enough to hold in memory.
    static bool fitsInMemory(std::string_view text, std::size_t first, const FileTexts &texts)
    {
        if (texts.replace.size() <= texts.find.size())
            return true;
        Finder counter(texts.find);
        std::uint64_t count = 0;
        for (std::size_t at = counter.find(text, first); at != Finder::npos;
             at = counter.find(text, at + texts.find.size()))
            ++count;
        return text.size() + count * (texts.replace.size() - texts.find.size()) <= kMostWholeOutput;
    }

    void queue(const std::string &path, const Identity &id, std::int64_t start,
               std::string_view oldTail, std::string newTail, std::int64_t replacements)
    {
        FileEntry entry = newEntry(ChangeKind::InPlace, path, id, start);
        entry.newSize = start + static_cast<std::int64_t>(newTail.size());
        entry.newHash = ContentHash::of(newTail);
        int err = m_journal.append(RecordType::FileBegin, encode(entry), oldTail);
        if (err == ENOSPC && !m_request.keepUndo && !m_batch.empty()) {
            flushBatch(); // without undo the journal only needs to hold one batch
            err = m_journal.append(RecordType::FileBegin, encode(entry), oldTail);
        }
        if (err) {
            fail(path, FileStep::KeepUndo, Cause::System, err, replacements);
            return;
        }
        Record oldBytes{RecordType::FileBegin, std::string(), m_journal.lastDataOffset(),
                        oldTail.size(), m_journal.lastDataHash()};
        m_batchBytes += newTail.size() + oldTail.size();
        m_batchFiles.insert({id.device, id.inode});
        m_batch.push_back({path, id, start, std::move(newTail), entry.newHash, oldBytes,
                           entry.sequence, replacements});
        if (m_batch.size() >= kMostBatchFiles || m_batchBytes >= kMostBatchBytes)
            flushBatch();
    }

    void flushBatch()
    {
        if (m_batch.empty())
            return;
        std::vector<Pending> batch;
        batch.swap(m_batch);
        m_batchBytes = 0;
        m_batchFiles.clear();
        if (const int err = m_journal.sync()) {
            for (const Pending &p : batch)
                fail(p.path, FileStep::KeepUndo, Cause::System, err, p.replacements);
            return;
        }
        reachStep(RunStep::JournalSynced, batch.front().path);
        for (const Pending &p : batch)
            writeInPlace(p);
        settleWithoutUndo();
    }

    // Writes a batch file's new content over its old one, once sure it is still the file
    // that was read: the same inode, size and times, and the same bytes.
    void writeInPlace(const Pending &p)
    {
        int err = 0;
        Descriptor file(::open(p.path.c_str(), O_RDWR | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
        if (!file.valid()) {
            fail(p.path, FileStep::Write, Cause::System, errno, p.replacements);
            leave(p.sequence);
            return;
        }
        const std::optional<Identity> now = identityOfFd(file.get(), err);
        if (!now || !sameState(*now, p.before) ||
            !holds(file.get(), p.start, p.before.size, p.oldBytes.dataHash)) {
            fail(p.path, FileStep::Write, now ? Cause::ChangedDuringRun : Cause::System, err,
                 p.replacements);
            leave(p.sequence);
            return;
        }
        const auto newSize = p.start + static_cast<std::int64_t>(p.newTail.size());
        err = sys::writeAll(file.get(), p.newTail.data(), p.newTail.size(), p.start);
        if (!err && newSize < p.before.size && sys::calls().ftruncate(file.get(), newSize) != 0)
            err = errno;
        if (err) {
            undoFailedWrite(file.get(), p.path, p.oldBytes, p.before, p.start, p.sequence, err,
                            p.replacements);
            return;
        }
        keepModeOf(file.get(), p.path, p.before);
        finishChange(p.path, std::move(file), p.sequence, newSize, p.newHash);
    }

    void keepModeOf(int file, const std::string &path, const Identity &before)
    {
        if (!keepMode(file, before.mode))
            m_outcome.notKept.push_back({path, FileStep::Write, Cause::SetIdBitsDropped, 0});
    }

    // A write that failed part way: put the old bytes back at once, from the journal.
    void undoFailedWrite(int file, const std::string &path, const Record &oldBytes,
                         const Identity &before, std::int64_t start, std::uint64_t sequence,
                         int error, std::int64_t replacements)
    {
        FileEntry entry;
        entry.before = before;
        entry.start = start;
        // A write that failed before changing anything needs nothing put back.
        if (restoreInPlace(file, m_journal.fd(), oldBytes, entry) == 0 ||
            holds(file, start, before.size, oldBytes.dataHash)) {
            fail(path, FileStep::Write, Cause::System, error, replacements);
            leave(sequence);
            return;
        }
        DoneEntry torn;
        torn.sequence = sequence;
        torn.torn = true;
        (void)m_journal.append(RecordType::FileDone, encode(torn));
        (void)m_journal.sync();
        fail(path, FileStep::Write, Cause::LeftIncomplete, error, replacements);
    }

    void finishChange(const std::string &path, Descriptor file, std::uint64_t sequence,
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
        (void)m_journal.append(RecordType::FileDone, encode(done));
        ++m_outcome.filesChanged;
        reachStep(RunStep::FileWritten, path);
    }

    void processLarge(const std::string &path, Descriptor &file, const Identity &id,
                      bool scanning = false)
    {
        if (!scanning)
            m_observer.status(Phase::Scanning, m_outcome.replacements);
        LineBreak lineBreak = LineBreak::CrLf;
        StreamResult read = StreamResult::Done;
        if (marksLineBreaks(m_request.texts))
            read = firstLineBreakOf(file.get(), id.size, lineBreak, m_window);
        ReplacingScanner scanner(fileTexts(m_request.texts, lineBreak));
        std::int64_t first = -1;
        if (read == StreamResult::Done)
            read = findFirst(file.get(), id.size, scanner, m_window, first);
        if (!(read == StreamResult::Done)) {
            failed(path, read, 0, 0);
            return;
        }
        if (first < 0) {
            m_observer.status(Phase::Saving, m_outcome.replacements);
            return;
        }
        flushBatch();
        const uid_t user = ::geteuid();
        const bool newFile = id.links == 1 && (user == 0 || id.owner == user) &&
                             (!m_request.keepUndo || id.device == m_store.device());
        if (!newFile || !replaceByNewFile(path, file, id, first, scanner))
            changeInPlace(path, file, id, first, scanner);
        settleWithoutUndo();
    }

    // Reports a file whose change did not happen; the journal notes it was left alone.
    void failed(const std::string &path, const StreamResult &result, std::int64_t made,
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

    static bool stillSame(int folder, const std::string &name, const Identity &id)
    {
        struct stat info {};
        return ::fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
               sameState(identityOf(info), id);
    }

    static StreamResult unchanged(int fd, const Identity &id)
    {
        int err = 0;
        const std::optional<Identity> now = identityOfFd(fd, err);
        if (!now)
            return {StreamResult::ReadFailed, err};
        return sameState(*now, id) ? StreamResult::Done : StreamResult::Changed;
    }

    // Writes the new content to a new file beside the old one and renames it over the old
    // one, which stays in the undo folder under a second name. false: this file cannot be
    // changed that way and nothing was done; write it in place instead.
    bool replaceByNewFile(const std::string &path, Descriptor &source, const Identity &id,
                          std::int64_t first, ReplacingScanner &scanner)
    {
        int err = 0;
        std::optional<Located> where = locate(path, err);
        if (!where || !stillSame(where->folder.get(), where->name, id))
            return false;
        FileEntry entry = newEntry(ChangeKind::NewFile, path, id, first);
        entry.temporary = temporaryName();
        entry.stashed = m_request.keepUndo;
        // The journal names the new file before it exists, so a crash cannot hide it.
        if (m_journal.append(RecordType::FileBegin, encode(entry)) != 0 || m_journal.sync() != 0)
            return false;
        const int folder = where->folder.get();
        const std::string &name = where->name;
        Descriptor target = createTemporary(folder, entry.temporary, err);
        if (!target.valid()) {
            leave(entry.sequence);
            return false;
        }
        auto drop = [&] { ::unlinkat(folder, entry.temporary.c_str(), 0); };
        if (!copyIdentity(source.get(), id, target.get())) {
            drop();
            leave(entry.sequence);
            return false;
        }
        const std::int64_t before = m_outcome.replacements;
        // No hash: undo checks a new file by working its content out again from the old one.
        ChunkWriter writer(target.get(), first, true, false);
        StreamResult result = copyStart(source.get(), target.get(), first, m_window);
        if (result == StreamResult::Done) {
            ReportingOutput out(writer, m_observer, m_outcome.replacements);
            result = streamPass(source.get(), first, id.size, scanner, out, m_window,
                                [this] { return stopRequested(); });
        }
        if (result == StreamResult::Done)
            result = writer.finish();
        if (result == StreamResult::Done)
            result = unchanged(source.get(), id);
        // Writing may have dropped the set-id bits the new file was given.
        if (result == StreamResult::Done && ::fchmod(target.get(), id.mode & 07777) != 0)
            result = {StreamResult::WriteFailed, errno};
        if (result == StreamResult::Done && sys::calls().fdatasync(target.get()) != 0)
            result = {StreamResult::WriteFailed, errno};
        const std::int64_t made = m_outcome.replacements - before;
        if (!(result == StreamResult::Done)) {
            drop();
            failed(path, result, made, entry.sequence);
            return true;
        }
        m_observer.status(Phase::Saving, m_outcome.replacements);
        reachStep(RunStep::TemporaryWritten, path);
        if (!stillSame(folder, name, id)) {
            drop();
            failed(path, StreamResult::Changed, made, entry.sequence);
            return true;
        }
        const std::string stashName = UndoStore::stashName(entry.sequence);
        if (m_request.keepUndo &&
            sys::calls().linkat(folder, name.c_str(), m_stash.get(), stashName.c_str(), 0) != 0) {
            err = errno;
            drop();
            leave(entry.sequence);
            fail(path, FileStep::KeepUndo, Cause::System, err, made);
            return true;
        }
        if (sys::calls().renameat(folder, entry.temporary.c_str(), folder, name.c_str()) != 0) {
            err = errno;
            drop();
            if (m_request.keepUndo)
                ::unlinkat(m_stash.get(), stashName.c_str(), 0);
            failed(path, {StreamResult::WriteFailed, err}, made, entry.sequence);
            return true;
        }
        finishChange(path, std::move(target), entry.sequence, first + writer.written(),
                     writer.hash());
        return true;
    }

    // Keeps the old bytes from first on in the journal, then writes the new ones over them,
    // reading the old ones back from the journal.
    void changeInPlace(const std::string &path, Descriptor &source, const Identity &id,
                       std::int64_t first, ReplacingScanner &scanner)
    {
        const FileEntry entry = newEntry(ChangeKind::InPlace, path, id, first);
        const auto oldSize = static_cast<std::uint64_t>(id.size - first);
        if (const int err = m_journal.begin(RecordType::FileBegin, encode(entry), oldSize)) {
            fail(path, FileStep::KeepUndo, Cause::System, err, 0);
            return;
        }
        StreamResult result = copyToJournal(source.get(), first, id.size, m_journal, m_window,
                                            [this] { return stopRequested(); });
        if (result == StreamResult::Done)
            result = unchanged(source.get(), id);
        if (!(result == StreamResult::Done)) {
            m_journal.abandon();
            if (result == StreamResult::WriteFailed)
                fail(path, FileStep::KeepUndo, Cause::System, result.error, 0);
            else
                failed(path, result, 0, 0);
            return;
        }
        int err = m_journal.finish();
        if (!err)
            err = m_journal.sync();
        if (err) {
            fail(path, FileStep::KeepUndo, Cause::System, err, 0);
            return;
        }
        const Record oldBytes{RecordType::FileBegin, std::string(), m_journal.lastDataOffset(),
                              oldSize, m_journal.lastDataHash()};
        reachStep(RunStep::JournalSynced, path);
        Descriptor file(::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
        if (!file.valid()) {
            failed(path, {StreamResult::WriteFailed, errno}, 0, entry.sequence);
            return;
        }
        if (result = unchanged(file.get(), id); !(result == StreamResult::Done)) {
            failed(path, result, 0, entry.sequence);
            return;
        }
        // From here on the file is changing: it is finished even when a stop is asked for.
        ChunkWriter writer(file.get(), first, false, true);
        ReportingOutput out(writer, m_observer, m_outcome.replacements);
        const std::int64_t before = m_outcome.replacements;
        result = streamPass(m_journal.fd(), oldBytes.dataOffset,
                            oldBytes.dataOffset + static_cast<off_t>(oldSize), scanner, out,
                            m_window, StopAsked());
        const std::int64_t made = m_outcome.replacements - before;
        if (result == StreamResult::Done)
            result = writer.finish();
        const std::int64_t newSize = first + writer.written();
        if (result == StreamResult::Done && newSize < id.size &&
            sys::calls().ftruncate(file.get(), newSize) != 0)
            result = {StreamResult::WriteFailed, errno};
        m_observer.status(Phase::Saving, m_outcome.replacements);
        if (!(result == StreamResult::Done)) {
            undoFailedWrite(file.get(), path, oldBytes, id, first, entry.sequence,
                            result.error ? result.error : EIO, made);
            return;
        }
        keepModeOf(file.get(), path, id);
        finishChange(path, std::move(file), entry.sequence, newSize, writer.hash());
    }

    void keepFileSystem(dev_t device, Descriptor file, const std::string &path)
    {
        for (const FileSystem &fs : m_fileSystems) {
            if (fs.device == device)
                return;
        }
        m_fileSystems.push_back({device, std::move(file), path});
    }

    // Everything the run wrote reaches the disk before the run says it is done.
    void syncFileSystems()
    {
        for (const FileSystem &fs : m_fileSystems) {
            if (sys::calls().syncfs(fs.file.get()) != 0)
                fail(fs.firstPath, FileStep::Write, Cause::System, errno, 0);
        }
    }

    // Without undo the journal keeps old bytes only until the new ones are on the disk.
    void settleWithoutUndo()
    {
        if (m_request.keepUndo || m_journal.end() == m_afterStart)
            return;
        syncFileSystems();
        m_fileSystems.clear();
        (void)m_journal.truncateTo(m_afterStart);
    }

    struct FileSystem {
        dev_t device;
        Descriptor file;
        std::string firstPath;
    };

    const RunRequest &m_request;
    RunObserver &m_observer;
    UndoStore &m_store;
    RunOutcome m_outcome;
    JournalWriter m_journal;
    Descriptor m_stash;
    off_t m_afterStart = 0;
    std::uint64_t m_sequence = 0;
    std::string m_text;   // a whole file's bytes, used again for the next
    std::string m_window; // the window of a large file, likewise
    std::vector<Pending> m_batch;
    std::size_t m_batchBytes = 0;
    std::set<std::pair<dev_t, ino_t>> m_batchFiles;
    std::vector<FileSystem> m_fileSystems;
};

RunOutcome prepareAndRun(const RunRequest &request, RunObserver &observer)
{
    RunOutcome outcome;
    UndoStore store;
    int err = 0;
    switch (store.open(request.undoFolder, err)) {
    case UndoStore::Status::Busy:
        outcome.kind = RunOutcome::Kind::UndoBusy;
        return outcome;
    case UndoStore::Status::Unavailable:
        outcome.kind = RunOutcome::Kind::UndoUnavailable;
        outcome.undoFolder = request.undoFolder;
        outcome.undoError = err;
        return outcome;
    case UndoStore::Status::Ready:
        break;
    }
    std::optional<RecoveryReport> recovered = recoverWithStore(store);
    if (request.keepUndo) {
        const std::uint64_t needed = undoRoomNeeded(request.paths, store.device());
        const std::optional<std::uint64_t> room = store.freeBytes();
        if (room && *room < needed) {
            outcome.kind = RunOutcome::Kind::NoUndoRoom;
            outcome.undoBytesNeeded = needed;
            outcome.undoBytesFree = *room;
            outcome.recovered = std::move(recovered);
            return outcome;
        }
    }
    outcome = Run(request, observer, store).execute();
    outcome.recovered = std::move(recovered);
    return outcome;
}

} // namespace

RunOutcome runReplacement(const RunRequest &request, RunObserver &observer)
{
    const SignalGuard guard;
    RunOutcome outcome;
    if (!namesAnyFile(request.paths))
        outcome.kind = RunOutcome::Kind::NoFiles;
    else if (request.texts.find.empty())
        outcome.kind = RunOutcome::Kind::EmptySearch;
    else
        outcome = prepareAndRun(request, observer);
    endRun(observer, outcome, request.paths.size());
    return outcome;
}

} // namespace qvext
