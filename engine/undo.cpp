/*
 * Undoes the last run recorded in an undo folder, and describes that run for the user beforehand.
 * undoLastRun locks the store, recovers work cut short, reads the journal once into a view, and
 * checks that the run is still undoable and is the one the caller was shown. It then puts files
 * back between an UndoStart and an UndoEnd journal record, syncing the journal after each. The
 * last run's data is removed only when no failure was recorded. describeLastRun and canUndo only
 * read the journal; they open no UndoStore and take no lock.
 */
#include "undo.h"

#include "recovery.h"
#include "restore.h"
#include "run_journal.h"
#include "signal_guard.h"
#include "undo_store.h"

#include <algorithm>
#include <fcntl.h>
#include <string_view>
#include <vector>

namespace qvext {
namespace {

// Busy stays Busy; every other status is reported as Unavailable, carrying the folder and the
// errno.
UndoOutcome unavailable(UndoStore::Status status, const std::string &folder, int error)
{
    UndoOutcome outcome;
    outcome.kind = status == UndoStore::Status::Busy ? UndoOutcome::Kind::Busy
                                                     : UndoOutcome::Kind::Unavailable;
    outcome.undoFolder = folder;
    outcome.undoError = error;
    return outcome;
}

// A run can be undone only if it ended, kept undo data, changed at least one file and has not been
// fully undone already.
bool undoable(const JournalView &view)
{
    return view.runEnded && view.undoKept && view.changedAnyFile() && !view.undoComplete;
}

std::optional<RunDescription> describe(const JournalView &view)
{
    if (!undoable(view))
        return std::nullopt;
    // Files, not changes: a file may be named twice. Sorted views, not a set of copies.
    std::vector<std::string_view> changed;
    changed.reserve(view.files.size());
    for (const JournalView::File &f : view.files) {
        if (f.changed())
            changed.push_back(f.entry.path);
    }
    std::sort(changed.begin(), changed.end());
    // Counts distinct paths. For example, changed paths b, a, b sort to a, b, b, and unique leaves
    // 2.
    const auto files = std::unique(changed.begin(), changed.end()) - changed.begin();
    return RunDescription{view.texts, view.startedAt, static_cast<std::int64_t>(files)};
}

} // namespace

bool sameRun(const RunDescription &a, const RunDescription &b)
{
    return a.texts.find == b.texts.find && a.texts.replace == b.texts.replace &&
           a.startedAt == b.startedAt && a.filesChanged == b.filesChanged;
}

UndoOutcome undoLastRun(const std::string &undoFolder,
                        const std::optional<RunDescription> &expected, const UndoReports &reports)
{
    const SignalGuard guard;
    UndoStore store;
    int err = 0;
    const UndoStore::Status status = store.open(undoFolder, err);
    if (status != UndoStore::Status::Ready) {
        UndoOutcome outcome = unavailable(status, undoFolder, err);
        outcome.undoProblem = store.problem();
        return outcome;
    }
    UndoOutcome outcome;
    std::optional<JournalRead> read;
    // recoverWithStore is given read, and read is only filled below when it is still empty, so a
    // journal read during recovery is not read a second time.
    std::optional<RecoveryReport> recovered = recoverWithStore(store, &read);
    if (recovered && recovered->undo) {
        // The start finished an undo that was cut short: that is this undo.
        if (reports.recovered)
            reports.recovered(*recovered, describeLastRun(undoFolder));
        outcome.restored = recovered->restored;
        outcome.failures = std::move(recovered->failures);
        return outcome;
    }
    outcome.recovered = std::move(recovered);
    // Read and worked out once: a journal of many files takes a while to go through.
    if (!read) {
        if (std::optional<UndoStore::LastRun> last = store.lastRun()) {
            JournalView view = viewJournal(last->contents);
            read.emplace(JournalRead{std::move(*last), std::move(view)});
        }
    }
    // Both parts are moved out of read, which is not touched again.
    const std::optional<UndoStore::LastRun> last =
        read ? std::optional<UndoStore::LastRun>(std::move(read->last)) : std::nullopt;
    const std::optional<JournalView> view =
        read ? std::optional<JournalView>(std::move(read->view)) : std::nullopt;
    const std::optional<RunDescription> now = view ? describe(*view) : std::nullopt;
    // The recovered report goes out with the run found after recovery, possibly none.
    if (outcome.recovered && reports.recovered)
        reports.recovered(*outcome.recovered, now);
    if (!now) {
        // When the caller described a run and none is left to undo, the run it was asked about is
        // gone, so the result is Superseded, not NothingToUndo.
        outcome.kind = expected ? UndoOutcome::Kind::Superseded : UndoOutcome::Kind::NothingToUndo;
        return outcome;
    }
    if (expected && !sameRun(*expected, *now)) {
        outcome.kind = UndoOutcome::Kind::Superseded;
        return outcome;
    }
    if (reports.starting)
        reports.starting(*now);
    JournalWriter journal;
    // The journal is cut back to its last valid record, and UndoStart is appended and synced
    // before any file is touched. A restore cut short is then already marked in the journal.
    if ((err = store.reopenJournal(journal, last->contents.validEnd)) != 0 ||
        (err = journal.append(RecordType::UndoStart, std::string())) != 0 ||
        (err = journal.sync()) != 0)
        return unavailable(UndoStore::Status::Unavailable, undoFolder, err);
    outcome.restored = restoreFiles(store, *last, *view, journal, RestoreScope::Changed,
                                    outcome.failures, &outcome.notKept);
    // What no record names cannot be put back; the undo data is kept for a closer look.
    if (undoDataDamaged(store, *last, *view))
        outcome.failures.push_back({undoFolder, FileStep::Restore, Cause::UndoDataDamaged, 0});
    // UndoEnd records whether every file came back.
    err = journal.append(RecordType::UndoEnd, encodeUndoEnd(outcome.failures.empty()));
    if (!err)
        err = journal.sync();
    if (err)
        outcome.failures.push_back({undoFolder, FileStep::Restore, Cause::System, err});
    // After any failure the undo data stays, so the undo can be tried again.
    if (outcome.failures.empty())
        store.removeLastRun();
    return outcome;
}

std::optional<RunDescription> describeLastRun(const std::string &undoFolder)
{
    UndoFolderProblem problem = UndoFolderProblem::None;
    int err = 0;
    const Descriptor folder = openUndoFolder(undoFolder, problem, err);
    // With no usable folder or no journal, the result is nothing.
    const Descriptor fd(folder.valid() ? ::openat(folder.get(), "last-run/journal",
                                                  O_RDONLY | O_NOFOLLOW | O_CLOEXEC)
                                       : -1);
    if (!fd.valid())
        return std::nullopt;
    const std::optional<JournalContents> contents = readJournal(fd.get());
    return contents ? describe(viewJournal(*contents)) : std::nullopt;
}

bool canUndo(const std::string &undoFolder)
{
    return describeLastRun(undoFolder).has_value();
}

} // namespace qvext
