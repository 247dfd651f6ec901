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

    void run()
    {
        const JournalView view = viewJournal(m_last.contents);
        m_texts = view.texts;
        for (auto f = view.files.rbegin(); f != view.files.rend(); ++f) {
            if (f->entry.kind == ChangeKind::NewFile)
                settleNewFile(*f);
            else if (!f->left)
                settleInPlace(*f);
        }
        for (const auto &[device, fd] : m_fileSystems)
            (void)sys::calls().syncfs(fd.get());
    }

private:
    void fail(const File &f, Cause cause, int error)
    {
        m_report.failures.push_back({f.entry.path, FileStep::Restore, cause, error});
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
        if (::unlinkat(folder, f.entry.temporary.c_str(), 0) == 0)
            ++m_report.temporariesRemoved;
        struct stat info {};
        if (f.left || ::fstatat(folder, where->name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 ||
            (info.st_ino == f.entry.before.inode && info.st_dev == f.entry.before.device))
            return; // the old file never left its place
        // The new file took its place: a rename is whole, so the file is wholly new.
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
        Descriptor fd(::open(f.entry.path.c_str(), O_RDWR | O_CLOEXEC | O_NOCTTY));
        if (!fd.valid()) {
            fail(f, Cause::System, errno);
            return;
        }
        // Only a file the cut-short write left torn is put back: one that another program
        // changed since is nobody's to overwrite.
        switch (inPlaceState(fd.get(), m_last.journal.get(), f.entry, f.record, m_texts, false)) {
        case InPlaceState::New:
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
            return;
        }
        (void)keepMode(fd.get(), f.entry.before.mode);
        ++m_report.rolledBack;
        (void)m_journal.append(RecordType::FileLeft, encodeSequence(f.entry.sequence));
        for (const auto &[device, ignored] : m_fileSystems) {
            if (device == f.entry.before.device)
                return;
        }
        m_fileSystems.emplace_back(f.entry.before.device, std::move(fd));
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
    std::vector<std::pair<dev_t, Descriptor>> m_fileSystems;
};

} // namespace

bool undoDataDamaged(const UndoStore &store, const UndoStore::LastRun &last)
{
    const JournalView view = viewJournal(last.contents);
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

std::optional<RecoveryReport> recoverWithStore(UndoStore &store)
{
    const std::optional<UndoStore::LastRun> last = store.lastRun();
    if (!last)
        return std::nullopt;
    const JournalView view = viewJournal(last->contents);
    const bool runCut = view.runStarted && !view.runEnded;
    const bool undoCut = view.undoStarted && !view.undoEnded;
    if (!runCut && !undoCut) {
        if (view.runEnded && !store.previousName().empty()) // ended, but not settled
            store.settleRun(!view.changedAnyFile());
        return std::nullopt;
    }
    RecoveryReport report;
    if (undoDataDamaged(store, *last))
        report.failures.push_back({store.folder(), FileStep::Restore, Cause::UndoDataDamaged, 0});
    JournalWriter journal;
    if (const int err = store.reopenJournal(journal)) {
        report.failures.push_back({store.folder(), FileStep::Restore, Cause::System, err});
        return report;
    }
    if (runCut) {
        RunRecovery(*last, journal, report).run();
        (void)journal.append(RecordType::RunEnd, std::string());
        (void)journal.sync();
        if (const std::optional<UndoStore::LastRun> settled = store.lastRun()) {
            const JournalView now = viewJournal(settled->contents);
            report.undoable = now.undoKept && now.changedAnyFile();
        }
        // Cut short before it changed anything, it gives the run before its undo data back.
        store.settleRun(report.keptNew == 0 && report.failures.empty());
        return report;
    }
    report.undo = true;
    report.restored = restoreFiles(store, *last, journal, RestoreScope::Begun, report.failures);
    report.restored += restoreFiles(store, *last, journal, RestoreScope::NotBegun, report.failures);
    (void)journal.append(RecordType::UndoEnd, std::string());
    (void)journal.sync();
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
