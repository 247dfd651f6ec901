#include "restore.h"

#include "batch_flush.h"

#include "file_state.h"
#include "identity.h"
#include "put_back.h"
#include "run_hooks.h"
#include "sizes.h"
#include "stream_pass.h"
#include "system_calls.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <string_view>
#include <unistd.h>
#include <unordered_set>

namespace qvext {
namespace {

using File = JournalView::File;

// One file to put back. One a new file replaced is judged before the journal notes that undo
// begins on it; one written in place, just before its write.
struct Job {
    const File *file = nullptr;
    Identity judged; // a file a new file replaced, as it was judged
    // Once its old bytes are written, until its file system is flushed.
    bool written = false;
    dev_t device = 0;
    bool modeKept = true;
    bool capabilitiesKept = true;
};

using Inode = std::pair<dev_t, ino_t>;

struct InodeHash {
    std::size_t operator()(const Inode &i) const
    {
        return std::hash<ino_t>()(i.second) ^ (std::hash<dev_t>()(i.first) * 0x9e3779b97f4a7c15ULL);
    }
};

// A file whose old bytes are written back, waiting for the flush of its file system.
struct Written {
    const JournalView::File *file;
    dev_t device;
    bool modeKept;
    bool capabilitiesKept;
};

class Restorer {
public:
    Restorer(UndoStore &store, const UndoStore::LastRun &last, JournalWriter &journal,
             RestoreScope scope, std::vector<FileFailure> &failures,
             std::vector<FileFailure> *notKept)
        : m_last(last)
        , m_journal(journal)
        , m_scope(scope)
        , m_failures(failures)
        , m_notKept(notKept)
        , m_stash(store.stashFolder())
        , m_journalBytes(last.journal.get())
    {
    }

    std::int64_t run(const JournalView &view)
    {
        m_texts = view.texts;
        if (m_scope == RestoreScope::Begun)
            markChangedBefore(view);
        for (const File &f : view.files) {
            if (f.undoBegun && f.entry.kind == ChangeKind::InPlace)
                m_begunInPlace.insert({f.entry.before.device, f.entry.before.inode});
            m_anyRenamed = m_anyRenamed || f.entry.kind != ChangeKind::InPlace;
        }
        for (auto f = view.files.rbegin(); f != view.files.rend(); ++f) {
            if (wanted(*f))
                consider(*f);
        }
        flush();
        settle();
        return m_restored;
    }

private:
    bool wanted(const File &f) const
    {
        if (f.left)
            return false;
        switch (m_scope) {
        case RestoreScope::Changed:
            return f.done.has_value();
        case RestoreScope::Begun:
            return f.undoBegun;
        case RestoreScope::NotBegun:
            return f.done.has_value() && !f.undoBegun;
        }
        return false;
    }

    // In an undo cut short, a file the run changed more than once (listed twice, under two
    // names, replaced by a new file before or after a change in place) may be back past its
    // later changes, in a state they do not know: they leave it to its earliest change begun,
    // which judges what the file holds.
    void markChangedBefore(const JournalView &view)
    {
        std::unordered_set<std::string_view> paths;
        std::unordered_set<Inode, InodeHash> inodes;
        for (const File &f : view.files) {
            if (!wanted(f))
                continue;
            const Inode before{f.entry.before.device, f.entry.before.inode};
            if (paths.count(f.entry.path) != 0 || inodes.count(before) != 0)
                m_changedBefore.insert(&f);
            paths.insert(f.entry.path);
            inodes.insert(before);
            if (f.done && f.entry.kind == ChangeKind::NewFile)
                inodes.insert({f.entry.before.device, f.done->newInode});
        }
    }

    // A later change that the undo cut short had put back already (see markChangedBefore).
    bool passedOver(const File &f)
    {
        if (m_changedBefore.count(&f) == 0)
            return false;
        countBackAlready(f);
        return true;
    }

    void fail(const File &f, FileStep step, Cause cause, int error)
    {
        m_failures.push_back({f.entry.path, step, cause, error});
    }

    void notKept(const File &f, Cause cause)
    {
        if (m_notKept)
            m_notKept->push_back({f.entry.path, FileStep::Restore, cause, 0});
    }

    // Decides whether the file is to be put back, is back already, or was changed since.
    void consider(const File &f)
    {
        if (f.entry.kind == ChangeKind::InPlace) {
            considerInPlace(f);
            return;
        }
        // The same file twice in one run (under one name or two): the later change is undone
        // first, on the disk, before the earlier one is judged.
        struct stat current {};
        bool exists = ::stat(f.entry.path.c_str(), &current) == 0;
        if (m_paths.count(f.entry.path) != 0 ||
            (exists && m_inodes.count({current.st_dev, current.st_ino}) != 0)) {
            flush();
            exists = ::stat(f.entry.path.c_str(), &current) == 0;
        }
        const std::pair<dev_t, ino_t> inode{current.st_dev, current.st_ino};
        int err = 0;
        Identity judged;
        {
            std::optional<Located> where = locate(f.entry.path, err);
            struct stat info {};
            if (!where || ::fstatat(where->folder.get(), where->name.c_str(), &info,
                                    AT_SYMLINK_NOFOLLOW) != 0) {
                fail(f, FileStep::Restore, Cause::System, where ? errno : err);
                return;
            }
            if (info.st_ino == f.entry.before.inode && info.st_dev == f.entry.before.device) {
                countBackAlready(f);
                return;
            }
            if (!(f.done && info.st_ino == f.done->newInode) && passedOver(f))
                return;
            struct stat kept {};
            const std::string stashName = UndoStore::stashName(f.entry.sequence);
            // The old file waits in the stash untouched: written to, it is damaged.
            if (!f.entry.stashed || !m_stash.valid() ||
                ::fstatat(m_stash.get(), stashName.c_str(), &kept, AT_SYMLINK_NOFOLLOW) != 0 ||
                kept.st_ino != f.entry.before.inode || kept.st_size != f.entry.before.size ||
                kept.st_mtim.tv_sec != f.entry.before.modifiedSec ||
                kept.st_mtim.tv_nsec != f.entry.before.modifiedNsec) {
                fail(f, FileStep::Restore, Cause::UndoDataDamaged, 0);
                return;
            }
            if (!mayRestoreNewFile(*where, info, f)) {
                fail(f, FileStep::Restore, Cause::ChangedSinceRun, 0);
                return;
            }
            judged = identityOf(info);
        }
        if (exists)
            m_inodes.insert(inode);
        Job job;
        job.file = &f;
        job.judged = judged;
        queue(std::move(job));
    }

    void queue(Job job)
    {
        if (m_anyRenamed)
            m_paths.insert(job.file->entry.path);
        m_jobs.push_back(std::move(job));
        if (m_jobs.size() >= kMostUndoFiles)
            flush();
    }

    // A file written in place is judged just before its write, once the batch is noted: its
    // notes are all a crash needs, as the next start judges the file again by its bytes, and
    // no file is held open while the batch waits for its flush. Its inode is the one the run
    // wrote, which a later file of the batch put back by a rename may have to wait for.
    void considerInPlace(const File &f)
    {
        if (m_anyRenamed)
            m_inodes.insert({f.entry.before.device, f.entry.before.inode});
        Job job;
        job.file = &f;
        queue(std::move(job));
    }

    // A file found as it was before the run. An undo finishing one cut short counts it; a new
    // undo counts it only when no earlier undo put it back.
    void countBackAlready(const File &f)
    {
        if (m_scope != RestoreScope::Changed || !f.undoBegun)
            ++m_restored;
    }

    // Where the run's write may not have finished, or an undo's began: whether it holds what
    // the run made, or what a write cut short left.
    bool tornOrNew(int fd, const File &f) const
    {
        const InPlaceState state =
            inPlaceState(fd, m_last.journal.get(), f.entry, f.record, m_texts);
        return state == InPlaceState::New || state == InPlaceState::Torn;
    }

    // The new file is what the run made of the old one, kept in the stash, to the byte.
    bool mayRestoreNewFile(const Located &where, const struct stat &info, const File &f) const
    {
        if (m_scope == RestoreScope::Begun) // a rename is whole: it is the new file or not
            return f.done && info.st_ino == f.done->newInode;
        // A later change of the same file undone in place, here or by an undo cut short, has
        // moved its time on; the bytes still tell.
        const bool timeMoved = m_putBackInPlace.count({info.st_dev, info.st_ino}) != 0 ||
                               m_begunInPlace.count({info.st_dev, info.st_ino}) != 0;
        if (!f.done || info.st_ino != f.done->newInode || info.st_size != f.done->newSize ||
            (!timeMoved && (info.st_mtim.tv_sec != f.done->modifiedSec ||
                            info.st_mtim.tv_nsec != f.done->modifiedNsec)) ||
            !m_stash.valid())
            return false;
        const Descriptor now(
            ::openat(where.folder.get(), where.name.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
        const Descriptor old(::openat(m_stash.get(), UndoStore::stashName(f.entry.sequence).c_str(),
                                      O_RDONLY | O_CLOEXEC | O_NOCTTY));
        return now.valid() && old.valid() &&
               holdsReplacementOf(old.get(), now.get(), m_texts,
                                  f.entry.choice ? &*f.entry.choice : nullptr);
    }

    void flush()
    {
        if (m_jobs.empty())
            return;
        if (m_scope != RestoreScope::Begun) {
            // The journal notes each file before it changes, so an undo cut short is finished
            // on exactly these files.
            for (const Job &job : m_jobs)
                (void)m_journal.append(RecordType::UndoFile,
                                       encodeSequence(job.file->entry.sequence));
            if (const int err = m_journal.sync()) {
                for (const Job &job : m_jobs)
                    fail(*job.file, FileStep::Restore, Cause::System, err);
                m_jobs.clear();
                m_paths.clear();
                m_inodes.clear();
                return;
            }
        }
        for (Job &job : m_jobs) {
            restore(job);
            if (job.written)
                m_written.push_back({job.file, job.device, job.modeKept, job.capabilitiesKept});
        }
        m_jobs.clear();
        m_paths.clear();
        m_inodes.clear();
    }

    // The files written in place count as back only once their file systems are flushed,
    // once at the end: a failed flush keeps the undo data for another try. A crash before it
    // leaves each file old, new or torn, which the journal's notes let the next start finish.
    void settle()
    {
        std::vector<std::pair<dev_t, int>> failed;
        for (const auto &[device, fd] : m_fileSystems) {
            if (sys::calls().syncfs(fd.get()) != 0)
                failed.emplace_back(device, errno);
        }
        for (const Written &w : m_written) {
            const auto bad = std::find_if(failed.begin(), failed.end(),
                                          [&](const auto &d) { return d.first == w.device; });
            if (bad != failed.end()) {
                fail(*w.file, FileStep::Restore, Cause::System, bad->second);
                continue;
            }
            if (!w.modeKept)
                notKept(*w.file, Cause::SetIdBitsDropped);
            if (!w.capabilitiesKept)
                notKept(*w.file, Cause::CapabilitiesDropped);
            if (w.modeKept && w.capabilitiesKept)
                restored(*w.file);
        }
        m_written.clear();
    }

    void restored(const File &f)
    {
        ++m_restored;
        reachStep(RunStep::UndoFileRestored, f.entry.path);
    }

    void restore(Job &job)
    {
        const File &f = *job.file;
        int err = 0;
        if (f.entry.kind == ChangeKind::InPlace) {
            putBackInPlace(job);
            return;
        }
        {
            std::optional<Located> where = locate(f.entry.path, err);
            const std::string stashName = UndoStore::stashName(f.entry.sequence);
            if (where && !stillAsJudged(job, *where))
                return;
            if (!where || sys::calls().renameat(m_stash.get(), stashName.c_str(),
                                                where->folder.get(), where->name.c_str()) != 0) {
                fail(f, FileStep::Restore, Cause::System, where ? errno : err);
                return;
            }
            const Descriptor names(
                ::openat(where->folder.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
            if (!names.valid() || sys::calls().fsync(names.get()) != 0) {
                fail(f, FileStep::Restore, Cause::System, errno);
                return;
            }
        }
        restored(f);
    }

    // Whether what the path leads to is still the file judged before the batch's flush: a
    // file another program put in its place (a symbolic link to a file of its own too), or
    // its change in place, is not the run's to replace. Reports it when not.
    bool stillAsJudged(const Job &job, const Located &where)
    {
        struct stat now {};
        if (::fstatat(where.folder.get(), where.name.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0) {
            fail(*job.file, FileStep::Restore, Cause::System, errno);
            return false;
        }
        if (sameState(identityOf(now), job.judged))
            return true;
        fail(*job.file, FileStep::Restore, Cause::ChangedSinceRun, 0);
        return false;
    }

    void putBackInPlace(Job &job)
    {
        const File &f = *job.file;
        struct stat info {};
        bool writable = false;
        Descriptor file = openInPlace(f, info, writable);
        if (!file.valid() || !mayPutBack(f, file.get(), info))
            return;
        if (!writable) { // opened to be judged only: why it cannot be written is reported
            int err = 0;
            bool elsewhere = false;
            file = openJournaled(f.entry, O_RDWR, err, elsewhere);
            if (!file.valid()) {
                fail(f, FileStep::Restore, elsewhere ? Cause::ChangedSinceRun : Cause::System,
                     elsewhere ? 0 : err);
                return;
            }
        }
        const int fd = file.get();
        // Kept open from before the undo's first write on its file system, so that the
        // flush reports any of its writes that failed.
        const bool firstThere = noteFileSystem(info.st_dev);
        const int result = putBackOldBytes(fd, info, m_journalBytes, f.record, f.entry);
        if (result == kChangedSinceJudged) {
            fail(f, FileStep::Restore, Cause::ChangedSinceRun, 0);
        } else if (result != 0) {
            fail(f, FileStep::Restore, result < 0 ? Cause::UndoDataDamaged : Cause::System,
                 result < 0 ? 0 : result);
        } else {
            if (m_anyRenamed)
                m_putBackInPlace.insert({info.st_dev, info.st_ino});
            // Its bytes are back; what the write made the system drop may not be.
            // A write only ever drops set-id bits: a mode without them stays as it was.
            const mode_t mode = f.entry.before.mode & 07777;
            job.modeKept = ((info.st_mode & 07777) == mode && !(mode & (S_ISUID | S_ISGID))) ||
                           keepMode(fd, f.entry.before.mode);
            job.capabilitiesKept = keepCapabilities(fd, f.entry.capabilities);
            // Where the closing syncfs would not take it to the disk (FUSE, NFS), it is
            // flushed itself before it counts as back.
            if (const int flushError = m_ownFlush.flush(fd, info.st_dev)) {
                fail(f, FileStep::Restore, Cause::System, flushError);
            } else {
                job.written = true;
                job.device = info.st_dev;
            }
        }
        if (firstThere)
            m_fileSystems.back().second = std::move(file);
    }

    // Opens it, for writing where the user may write it; reports it when it cannot be opened.
    Descriptor openInPlace(const File &f, struct stat &info, bool &writable)
    {
        int err = 0;
        bool elsewhere = false;
        Descriptor fd = openToPutBack(f.entry, info, writable, err, elsewhere);
        // Another file in its place (a symbolic link too) is not the run's to write.
        if (!fd.valid() && !(elsewhere && passedOver(f)))
            fail(f, FileStep::Restore, elsewhere ? Cause::ChangedSinceRun : Cause::System,
                 elsewhere ? 0 : err);
        return fd;
    }

    // Whether the file holds what the run made of it (or, where a write was cut short, what
    // that left), to be put back; counts or reports it when not.
    bool mayPutBack(const File &f, int fd, const struct stat &info)
    {
        const bool finished = m_scope != RestoreScope::Begun && f.done && !f.done->torn;
        const Holding holding =
            holdingOf(fd, info, f.entry, f.record, finished ? &*f.done : nullptr, m_bytes);
        if (holding == Holding::Old) {
            countBackAlready(f);
            return false;
        }
        if (holding == Holding::Other && (finished || !tornOrNew(fd, f))) {
            if (passedOver(f))
                return false;
            // Old bytes that no longer hash as they did make any file look changed.
            fail(f, FileStep::Restore,
                 oldBytesIntact(m_last.journal.get(), f.record) ? Cause::ChangedSinceRun
                                                                : Cause::UndoDataDamaged,
                 0);
            return false;
        }
        return true;
    }

    // Whether device is a file system this undo has not written to yet.
    bool noteFileSystem(dev_t device)
    {
        for (const auto &fs : m_fileSystems) {
            if (fs.first == device)
                return false;
        }
        m_fileSystems.emplace_back(device, Descriptor());
        return true;
    }

    const UndoStore::LastRun &m_last;
    JournalWriter &m_journal;
    RestoreScope m_scope;
    std::vector<FileFailure> &m_failures;
    std::vector<FileFailure> *m_notKept;
    Descriptor m_stash;
    std::vector<Job> m_jobs;
    std::vector<Written> m_written;
    // What the batch and the undo did to each file, which only a file that a new file
    // replaced needs to know of: kept only when the run had such a file.
    bool m_anyRenamed = false;
    std::unordered_set<std::string_view> m_paths; // the journal view's own strings
    std::unordered_set<Inode, InodeHash> m_inodes;
    std::unordered_set<Inode, InodeHash> m_putBackInPlace;
    std::unordered_set<Inode, InodeHash> m_begunInPlace; // by an undo cut short
    std::unordered_set<const File *> m_changedBefore;    // a change of the same file is earlier
    OwnFlushWhereNeeded m_ownFlush;
    std::vector<std::pair<dev_t, Descriptor>> m_fileSystems; // written to, to flush
    std::string m_bytes; // a small file's bytes, used again for the next
    JournalWindow m_journalBytes;
    std::int64_t m_restored = 0;
    ExchangeTexts m_texts;
};

} // namespace

std::int64_t restoreFiles(UndoStore &store, const UndoStore::LastRun &last, JournalWriter &journal,
                          RestoreScope scope, std::vector<FileFailure> &failures,
                          std::vector<FileFailure> *notKept)
{
    return restoreFiles(store, last, viewJournal(last.contents), journal, scope, failures, notKept);
}

std::int64_t restoreFiles(UndoStore &store, const UndoStore::LastRun &last, const JournalView &view,
                          JournalWriter &journal, RestoreScope scope,
                          std::vector<FileFailure> &failures, std::vector<FileFailure> *notKept)
{
    return Restorer(store, last, journal, scope, failures, notKept).run(view);
}

} // namespace qvext
