#include "recovery.h"

#include "system_calls.h"

#include <cerrno>
#include <fcntl.h>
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
        const bool torn = f.done && f.done->torn;
        if (!torn && f.done && holds(fd.get(), f.entry.start, f.done->newSize, f.done->newHash)) {
            ++m_report.keptNew;
            return;
        }
        if (!torn && f.entry.newSize >= 0 &&
            holds(fd.get(), f.entry.start, f.entry.newSize, f.entry.newHash)) {
            ++m_report.keptNew;
            DoneEntry done;
            done.sequence = f.entry.sequence;
            done.newSize = f.entry.newSize;
            done.newHash = f.entry.newHash;
            done.newInode = f.entry.before.inode;
            (void)m_journal.append(RecordType::FileDone, encode(done));
            return;
        }
        if (!torn && holds(fd.get(), f.entry.start, f.entry.before.size, f.record.dataHash))
            return; // not written yet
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

    const UndoStore::LastRun &m_last;
    JournalWriter &m_journal;
    RecoveryReport &m_report;
    std::vector<std::pair<dev_t, Descriptor>> m_fileSystems;
};

} // namespace

std::optional<RecoveryReport> recoverWithStore(UndoStore &store)
{
    const std::optional<UndoStore::LastRun> last = store.lastRun();
    if (!last)
        return std::nullopt;
    const JournalView view = viewJournal(last->contents);
    const bool runCut = view.runStarted && !view.runEnded;
    const bool undoCut = view.undoStarted && !view.undoEnded;
    if (!runCut && !undoCut)
        return std::nullopt;
    RecoveryReport report;
    JournalWriter journal;
    if (const int err = store.reopenJournal(journal)) {
        report.failures.push_back({store.folder(), FileStep::Restore, Cause::System, err});
        return report;
    }
    if (runCut) {
        RunRecovery(*last, journal, report).run();
        (void)journal.append(RecordType::RunEnd, std::string());
        (void)journal.sync();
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

} // namespace qvext
