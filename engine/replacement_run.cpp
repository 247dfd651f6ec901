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
#include <unordered_map>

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

// The journal keeps absolute paths: undo and recovery may run from another working folder.
std::string absolute(const std::string &path, const std::string &workingFolder)
{
    if (path.empty() || path[0] == '/' || workingFolder.empty())
        return path;
    return workingFolder + "/" + path;
}

std::string workingFolder()
{
    std::string folder(4096, '\0');
    while (::getcwd(folder.data(), folder.size()) == nullptr) {
        if (errno != ERANGE)
            return {};
        folder.resize(folder.size() * 2);
    }
    folder.resize(folder.find('\0'));
    return folder;
}

bool mayTakeItsPlace(const Identity &id)
{
    const uid_t user = ::geteuid();
    return id.links == 1 && (user == 0 || id.owner == user);
}

// How much room the undo data may need: the old bytes of every listed file. A file written
// over in place keeps them in the journal; a large file that a new file replaces keeps its old
// blocks under a second name in the undo folder, on the same disk, while its new self takes as
// much room again.
std::uint64_t undoRoomNeeded(const std::vector<std::string> &paths)
{
    std::set<std::pair<dev_t, ino_t>> seen;
    std::uint64_t needed = kUndoSlack;
    for (const std::string &path : paths) {
        struct stat info {};
        if (path.empty() || ::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode) ||
            !seen.insert({info.st_dev, info.st_ino}).second)
            continue;
        needed += kUndoPerFile + static_cast<std::uint64_t>(info.st_size);
    }
    return needed;
}

class Run {
public:
    // store: none when the undo folder cannot be used (error: why), which only a run
    // without undo goes on without.
    Run(const RunRequest &request, RunObserver &observer, UndoStore *store, int error = 0)
        : m_request(request)
        , m_observer(observer)
        , m_store(store)
        , m_journalError(error)
    {
    }

    // start: the RunStart record, made before the last run's undo data is set aside.
    RunOutcome execute(const std::string &start)
    {
        if (const int err = begin(start)) {
            m_journalError = err;
            if (m_request.keepUndo) {
                m_outcome.kind = RunOutcome::Kind::UndoUnavailable;
                m_outcome.undoFolder = m_request.undoFolder;
                m_outcome.undoError = err;
                return m_outcome;
            }
            m_journal = JournalWriter(); // without undo, a run goes on without a journal
        }
        const std::string folder = workingFolder();
        const std::size_t count = m_request.paths.size();
        for (std::size_t i = 0; i < count; ++i) {
            if (stopRequested()) {
                m_outcome.cancelled = true;
                break;
            }
            m_observer.progress(i + 1, count);
            const std::string &listed = m_request.paths[i];
            if (listed.empty())
                continue;
            ++m_outcome.filesTried;
            const std::string path = absolute(listed, folder);
            m_listedAs[path] = listed;
            try {
                process(path);
            } catch (const std::bad_alloc &) {
                fail(path, FileStep::Read, Cause::System, ENOMEM, 0);
            }
        }
        flushBatch();
        syncFileSystems();
        if (journaled()) {
            (void)m_journal.append(RecordType::RunEnd, std::string());
            (void)m_journal.sync();
        }
        m_outcome.undoKept = m_request.keepUndo && m_outcome.filesChanged > 0;
        return m_outcome;
    }

private:
    struct Pending {
        FileEntry entry;
        std::string newTail;
        Record oldBytes; // where the journal holds them
        std::int64_t replacements;
    };

    int begin(const std::string &start)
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

    bool journaled() const { return m_journal.valid(); }

    bool stopRequested() const
    {
        return SignalGuard::stopRequested() || (m_request.cancel && m_request.cancel->cancelled());
    }

    // Reports a large file's progress as it is read: offsets from..to of what is read stand
    // for start..end of the file's size.
    Reached reportReading(std::int64_t from, std::int64_t to, std::int64_t start, std::int64_t end,
                          std::int64_t size)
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

    // Failures name a file as the list does.
    const std::string &listedName(const std::string &path) const
    {
        const auto listed = m_listedAs.find(path);
        return listed == m_listedAs.end() ? path : listed->second;
    }

    void fail(const std::string &path, FileStep step, Cause cause, int error,
              std::int64_t replacements)
    {
        m_outcome.replacements -= replacements;
        m_outcome.failures.push_back({listedName(path), step, cause, error});
    }

    FileEntry newEntry(ChangeKind kind, const std::string &path, const Identity &id,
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

    void leave(std::uint64_t sequence)
    {
        if (journaled())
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
        const LineBreak lineBreak = firstLineBreak(text);
        ReplacingScanner scanner(fileTexts(m_request.texts, lineBreak));
        const std::size_t first = scanner.firstIn(text);
        if (first == Finder::npos) {
            m_observer.status(Phase::Saving, m_outcome.replacements);
            return;
        }
        // Without a journal a file can only change by a new file taking its place.
        if (!journaled() || !fitsInMemory(text, first, scanner.texts())) {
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
        FileEntry entry =
            newEntry(ChangeKind::InPlace, path, id, static_cast<std::int64_t>(first), lineBreak);
        entry.prefixHash = ContentHash::of(text.substr(0, first));
        entry.newSize = entry.start + static_cast<std::int64_t>(tail.size());
        entry.newHash = ContentHash::of(tail);
        queue(std::move(entry), text.substr(first), std::move(tail), scanner.replacements());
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

    void queue(FileEntry entry, std::string_view oldTail, std::string newTail,
               std::int64_t replacements)
    {
        int err = m_journal.append(RecordType::FileBegin, encode(entry), oldTail);
        if ((err == ENOSPC || err == EDQUOT) && !m_request.keepUndo && !m_batch.empty()) {
            flushBatch(); // without undo the journal only needs to hold one batch
            err = m_journal.append(RecordType::FileBegin, encode(entry), oldTail);
        }
        if (err) {
            fail(entry.path, FileStep::KeepUndo, Cause::System, err, replacements);
            return;
        }
        const Record oldBytes{RecordType::FileBegin, std::string(), m_journal.lastDataOffset(),
                              oldTail.size(), m_journal.lastDataHash()};
        m_batchBytes += newTail.size() + oldTail.size();
        m_batchFiles.insert({entry.before.device, entry.before.inode});
        m_batch.push_back({std::move(entry), std::move(newTail), oldBytes, replacements});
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
                fail(p.entry.path, FileStep::KeepUndo, Cause::System, err, p.replacements);
            return;
        }
        reachStep(RunStep::JournalSynced, batch.front().entry.path);
        for (const Pending &p : batch)
            writeInPlace(p);
        settleWithoutUndo();
    }

    // Writes a batch file's new content over its old one, once sure it is still the file
    // that was read: the same inode, size and times, and the same bytes.
    void writeInPlace(const Pending &p)
    {
        const FileEntry &e = p.entry;
        int err = 0;
        Descriptor file(::open(e.path.c_str(), O_RDWR | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
        if (!file.valid()) {
            fail(e.path, FileStep::Write, Cause::System, errno, p.replacements);
            leave(e.sequence);
            return;
        }
        const std::optional<Identity> now = identityOfFd(file.get(), err);
        if (!now || !sameState(*now, e.before) ||
            !holds(file.get(), e, e.before.size, p.oldBytes.dataHash)) {
            fail(e.path, FileStep::Write, now ? Cause::ChangedDuringRun : Cause::System, err,
                 p.replacements);
            leave(e.sequence);
            return;
        }
        err = sys::writeAll(file.get(), p.newTail.data(), p.newTail.size(), e.start);
        reachStep(RunStep::WindowWritten, e.path);
        if (!err && !finishInPlace(file.get(), e, p.oldBytes, std::max(e.before.size, e.newSize),
                                   p.replacements))
            return;
        if (!err && e.newSize < e.before.size && sys::calls().ftruncate(file.get(), e.newSize) != 0)
            err = errno;
        if (err) {
            undoFailedWrite(file.get(), e, p.oldBytes, err, p.replacements);
            return;
        }
        keepModeOf(file.get(), e.path, e.before);
        finishChange(e.path, std::move(file), e.sequence, e.newSize, e.newHash);
    }

    // After the new bytes are written, before the file is cut to its new size: a file whose
    // size another program changed meanwhile (expected: its size if nobody else wrote it)
    // gets its old bytes back under what that program added, or as far as it cut the file,
    // and is reported. false when that happened.
    bool finishInPlace(int file, const FileEntry &e, const Record &oldBytes, std::int64_t expected,
                       std::int64_t made)
    {
        int err = 0;
        const std::optional<Identity> now = identityOfFd(file, err);
        if (!now || now->size == expected)
            return true;
        const std::int64_t size = now->size;
        int result = 0;
        if (size > expected) { // appended to: its addition follows the old bytes again
            const std::int64_t added = size - expected;
            result = restoreOldBytes(file, m_journal.fd(), oldBytes, e.start, e.before.size);
            if (result == 0 && expected != e.before.size)
                result = moveBytes(file, expected, e.before.size, added);
            if (result == 0 && sys::calls().ftruncate(file, e.before.size + added) != 0)
                result = errno;
        } else { // cut short: the old bytes as far as it reaches
            result = restoreOldBytes(file, m_journal.fd(), oldBytes, e.start, size);
        }
        if (result != 0) {
            markTorn(e.sequence);
            fail(e.path, FileStep::Write, Cause::LeftIncomplete, result < 0 ? EIO : result, made);
            return false;
        }
        fail(e.path, FileStep::Write, Cause::ChangedDuringRun, 0, made);
        leave(e.sequence);
        return false;
    }

    // Copies length bytes of file from `from` to `to` (to < from), in windows.
    int moveBytes(int file, std::int64_t from, std::int64_t to, std::int64_t length)
    {
        m_window.resize(4u << 20);
        for (std::int64_t done = 0; done < length;) {
            const auto n = static_cast<std::size_t>(
                std::min<std::int64_t>(length - done, static_cast<std::int64_t>(m_window.size())));
            int err = 0;
            if (!readAt(file, m_window.data(), n, from + done, err))
                return err ? err : EIO;
            if (const int werr = sys::writeAll(file, m_window.data(), n, to + done))
                return werr;
            done += static_cast<std::int64_t>(n);
        }
        return 0;
    }

    void keepModeOf(int file, const std::string &path, const Identity &before)
    {
        if (!keepMode(file, before.mode))
            m_outcome.notKept.push_back(
                {listedName(path), FileStep::Write, Cause::SetIdBitsDropped, 0});
    }

    void markTorn(std::uint64_t sequence)
    {
        DoneEntry torn;
        torn.sequence = sequence;
        torn.torn = true;
        (void)m_journal.append(RecordType::FileDone, encode(torn));
        (void)m_journal.sync();
    }

    // A write that failed part way: put the old bytes back at once, from the journal.
    void undoFailedWrite(int file, const FileEntry &e, const Record &oldBytes, int error,
                         std::int64_t replacements)
    {
        // A write that failed before changing anything needs nothing put back.
        if (restoreInPlace(file, m_journal.fd(), oldBytes, e) == 0 ||
            holds(file, e, e.before.size, oldBytes.dataHash)) {
            fail(e.path, FileStep::Write, Cause::System, error, replacements);
            leave(e.sequence);
            return;
        }
        markTorn(e.sequence);
        fail(e.path, FileStep::Write, Cause::LeftIncomplete, error, replacements);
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
        if (journaled())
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
            read = findFirst(
                file.get(), id.size, scanner, m_window, first, [this] { return stopRequested(); },
                reportReading(0, id.size, 0, id.size, id.size));
        if (!(read == StreamResult::Done)) {
            failed(path, read, 0, 0);
            return;
        }
        if (first < 0) {
            m_observer.status(Phase::Saving, m_outcome.replacements);
            return;
        }
        flushBatch();
        const bool newFile = mayTakeItsPlace(id) &&
                             (!m_request.keepUndo || (m_store && id.device == m_store->device()));
        Attempt attempt = Attempt::FallBack;
        Identity current = id; // the undo folder's second name changes the file's times
        if (newFile)
            attempt = replaceByNewFile(path, file, current, first, lineBreak, scanner);
        if (attempt == Attempt::FallBack) {
            if (journaled())
                changeInPlace(path, file, current, first, lineBreak, scanner);
            else // nowhere to keep its old bytes while it is written over
                fail(path, FileStep::KeepUndo, Cause::System, m_journalError, 0);
        }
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

    enum class Attempt {
        Done,     // changed, or reported
        FallBack, // nothing was done: write it in place instead
    };

    // Writes the new content to a new file beside the old one and renames it over the old
    // one, which stays in the undo folder under a second name, made first: where that cannot
    // be, or the new file finds no room, the file is written in place instead.
    // id: the file as read; follows the changes of its times that the run itself makes.
    Attempt replaceByNewFile(const std::string &path, Descriptor &source, Identity &id,
                             std::int64_t first, LineBreak lineBreak, ReplacingScanner &scanner)
    {
        int err = 0;
        std::optional<Located> where = locate(path, err);
        if (!where || !stillSame(where->folder.get(), where->name, id))
            return Attempt::FallBack;
        FileEntry entry = newEntry(ChangeKind::NewFile, path, id, first, lineBreak);
        entry.temporary = temporaryName();
        entry.stashed = m_request.keepUndo && journaled();
        // The journal names the new file before it exists, so a crash cannot hide it.
        if (journaled() &&
            (m_journal.append(RecordType::FileBegin, encode(entry)) != 0 || m_journal.sync() != 0))
            return Attempt::FallBack;
        const int folder = where->folder.get();
        const std::string &name = where->name;
        const std::string stashName = UndoStore::stashName(entry.sequence);
        // First the new file: whether the folder takes one decides the way.
        Descriptor target = createTemporary(folder, entry.temporary, err);
        if (!target.valid() || !copyIdentity(source.get(), id, target.get())) {
            if (target.valid())
                ::unlinkat(folder, entry.temporary.c_str(), 0);
            leave(entry.sequence);
            return Attempt::FallBack;
        }
        if (entry.stashed && !keepOldFile(folder, name, stashName, source.get(), id)) {
            ::unlinkat(folder, entry.temporary.c_str(), 0);
            leave(entry.sequence);
            return Attempt::FallBack;
        }
        auto drop = [&] {
            ::unlinkat(folder, entry.temporary.c_str(), 0);
            if (entry.stashed) {
                ::unlinkat(m_stash.get(), stashName.c_str(), 0);
                followOwnChange(source.get(), id);
            }
        };
        const std::int64_t before = m_outcome.replacements;
        // No hash: undo checks a new file by working its content out again from the old one.
        ChunkWriter writer(target.get(), first, true, false);
        StreamResult result = copyStart(source.get(), target.get(), first, m_window);
        if (result == StreamResult::Done) {
            ReportingOutput out(writer, m_observer, m_outcome.replacements);
            result = streamPass(
                source.get(), first, id.size, scanner, out, m_window,
                [this] { return stopRequested(); }, reportReading(0, id.size, 0, id.size, id.size));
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
            const bool noRoom = result == StreamResult::WriteFailed &&
                                (result.error == ENOSPC || result.error == EDQUOT);
            if (noRoom && journaled()) { // in place it needs no second copy on this disk
                m_outcome.replacements -= made;
                leave(entry.sequence);
                return Attempt::FallBack;
            }
            failed(path, result, made, entry.sequence);
            return Attempt::Done;
        }
        m_observer.status(Phase::Saving, m_outcome.replacements);
        reachStep(RunStep::TemporaryWritten, path);
        if (!stillSame(folder, name, id)) {
            drop();
            failed(path, StreamResult::Changed, made, entry.sequence);
            return Attempt::Done;
        }
        if (sys::calls().renameat(folder, entry.temporary.c_str(), folder, name.c_str()) != 0) {
            err = errno;
            drop();
            failed(path, {StreamResult::WriteFailed, err}, made, entry.sequence);
            return Attempt::Done;
        }
        finishChange(path, std::move(target), entry.sequence, first + writer.written(), 0);
        return Attempt::Done;
    }

    // The file's times after a change of the run's own (a second name made or dropped), if
    // nothing else changed it.
    static void followOwnChange(int source, Identity &id)
    {
        int err = 0;
        const std::optional<Identity> now = identityOfFd(source, err);
        if (now && now->size == id.size && now->modifiedSec == id.modifiedSec &&
            now->modifiedNsec == id.modifiedNsec)
            id = *now;
    }

    // A second name for the old file in the undo folder, which keeps it when the new one
    // takes its place. false when there can be none (another file system, a bind mount).
    // The second name changes the file's change time: id follows, for the later checks.
    bool keepOldFile(int folder, const std::string &name, const std::string &stashName, int source,
                     Identity &id)
    {
        if (sys::calls().linkat(folder, name.c_str(), m_stash.get(), stashName.c_str(), 0) != 0)
            return false;
        struct stat kept {};
        int err = 0;
        const std::optional<Identity> linked = identityOfFd(source, err);
        if (::fstatat(m_stash.get(), stashName.c_str(), &kept, AT_SYMLINK_NOFOLLOW) == 0 &&
            kept.st_ino == id.inode && kept.st_dev == id.device && linked &&
            linked->size == id.size && linked->modifiedSec == id.modifiedSec &&
            linked->modifiedNsec == id.modifiedNsec) {
            id = *linked;
            return true;
        }
        ::unlinkat(m_stash.get(), stashName.c_str(), 0); // another file took the name meanwhile
        return false;
    }

    // Keeps the old bytes from first on in the journal, then writes the new ones over them,
    // reading the old ones back from the journal.
    void changeInPlace(const std::string &path, Descriptor &source, const Identity &id,
                       std::int64_t first, LineBreak lineBreak, ReplacingScanner &scanner)
    {
        FileEntry entry = newEntry(ChangeKind::InPlace, path, id, first, lineBreak);
        int err = 0;
        const std::optional<std::uint64_t> prefix = hashFrom(source.get(), 0, first, err);
        if (!prefix) {
            fail(path, FileStep::Read, err ? Cause::System : Cause::ChangedDuringRun, err, 0);
            return;
        }
        entry.prefixHash = *prefix;
        const auto oldSize = static_cast<std::uint64_t>(id.size - first);
        if (const int failedToBegin =
                m_journal.begin(RecordType::FileBegin, encode(entry), oldSize)) {
            fail(path, FileStep::KeepUndo, Cause::System, failedToBegin, 0);
            return;
        }
        // The old bytes are read twice, into the journal and back from it: each counts half.
        const std::int64_t half = first + (id.size - first) / 2;
        StreamResult result = copyToJournal(
            source.get(), first, id.size, m_journal, m_window, [this] { return stopRequested(); },
            reportReading(first, id.size, first, half, id.size));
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
        err = m_journal.finish();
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
        ChunkWriter writer(file.get(), first, false, true, id.size);
        ReportingOutput out(writer, m_observer, m_outcome.replacements);
        const std::int64_t before = m_outcome.replacements;
        result = streamPass(
            m_journal.fd(), oldBytes.dataOffset, oldBytes.dataOffset + static_cast<off_t>(oldSize),
            scanner, out, m_window, StopAsked(),
            reportReading(oldBytes.dataOffset, oldBytes.dataOffset + static_cast<off_t>(oldSize),
                          half, id.size, id.size));
        const std::int64_t made = m_outcome.replacements - before;
        if (result == StreamResult::Done)
            result = writer.finish();
        const std::int64_t newSize = first + writer.written();
        if ((result == StreamResult::Done || result == StreamResult::Changed) &&
            !finishInPlace(file.get(), entry, oldBytes, writer.expectedSize(), made))
            return;
        if (result == StreamResult::Done && newSize < id.size &&
            sys::calls().ftruncate(file.get(), newSize) != 0)
            result = {StreamResult::WriteFailed, errno};
        m_observer.status(Phase::Saving, m_outcome.replacements);
        if (!(result == StreamResult::Done)) {
            undoFailedWrite(file.get(), entry, oldBytes, result.error ? result.error : EIO, made);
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
        if (m_request.keepUndo || !journaled() || m_journal.end() == m_afterStart)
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
    UndoStore *m_store;
    int m_journalError;
    RunOutcome m_outcome;
    JournalWriter m_journal;
    Descriptor m_stash;
    off_t m_afterStart = 0;
    std::uint64_t m_sequence = 0;
    std::unordered_map<std::string, std::string> m_listedAs;
    std::string m_text;   // a whole file's bytes, used again for the next
    std::string m_window; // the window of a large file, likewise
    std::vector<Pending> m_batch;
    std::size_t m_batchBytes = 0;
    std::set<std::pair<dev_t, ino_t>> m_batchFiles;
    std::vector<FileSystem> m_fileSystems;
};

// A file whose write failed part way needs this run's journal to be put back.
bool leftIncomplete(const RunOutcome &outcome)
{
    return std::any_of(outcome.failures.begin(), outcome.failures.end(),
                       [](const FileFailure &f) { return f.cause == Cause::LeftIncomplete; });
}

RunOutcome prepareAndRun(const RunRequest &request, RunObserver &observer)
{
    // Made first: a run that cannot even hold its texts changes nothing, the last run's undo
    // data included.
    const std::string start = encodeRunStart(request.keepUndo, request.texts);
    RunOutcome outcome;
    UndoStore store;
    int err = 0;
    switch (store.open(request.undoFolder, err)) {
    case UndoStore::Status::Busy:
        outcome.kind = RunOutcome::Kind::UndoBusy;
        return outcome;
    case UndoStore::Status::Unavailable:
        if (!request.keepUndo) // without undo the run needs the folder only for its journal
            return Run(request, observer, nullptr, err).execute(start);
        outcome.kind = RunOutcome::Kind::UndoUnavailable;
        outcome.undoFolder = request.undoFolder;
        outcome.undoError = err;
        return outcome;
    case UndoStore::Status::Ready:
        break;
    }
    std::optional<RecoveryReport> recovered = recoverWithStore(store);
    if (request.keepUndo) {
        const std::uint64_t needed = undoRoomNeeded(request.paths);
        const std::optional<std::uint64_t> room = store.freeBytes();
        if (room && *room < needed) {
            outcome.kind = RunOutcome::Kind::NoUndoRoom;
            outcome.undoBytesNeeded = needed;
            outcome.undoBytesFree = *room;
            outcome.recovered = std::move(recovered);
            return outcome;
        }
    }
    outcome = Run(request, observer, &store).execute(start);
    store.settleRun(outcome.filesChanged == 0 && !leftIncomplete(outcome));
    outcome.recovered = std::move(recovered);
    return outcome;
}

} // namespace

RunOutcome runReplacement(const RunRequest &request, RunObserver &observer)
{
    const SignalGuard guard;
    RunOutcome outcome;
    if (!namesAnyFile(request.paths)) {
        outcome.kind = RunOutcome::Kind::NoFiles;
    } else if (request.texts.find.empty()) {
        outcome.kind = RunOutcome::Kind::EmptySearch;
    } else {
        try {
            outcome = prepareAndRun(request, observer);
        } catch (const std::bad_alloc &) {
            outcome = RunOutcome();
            outcome.kind = RunOutcome::Kind::NoMemory;
        }
    }
    endRun(observer, outcome, request.paths.size());
    return outcome;
}

} // namespace qvext
