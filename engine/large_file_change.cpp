#include "large_file_change.h"

#include "identity.h"
#include "in_place_write.h"
#include "run_hooks.h"
#include "system_calls.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace qvext {
namespace {

bool mayTakeItsPlace(const Identity &id)
{
    const uid_t user = ::geteuid();
    return id.links == 1 && (user == 0 || id.owner == user);
}

bool stillSame(int folder, const std::string &name, const Identity &id)
{
    struct stat info {};
    return ::fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
           sameState(identityOf(info), id);
}

StreamResult unchanged(int fd, const Identity &id)
{
    int err = 0;
    const std::optional<Identity> now = identityOfFd(fd, err);
    if (!now)
        return {StreamResult::ReadFailed, err};
    return sameState(*now, id) ? StreamResult::Done : StreamResult::Changed;
}

// The file's times after a change of the run's own (a second name made or dropped), if
// nothing else changed it.
void followOwnChange(int source, Identity &id)
{
    int err = 0;
    const std::optional<Identity> now = identityOfFd(source, err);
    if (now && now->size == id.size && now->modifiedSec == id.modifiedSec &&
        now->modifiedNsec == id.modifiedNsec)
        id = *now;
}

bool isFile(int folder, const std::string &name, int fd)
{
    struct stat there {};
    struct stat open {};
    return ::fstatat(folder, name.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0 &&
           ::fstat(fd, &open) == 0 && there.st_dev == open.st_dev && there.st_ino == open.st_ino;
}

enum class Switch { Done, Changed, Failed };

// The new file (target, under the name temporary) takes the place of the file read (id).
// The two names are exchanged rather than the new one renamed over the old, so what comes
// out under the temporary name can be checked: when another program replaced the file, cut
// it, added to it or wrote it since the last look, its version goes back in place. Where the
// file system cannot exchange names, the new file is renamed over the old one, checked only
// just before.
Switch takePlace(int folder, const std::string &temporary, const std::string &name, int target,
                 const Identity &id, int &error)
{
    const char *from = temporary.c_str();
    const char *to = name.c_str();
    if (sys::calls().renameat2(folder, from, folder, to, RENAME_EXCHANGE) != 0) {
        error = errno;
        if (error != EINVAL && error != ENOSYS && error != EOPNOTSUPP)
            return Switch::Failed;
        if (sys::calls().renameat(folder, from, folder, to) == 0)
            return Switch::Done;
        error = errno;
        return Switch::Failed;
    }
    // The exchange itself changes the old file's change time; its other times stay.
    struct stat out {};
    if (::fstatat(folder, from, &out, AT_SYMLINK_NOFOLLOW) == 0 && out.st_dev == id.device &&
        out.st_ino == id.inode && out.st_size == id.size && out.st_mtim.tv_sec == id.modifiedSec &&
        out.st_mtim.tv_nsec == id.modifiedNsec) {
        (void)sys::calls().unlinkat(folder, from, 0); // kept in the undo folder, or let go
        return Switch::Done;
    }
    // Only the run's own new file is removed: should yet another file have taken the place
    // meanwhile, it stays under the temporary name rather than be lost.
    if (sys::calls().renameat2(folder, from, folder, to, RENAME_EXCHANGE) == 0 &&
        isFile(folder, temporary, target))
        (void)sys::calls().unlinkat(folder, from, 0);
    return Switch::Changed;
}

} // namespace

LargeFileChange::LargeFileChange(RunContext &run, SmallFileBatch &batch)
    : m_run(run)
    , m_batch(batch)
{
}

void LargeFileChange::change(const std::string &path, Descriptor &file, const Identity &id,
                             bool scanning)
{
    const RunRequest &request = m_run.request();
    if (!scanning)
        m_run.observer().status(Phase::Scanning, m_run.outcome().replacements);
    FileTexts written;
    StreamResult read = fileTextsOf(file.get(), id.size, request.texts, m_run.window(), written);
    const LineBreak lineBreak = written.lineBreak;
    const bool unencodable = written.unencodable;
    ReplacingScanner scanner(std::move(written), m_run.choice());
    std::int64_t first = -1;
    if (read == StreamResult::Done)
        read = findFirst(
            file.get(), id.size, scanner, m_run.window(), first,
            [this] { return m_run.stopRequested(); },
            m_run.reportReading(0, id.size, 0, id.size, id.size));
    if (!(read == StreamResult::Done)) {
        m_run.failed(path, read, 0, 0);
        return;
    }
    if (first < 0) {
        m_run.observer().status(Phase::Saving, m_run.outcome().replacements);
        return;
    }
    if (unencodable) {
        m_run.fail(path, FileStep::Read, Cause::NotEncodable, 0, 0);
        return;
    }
    // A pattern may look back before its first match: the pass goes over the whole file.
    if (request.texts.options.regex)
        first = 0;
    m_batch.flush();
    const UndoStore *store = m_run.store();
    const bool newFile =
        mayTakeItsPlace(id) && (!request.keepUndo || (store && id.device == store->device()));
    Attempt attempt = Attempt::FallBack;
    Identity current = id; // the undo folder's second name changes the file's times
    if (newFile)
        attempt = replaceByNewFile(path, file, current, first, lineBreak, scanner);
    if (attempt == Attempt::FallBack) {
        if (!m_run.journaled()) // nowhere to keep its old bytes while it is written over
            m_run.fail(path, FileStep::KeepUndo, Cause::System, m_run.journalError(), 0);
        else if (mayWriteInPlace(path, file.get(), id, scanner))
            changeInPlace(path, file, current, first, lineBreak, scanner);
        // Without undo its old bytes leave the journal at once. A new file's records are
        // small: they wait for the next batch's flush, or the run's end.
        m_run.settleWithoutUndo();
    }
}

// Writes the new content to a new file beside the old one and renames it over the old one,
// which stays in the undo folder under a second name, made first: where that cannot be, or
// the new file finds no room, the file is written in place instead.
// id: the file as read; follows the changes of its times that the run itself makes.
LargeFileChange::Attempt LargeFileChange::replaceByNewFile(const std::string &path,
                                                           Descriptor &source, Identity &id,
                                                           std::int64_t first, LineBreak lineBreak,
                                                           ReplacingScanner &scanner)
{
    RunOutcome &outcome = m_run.outcome();
    JournalWriter &journal = m_run.journal();
    const int stash = m_run.stash();
    int err = 0;
    std::optional<Located> where = locate(path, err);
    if (!where || !stillSame(where->folder.get(), where->name, id))
        return Attempt::FallBack;
    FileEntry entry = m_run.newEntry(ChangeKind::NewFile, path, source.get(), id, first, lineBreak);
    entry.encoding = scanner.texts().encoding;
    entry.temporary = temporaryName();
    entry.stashed = m_run.request().keepUndo && m_run.journaled();
    // The journal names the new file before it exists, so a crash cannot hide it.
    if (m_run.journaled() &&
        (journal.append(RecordType::FileBegin, encode(entry)) != 0 || journal.sync() != 0))
        return Attempt::FallBack;
    const int folder = where->folder.get();
    const std::string &name = where->name;
    const std::string stashName = UndoStore::stashName(entry.sequence);
    // First the new file: whether the folder takes one decides the way.
    Descriptor target = createTemporary(folder, entry.temporary, err);
    if (!target.valid() || !copyIdentity(source.get(), id, target.get())) {
        if (target.valid())
            ::unlinkat(folder, entry.temporary.c_str(), 0);
        m_run.leave(entry.sequence);
        return Attempt::FallBack;
    }
    if (entry.stashed && !keepOldFile(folder, name, stashName, source.get(), id)) {
        ::unlinkat(folder, entry.temporary.c_str(), 0);
        m_run.leave(entry.sequence);
        return Attempt::FallBack;
    }
    auto dropStash = [&] {
        if (entry.stashed) {
            ::unlinkat(stash, stashName.c_str(), 0);
            followOwnChange(source.get(), id);
        }
    };
    auto drop = [&] {
        ::unlinkat(folder, entry.temporary.c_str(), 0);
        dropStash();
    };
    const std::int64_t before = outcome.replacements;
    // No hash: undo checks a new file by working its content out again from the old one.
    WriteBehind behind(target.get());
    ChunkWriter writer(target.get(), first, &behind, false);
    std::optional<HoleKeeper> holes; // a sparse file's new self is sparse too
    if (hasHoles(source.get())) {
        holes.emplace(target.get(), true);
        writer.keepHoles(*holes);
    }
    StreamResult result = copyStart(source.get(), target.get(), first, m_run.window(), &behind);
    if (result == StreamResult::Done) {
        ReportingOutput out(writer, m_run.observer(), outcome.replacements);
        result = streamPass(
            source.get(), first, id.size, scanner, out, m_run.window(),
            [this] { return m_run.stopRequested(); },
            m_run.reportReading(0, id.size, 0, id.size, id.size));
    }
    if (result == StreamResult::Done)
        result = writer.finish();
    if (result == StreamResult::Done)
        result = unchanged(source.get(), id);
    // Writing may have dropped the set-id bits and the capabilities the new file was given.
    if (result == StreamResult::Done && ::fchmod(target.get(), id.mode & 07777) != 0)
        result = {StreamResult::WriteFailed, errno};
    const bool capabilitiesKept = keepCapabilities(target.get(), entry.capabilities);
    if (result == StreamResult::Done && sys::calls().fdatasync(target.get()) != 0)
        result = {StreamResult::WriteFailed, errno};
    const std::int64_t made = outcome.replacements - before;
    if (!(result == StreamResult::Done)) {
        drop();
        const bool noRoom = result == StreamResult::WriteFailed &&
                            (result.error == ENOSPC || result.error == EDQUOT);
        if (noRoom && m_run.journaled()) { // in place it needs no second copy on this disk
            outcome.replacements -= made;
            m_run.leave(entry.sequence);
            return Attempt::FallBack;
        }
        m_run.failed(path, result, made, entry.sequence);
        return Attempt::Done;
    }
    m_run.observer().status(Phase::Saving, outcome.replacements);
    reachStep(RunStep::TemporaryWritten, path);
    if (!stillSame(folder, name, id)) {
        drop();
        m_run.failed(path, StreamResult::Changed, made, entry.sequence);
        return Attempt::Done;
    }
    switch (takePlace(folder, entry.temporary, name, target.get(), id, err)) {
    case Switch::Done:
        break;
    case Switch::Changed: // the new file is gone already
        dropStash();
        m_run.failed(path, StreamResult::Changed, made, entry.sequence);
        return Attempt::Done;
    case Switch::Failed:
        drop();
        m_run.failed(path, {StreamResult::WriteFailed, err}, made, entry.sequence);
        return Attempt::Done;
    }
    m_run.finishChange(path, target.get(), entry.sequence, first + writer.written(), 0);
    if (!capabilitiesKept)
        m_run.notKept(path, Cause::CapabilitiesDropped);
    if (!entry.stashed)
        m_run.releaseLater(std::move(source)); // its last name is gone
    return Attempt::Done;
}

// A second name for the old file in the undo folder, which keeps it when the new one takes
// its place. false when there can be none (another file system, a bind mount). The second
// name changes the file's change time: id follows, for the later checks.
bool LargeFileChange::keepOldFile(int folder, const std::string &name, const std::string &stashName,
                                  int source, Identity &id)
{
    const int stash = m_run.stash();
    if (sys::calls().linkat(folder, name.c_str(), stash, stashName.c_str(), 0) != 0)
        return false;
    struct stat kept {};
    int err = 0;
    const std::optional<Identity> linked = identityOfFd(source, err);
    if (::fstatat(stash, stashName.c_str(), &kept, AT_SYMLINK_NOFOLLOW) == 0 &&
        kept.st_ino == id.inode && kept.st_dev == id.device && linked && linked->size == id.size &&
        linked->modifiedSec == id.modifiedSec && linked->modifiedNsec == id.modifiedNsec) {
        id = *linked;
        return true;
    }
    ::unlinkat(stash, stashName.c_str(), 0); // another file took the name meanwhile
    return false;
}

namespace {

class Discard final : public PassOutput {
public:
    void text(std::string_view) override {}
    void replacement(std::string_view) override {}
};

} // namespace

// A file written over in place cannot stop half way: a pattern is first run over it without
// writing, so one that needs too much work on it leaves it as it is.
bool LargeFileChange::mayWriteInPlace(const std::string &path, int file, const Identity &id,
                                      ReplacingScanner &scanner)
{
    if (!scanner.texts().options.regex)
        return true;
    Discard discard;
    const StreamResult result = streamPass(file, 0, id.size, scanner, discard, m_run.window(),
                                           [this] { return m_run.stopRequested(); });
    scanner.restart();
    if (result == StreamResult::Done)
        return true;
    m_run.failed(path, result, 0, 0);
    return false;
}

// Keeps the old bytes from first on in the journal, then writes the new ones over them,
// reading the old ones back from the journal.
void LargeFileChange::changeInPlace(const std::string &path, Descriptor &source, const Identity &id,
                                    std::int64_t first, LineBreak lineBreak,
                                    ReplacingScanner &scanner)
{
    RunOutcome &outcome = m_run.outcome();
    JournalWriter &journal = m_run.journal();
    FileEntry entry = m_run.newEntry(ChangeKind::InPlace, path, source.get(), id, first, lineBreak);
    entry.encoding = scanner.texts().encoding;
    int err = 0;
    const std::optional<std::uint64_t> prefix = hashFrom(source.get(), 0, first, err);
    if (!prefix) {
        m_run.fail(path, FileStep::Read, err ? Cause::System : Cause::ChangedDuringRun, err, 0);
        return;
    }
    entry.prefixHash = *prefix;
    const auto oldSize = static_cast<std::uint64_t>(id.size - first);
    if (const int failedToBegin = journal.begin(RecordType::FileBegin, encode(entry), oldSize)) {
        m_run.fail(path, FileStep::KeepUndo, Cause::System, failedToBegin, 0);
        return;
    }
    // The old bytes are read twice, into the journal and back from it: each counts half.
    const std::int64_t half = first + (id.size - first) / 2;
    StreamResult result = copyToJournal(
        source.get(), first, id.size, journal, m_run.window(),
        [this] { return m_run.stopRequested(); },
        m_run.reportReading(first, id.size, first, half, id.size));
    if (result == StreamResult::Done)
        result = unchanged(source.get(), id);
    if (!(result == StreamResult::Done)) {
        journal.abandon();
        if (result == StreamResult::WriteFailed)
            m_run.fail(path, FileStep::KeepUndo, Cause::System, result.error, 0);
        else
            m_run.failed(path, result, 0, 0);
        return;
    }
    err = journal.finish();
    if (!err)
        err = journal.sync();
    if (err) {
        m_run.fail(path, FileStep::KeepUndo, Cause::System, err, 0);
        return;
    }
    const Record oldBytes{RecordType::FileBegin, std::string(), journal.lastDataOffset(), oldSize,
                          journal.lastDataHash()};
    reachStep(RunStep::JournalSynced, path);
    // The old bytes are read back from the journal: the file must have no opener but the
    // write, which holds other programs off it.
    source.reset();
    std::optional<WriteLease> lease;
    const Descriptor file = openToWrite(m_run, entry, lease, 0);
    if (!file.valid())
        return;
    if (result = unchanged(file.get(), id); !(result == StreamResult::Done)) {
        m_run.failed(path, result, 0, entry.sequence);
        return;
    }
    // From here on the file is changing: it is finished even when a stop is asked for.
    ChunkWriter writer(file.get(), first, nullptr, true, id.size);
    std::optional<HoleKeeper> holes; // unchanged holes are not filled with zeros
    if (hasHoles(file.get())) {
        holes.emplace(file.get(), false);
        writer.keepHoles(*holes);
    }
    ReportingOutput out(writer, m_run.observer(), outcome.replacements);
    const std::int64_t before = outcome.replacements;
    result = streamPass(
        journal.fd(), oldBytes.dataOffset, oldBytes.dataOffset + static_cast<off_t>(oldSize),
        scanner, out, m_run.window(), StopAsked(),
        m_run.reportReading(oldBytes.dataOffset, oldBytes.dataOffset + static_cast<off_t>(oldSize),
                            half, id.size, id.size));
    const std::int64_t made = outcome.replacements - before;
    if (result == StreamResult::Done)
        result = writer.finish();
    const std::int64_t newSize = first + writer.written();
    if ((result == StreamResult::Done || result == StreamResult::Changed) &&
        !finishInPlace(m_run, file.get(), entry, oldBytes, writer.expectedSize(), made))
        return;
    if (result == StreamResult::Done && newSize < id.size &&
        sys::calls().ftruncate(file.get(), newSize) != 0)
        result = {StreamResult::WriteFailed, errno};
    m_run.observer().status(Phase::Saving, outcome.replacements);
    if (!(result == StreamResult::Done)) {
        undoFailedWrite(m_run, file.get(), entry, oldBytes, result.error ? result.error : EIO,
                        made);
        return;
    }
    if (!stillInPlace(m_run, file.get(), entry, oldBytes, made))
        return;
    m_run.keepIdentityOf(file.get(), entry);
    lease->release();
    m_run.finishChange(path, file.get(), entry.sequence, newSize, writer.hash());
}

} // namespace qvext
