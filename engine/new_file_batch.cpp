#include "new_file_batch.h"

#include "batch_flush.h"
#include "holes.h"
#include "identity.h"
#include "run_hooks.h"
#include "sizes.h"
#include "stream_pass.h"
#include "system_calls.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <optional>
#include <unistd.h>

namespace qvext {
namespace {

// What a waiting file keeps open: the file read, its folder and its new file.
constexpr std::size_t kDescriptorsPerFile = 3;

bool stillSame(int folder, const std::string &name, const Identity &id)
{
    struct stat info {};
    return ::fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
           sameState(identityOf(info), id);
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

// A new file in folder with no name yet: a crash before it gets one leaves nothing behind.
Descriptor createUnnamed(int folder, int &error)
{
    Descriptor fd(::openat(folder, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600));
    if (!fd.valid())
        error = errno;
    return fd;
}

enum class Switch { Done, Changed, Failed };

// The new file (target, under the name temporary) takes the place of the file read (id).
// The two names are exchanged rather than the new one renamed over the old, so what comes
// out under the temporary name can be checked: when another program replaced the file, cut
// it, added to it or wrote it since the last look, its version goes back in place. Where the
// file system cannot exchange names, the new file is renamed over the old one, checked only
// just before.
Switch exchange(int folder, const std::string &temporary, const std::string &name, int target,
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

StreamResult unchanged(int fd, const Identity &id)
{
    int err = 0;
    const std::optional<Identity> now = identityOfFd(fd, err);
    if (!now)
        return {StreamResult::ReadFailed, err};
    return sameState(*now, id) ? StreamResult::Done : StreamResult::Changed;
}

// One file of a batch.
struct NewFileBatch::Change {
    explicit Change(Waiting &waiting)
        : file(std::move(waiting))
    {
    }

    Waiting file;
    std::optional<Located> where;
    Descriptor target;
    std::string stashName; // the old file's second name, once made
    std::int64_t made = 0; // replacements
    std::int64_t newSize = 0;
    bool capabilitiesKept = true;
    // Its temporary name given: where the file system makes no file without a name, the
    // journal named it, flushed, before it was made.
    bool named = false;
};

NewFileBatch::NewFileBatch(RunContext &run)
    : m_run(run)
{
}

NewFileBatch::~NewFileBatch() = default;

NewFileBatch::Taken NewFileBatch::take(Waiting &file)
{
    Change c(file);
    int err = 0;
    c.where = locate(c.file.path, err);
    if (!c.where || !stillSame(c.where->folder.get(), c.where->name, c.file.id) || !create(c)) {
        file = std::move(c.file);
        return Taken::InPlace;
    }
    const Taken taken = write(c);
    if (taken == Taken::InPlace)
        file = std::move(c.file);
    if (taken != Taken::Waits)
        return taken;
    m_waitingBytes += c.file.id.size;
    m_waitingFiles.insert({c.file.id.device, c.file.id.inode});
    // One already named takes its place at once, as the journal's name for it must not wait.
    // A batch ends before the descriptors of one more file would go beyond its share.
    const std::size_t held = (m_waiting.size() + 2) * kDescriptorsPerFile;
    m_full = c.named || m_waiting.size() + 1 >= kMostNewFiles ||
             m_waitingBytes >= kMostNewFileBytes || held > m_run.descriptorsToKeep() / 2;
    m_waiting.push_back(std::move(c));
    return Taken::Waits;
}

bool NewFileBatch::waits(const Identity &id) const
{
    return m_waitingFiles.count({id.device, id.inode}) != 0;
}

// Makes the new file, with the old one's owner, mode and attributes; false when the folder
// takes none.
bool NewFileBatch::create(Change &c)
{
    FileEntry &entry = c.file.entry;
    entry.temporary = temporaryName();
    entry.stashed = m_run.request().keepUndo && m_run.journaled();
    const int folder = c.where->folder.get();
    int err = 0;
    c.target = createUnnamed(folder, err);
    if (!c.target.valid() && (err == EOPNOTSUPP || err == EISDIR || err == EINVAL)) {
        JournalWriter &journal = m_run.journal();
        if (m_run.journaled() &&
            (journal.append(RecordType::FileBegin, encode(entry)) != 0 || journal.sync() != 0))
            return false;
        c.named = true;
        c.target = createTemporary(folder, entry.temporary, err);
    }
    if (c.target.valid() && copyIdentity(c.file.source.get(), c.file.id, c.target.get()))
        return true;
    drop(c);
    if (c.named)
        m_run.leave(entry.sequence);
    return false;
}

// Writes the new content, and has the disk start on it while the next file is read.
NewFileBatch::Taken NewFileBatch::write(Change &c)
{
    RunOutcome &outcome = m_run.outcome();
    Waiting &file = c.file;
    const FileEntry &entry = file.entry;
    const int source = file.source.get();
    const std::int64_t before = outcome.replacements;
    // No hash: undo checks a new file by working its content out again from the old one.
    WriteBehind behind(c.target.get());
    ChunkWriter writer(c.target.get(), file.first, &behind, false);
    std::optional<HoleKeeper> holes; // a sparse file's new self is sparse too
    if (hasHoles(source)) {
        holes.emplace(c.target.get(), true);
        writer.keepHoles(*holes);
    }
    StreamResult result = copyStart(source, c.target.get(), file.first, m_run.window(), &behind);
    if (result == StreamResult::Done) {
        ReportingOutput out(writer, m_run.observer(), outcome.replacements);
        result = streamPass(
            source, file.first, file.id.size, *file.scanner, out, m_run.window(),
            [this] { return m_run.stopRequested(); },
            m_run.reportReading(0, file.id.size, 0, file.id.size, file.id.size));
    }
    if (result == StreamResult::Done)
        result = writer.finish();
    if (result == StreamResult::Done)
        result = unchanged(source, file.id);
    // Writing may have dropped the set-id bits and the capabilities the new file was given.
    if (result == StreamResult::Done && ::fchmod(c.target.get(), file.id.mode & 07777) != 0)
        result = {StreamResult::WriteFailed, errno};
    c.capabilitiesKept = keepCapabilities(c.target.get(), entry.capabilities);
    c.made = outcome.replacements - before;
    if (!(result == StreamResult::Done)) {
        drop(c);
        const bool noRoom = result == StreamResult::WriteFailed &&
                            (result.error == ENOSPC || result.error == EDQUOT);
        if (noRoom && m_run.journaled()) { // in place it needs no second copy on this disk
            outcome.replacements -= c.made;
            if (c.named)
                m_run.leave(entry.sequence);
            return Taken::InPlace;
        }
        m_run.failed(file.path, result, c.made, c.named ? entry.sequence : 0);
        return Taken::Done;
    }
    c.newSize = file.first + writer.written();
    ::sync_file_range(c.target.get(), 0, 0, SYNC_FILE_RANGE_WRITE);
    m_run.observer().status(Phase::Saving, outcome.replacements);
    return Taken::Waits;
}

std::vector<NewFileBatch::Waiting> NewFileBatch::flush()
{
    std::vector<Change> batch;
    batch.swap(m_waiting);
    m_waitingBytes = 0;
    m_waitingFiles.clear();
    m_full = false;
    std::vector<Waiting> inPlace;
    // One flush of each file system for the whole batch where that reaches the disk, so the
    // disk does not empty its cache once a file; a flush of each file elsewhere. The disk has
    // been at work on each since its last byte.
    BatchFlush flushes;
    if (batch.empty() || !name(batch, flushes))
        return inPlace;
    for (Change &c : batch) {
        if (const int err = flushes.flush(c.target.get(), c.file.id.device)) {
            drop(c);
            m_run.failed(c.file.path, {StreamResult::WriteFailed, err}, c.made,
                         c.file.entry.sequence);
        }
    }
    for (Change &c : batch) {
        if (c.target.valid())
            takePlace(c, inPlace);
    }
    return inPlace;
}

// Flushes the journal before any of the batch's new files gets a name. Where one syncfs
// takes every new file of the batch to the disk and the journal lies on that file system
// too, the batch's syncfs flushes the journal as well: one flush for both, still before any
// name. Should it fail, each file's own flush says so (flush()), and none gets a name.
int NewFileBatch::flushJournal(const std::vector<Change> &batch, BatchFlush &flushes)
{
    JournalWriter &journal = m_run.journal();
    struct stat info {};
    const bool together = ::fstat(journal.fd(), &info) == 0 && syncfsReachesDiskFor(journal.fd()) &&
                          std::all_of(batch.begin(), batch.end(), [&info](const Change &c) {
                              return c.file.id.device == info.st_dev;
                          });
    if (!together)
        return journal.sync();
    if (const int err = journal.flush())
        return err;
    if (flushes.flush(journal.fd(), info.st_dev) == 0)
        journal.flushedWithFileSystem();
    return 0;
}

// The journal names each new file still without a name, with one flush for the batch,
// before any of them gets one. false when it cannot (reported).
bool NewFileBatch::name(std::vector<Change> &batch, BatchFlush &flushes)
{
    if (!m_run.journaled())
        return true;
    JournalWriter &journal = m_run.journal();
    int err = 0;
    for (const Change &c : batch) {
        if (!c.named && (err = journal.append(RecordType::FileBegin, encode(c.file.entry))) != 0)
            break;
    }
    if (!err)
        err = flushJournal(batch, flushes);
    if (!err)
        return true;
    for (Change &c : batch) {
        drop(c);
        if (c.named)
            m_run.leave(c.file.entry.sequence);
        m_run.fail(c.file.path, FileStep::KeepUndo, Cause::System, err, c.made);
    }
    return false;
}

// A second name for the old file in the undo folder, which keeps it when the new one takes
// its place. false when there can be none (another file system, a bind mount). The second
// name changes the file's change time: the file's identity follows, for the later checks.
bool NewFileBatch::keepOldFile(Change &c)
{
    const int stash = m_run.stash();
    Identity &id = c.file.id;
    const std::string name = UndoStore::stashName(c.file.entry.sequence);
    if (sys::calls().linkat(c.where->folder.get(), c.where->name.c_str(), stash, name.c_str(), 0) !=
        0)
        return false;
    struct stat kept {};
    int err = 0;
    const std::optional<Identity> linked = identityOfFd(c.file.source.get(), err);
    if (::fstatat(stash, name.c_str(), &kept, AT_SYMLINK_NOFOLLOW) == 0 &&
        kept.st_ino == id.inode && kept.st_dev == id.device && linked && linked->size == id.size &&
        linked->modifiedSec == id.modifiedSec && linked->modifiedNsec == id.modifiedNsec) {
        id = *linked;
        c.stashName = name;
        return true;
    }
    ::unlinkat(stash, name.c_str(), 0); // another file took the name meanwhile
    return false;
}

// Lets the new file go: its name, if it has one, and the old file's second name.
void NewFileBatch::drop(Change &c)
{
    if (c.named)
        ::unlinkat(c.where->folder.get(), c.file.entry.temporary.c_str(), 0);
    c.target.reset();
    if (!c.stashName.empty()) {
        ::unlinkat(m_run.stash(), c.stashName.c_str(), 0);
        c.stashName.clear();
        followOwnChange(c.file.source.get(), c.file.id);
    }
}

// The new file, on the disk, gets its name and takes the old one's place, unless another
// program changed the old one since it was read.
void NewFileBatch::takePlace(Change &c, std::vector<Waiting> &inPlace)
{
    const std::string &path = c.file.path;
    const FileEntry &entry = c.file.entry;
    const int folder = c.where->folder.get();
    bool linked = c.named;
    if (!linked) { // by its descriptor's link, which needs no privilege
        const std::string self = "/proc/self/fd/" + std::to_string(c.target.get());
        linked = sys::calls().linkat(AT_FDCWD, self.c_str(), folder, entry.temporary.c_str(),
                                     AT_SYMLINK_FOLLOW) == 0;
        c.named = linked;
    }
    if (!linked || (entry.stashed && !keepOldFile(c))) {
        drop(c);
        m_run.outcome().replacements -= c.made;
        m_run.leave(entry.sequence);
        inPlace.push_back(std::move(c.file));
        return;
    }
    reachStep(RunStep::TemporaryWritten, path);
    if (!stillSame(folder, c.where->name, c.file.id)) {
        drop(c);
        m_run.failed(path, StreamResult::Changed, c.made, entry.sequence);
        return;
    }
    int err = 0;
    switch (exchange(folder, entry.temporary, c.where->name, c.target.get(), c.file.id, err)) {
    case Switch::Done:
        break;
    case Switch::Changed: // the new file is gone already
        c.named = false;
        drop(c);
        m_run.failed(path, StreamResult::Changed, c.made, entry.sequence);
        return;
    case Switch::Failed:
        drop(c);
        m_run.failed(path, {StreamResult::WriteFailed, err}, c.made, entry.sequence);
        return;
    }
    m_run.finishChange(path, c.target.get(), entry.sequence, c.newSize, 0);
    if (!c.capabilitiesKept)
        m_run.notKept(path, Cause::CapabilitiesDropped);
    if (!entry.stashed)
        m_run.releaseLater(std::move(c.file.source)); // its last name is gone
}

} // namespace qvext
