#include "recovery.h"

#include "file_state.h"
#include "identity.h"
#include "restore.h"
#include "run_journal.h"
#include "signal_guard.h"
#include "system_calls.h"

#include <cerrno>
#include <fcntl.h>
#include <set>
#include <unistd.h>

namespace qvext {
namespace {

using File = JournalView::File;

// Finishes a run that was cut short: each file it was changing ends wholly old or wholly
// new, and its temporary files go.
class RunRecovery {
public:
    RunRecovery(const UndoStore::LastRun &last, JournalWriter &journal, RecoveryReport &report)
        : m_last(last)
        , m_journal(journal)
        , m_report(report)
    {
    }

    // Whether every file it wrote or kept new is on the disk: if not, the run's end is not
    // noted, so the next start checks its files again.
    bool run()
    {
        const JournalView view = viewJournal(m_last.contents);
        m_texts = view.texts;
        for (auto f = view.files.rbegin(); f != view.files.rend(); ++f) {
            if (f->entry.kind == ChangeKind::NewFile)
                settleNewFile(*f);
            else if (!f->left)
                settleInPlace(*f);
        }
        return !m_flushFailed;
    }

private:
    void fail(const File &f, Cause cause, int error)
    {
        m_report.failures.push_back({f.entry.path, FileStep::Restore, cause, error});
    }

    // A file the start could not settle keeps this run's journal, which can still put it back.
    void keepJournalFor(const File &f)
    {
        DoneEntry torn;
        torn.sequence = f.entry.sequence;
        torn.torn = true;
        (void)m_journal.append(RecordType::FileDone, encode(torn));
    }

    bool flushed(const File &f, int fd)
    {
        if (sys::calls().fsync(fd) == 0)
            return true;
        fail(f, Cause::System, errno);
        m_flushFailed = true;
        return false;
    }

    void settleNewFile(const File &f)
    {
        int err = 0;
        std::optional<Located> where = locate(f.entry.path, err);
        if (!where) {
            fail(f, Cause::System, err);
            return;
        }
        const int folder = where->folder.get();
        if (sys::calls().unlinkat(folder, f.entry.temporary.c_str(), 0) == 0)
            ++m_report.temporariesRemoved;
        struct stat info {};
        if (f.left || ::fstatat(folder, where->name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0)
            return;
        if (info.st_ino == f.entry.before.inode && info.st_dev == f.entry.before.device) {
            // The old file never left its place.
            (void)m_journal.append(RecordType::FileLeft, encodeSequence(f.entry.sequence));
            return;
        }
        // The new file took its place: a rename is whole, so the file is wholly new. The run
        // flushed its bytes before; the rename is flushed with its folder.
        const Descriptor names(::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!names.valid() || !flushed(f, names.get()))
            return;
        ++m_report.keptNew;
        if (f.done)
            return;
        DoneEntry done;
        done.sequence = f.entry.sequence;
        done.newSize = info.st_size;
        done.newInode = info.st_ino;
        done.modifiedSec = info.st_mtim.tv_sec;
        done.modifiedNsec = info.st_mtim.tv_nsec;
        (void)m_journal.append(RecordType::FileDone, encode(done));
    }

    void settleInPlace(const File &f)
    {
        int err = 0;
        bool elsewhere = false;
        Descriptor fd = openJournaled(f.entry, O_RDWR, err, elsewhere);
        if (!fd.valid()) {
            // A path that leads to another file now is not this run's to write.
            fail(f, elsewhere ? Cause::ChangedSinceRun : Cause::System, elsewhere ? 0 : err);
            if (elsewhere)
                (void)m_journal.append(RecordType::FileLeft, encodeSequence(f.entry.sequence));
            else
                keepJournalFor(f);
            return;
        }
        // Only a file the cut-short write left torn is put back: one that another program
        // changed since is nobody's to overwrite.
        switch (inPlaceState(fd.get(), m_last.journal.get(), f.entry, f.record, m_texts)) {
        case InPlaceState::New:
            // The run may not have flushed it before it was cut short.
            if (!flushed(f, fd.get()))
                return;
            ++m_report.keptNew;
            if (!f.done || f.done->torn)
                noteDone(fd.get(), f);
            return;
        case InPlaceState::Old:
            (void)m_journal.append(RecordType::FileLeft, encodeSequence(f.entry.sequence));
            return; // not written yet
        case InPlaceState::Other:
            // Old bytes that no longer hash as they did make any file look changed.
            fail(f,
                 oldBytesIntact(m_last.journal.get(), f.record) ? Cause::ChangedSinceRun
                                                                : Cause::UndoDataDamaged,
                 0);
            (void)m_journal.append(RecordType::FileLeft, encodeSequence(f.entry.sequence));
            return;
        case InPlaceState::Torn:
            break;
        }
        const int result = restoreInPlace(fd.get(), m_last.journal.get(), f.record, f.entry);
        if (result != 0) {
            fail(f, result < 0 ? Cause::UndoDataDamaged : Cause::System, result < 0 ? 0 : result);
            keepJournalFor(f);
            return;
        }
        (void)keepMode(fd.get(), f.entry.before.mode);
        if (!flushed(f, fd.get()))
            return;
        ++m_report.rolledBack;
        (void)m_journal.append(RecordType::FileLeft, encodeSequence(f.entry.sequence));
    }

    // What undo needs of a file found wholly new: its size and the hash of its new bytes.
    void noteDone(int fd, const File &f)
    {
        int err = 0;
        const std::optional<Identity> now = identityOfFd(fd, err);
        if (!now)
            return;
        DoneEntry done;
        done.sequence = f.entry.sequence;
        done.newSize = now->size;
        done.newHash = hashFrom(fd, f.entry.start, now->size, err).value_or(0);
        done.newInode = now->inode;
        (void)m_journal.append(RecordType::FileDone, encode(done));
    }

    const UndoStore::LastRun &m_last;
    JournalWriter &m_journal;
    RecoveryReport &m_report;
    ExchangeTexts m_texts;
    bool m_flushFailed = false;
};

} // namespace

bool undoDataDamaged(const UndoStore &store, const UndoStore::LastRun &last)
{
    return undoDataDamaged(store, last, viewJournal(last.contents));
}

bool undoDataDamaged(const UndoStore &store, const UndoStore::LastRun &last,
                     const JournalView &view)
{
    if (last.contents.damaged || view.unreadable)
        return true;
    std::set<std::string> named;
    for (const JournalView::File &f : view.files) {
        if (f.entry.kind == ChangeKind::NewFile && f.entry.stashed)
            named.insert(UndoStore::stashName(f.entry.sequence));
    }
    for (const std::string &kept : store.stashNames()) {
        if (named.count(kept) == 0)
            return true;
    }
    return false;
}

std::optional<RecoveryReport> recoverWithStore(UndoStore &store,
                                               std::optional<JournalRead> *unchanged)
{
    std::optional<UndoStore::LastRun> last = store.lastRun();
    // A run cut short before its journal noted its start changed nothing: the run before,
    // if it set one aside, is the one to undo.
    if (!last) {
        if (!store.hasJournal())
            store.settleRun(true);
        return std::nullopt;
    }
    JournalView view = viewJournal(last->contents);
    if (!view.runStarted && last->contents.records.empty() && !last->contents.damaged) {
        store.settleRun(true);
        return std::nullopt;
    }
    const bool runCut = view.runStarted && !view.runEnded;
    const bool undoCut = view.undoStarted && !view.undoEnded;
    if (!runCut && !undoCut) {
        if (view.undoComplete) // an undo that put every file back, cut short as it let go
            store.removeLastRun();
        else if (view.runEnded && store.hasPrevious()) // ended, but not settled
            store.settleRun(!view.changedAnyFile());
        else if (unchanged)
            unchanged->emplace(JournalRead{std::move(*last), std::move(view)});
        return std::nullopt;
    }
    RecoveryReport report;
    if (undoDataDamaged(store, *last, view))
        report.failures.push_back({store.folder(), FileStep::Restore, Cause::UndoDataDamaged, 0});
    JournalWriter journal;
    if (const int err = store.reopenJournal(journal)) {
        report.failures.push_back({store.folder(), FileStep::Restore, Cause::System, err});
        return report;
    }
    if (runCut) {
        // Settled only once every file is on the disk and the journal says so; otherwise the
        // next start does it all again.
        if (!RunRecovery(*last, journal, report).run())
            return report;
        int err = journal.append(RecordType::RunEnd, std::string());
        if (!err)
            err = journal.sync();
        if (err) {
            report.failures.push_back({store.folder(), FileStep::Restore, Cause::System, err});
            return report;
        }
        const std::optional<UndoStore::LastRun> settled = store.lastRun();
        if (!settled)
            return report;
        const JournalView now = viewJournal(settled->contents);
        report.undoable = now.undoKept && now.changedAnyFile();
        // Cut short before it changed anything for good, it gives the run before its undo
        // data back.
        store.settleRun(!now.changedAnyFile());
        return report;
    }
    report.undo = true;
    report.restored = restoreFiles(store, *last, journal, RestoreScope::Begun, report.failures);
    report.restored += restoreFiles(store, *last, journal, RestoreScope::NotBegun, report.failures);
    int err = journal.append(RecordType::UndoEnd, encodeUndoEnd(report.failures.empty()));
    if (!err)
        err = journal.sync();
    if (err)
        report.failures.push_back({store.folder(), FileStep::Restore, Cause::System, err});
    if (report.failures.empty())
        store.removeLastRun();
    return report;
}

std::optional<RecoveryReport> recoverInterrupted(const std::string &undoFolder)
{
    const SignalGuard guard;
    UndoStore store;
    int err = 0;
    if (store.open(undoFolder, err) != UndoStore::Status::Ready)
        return std::nullopt;
    return recoverWithStore(store);
}

} // namespace qvext
