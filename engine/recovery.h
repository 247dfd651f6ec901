#pragma once

#include "run_journal.h"
#include "run_types.h"
#include "undo_store.h"

#include <optional>
#include <string>

namespace qvext {

// At start: finds a run or an undo that was cut short and finishes it, so that every file
// is wholly old or wholly new, and removes the temporary files it left. Nothing when there
// was nothing to do (or another process is using the undo data).
std::optional<RecoveryReport> recoverInterrupted(const std::string &undoFolder);

// The last run's journal, read and gone through.
struct JournalRead {
    UndoStore::LastRun last;
    JournalView view;
};

// Recovery with the undo folder already locked; see recoverInterrupted(). unchanged: when
// there was nothing to finish and the folder was left as it was, the journal read to find
// that out, so that undo need not read a large one again.
std::optional<RecoveryReport> recoverWithStore(UndoStore &store,
                                               std::optional<JournalRead> *unchanged = nullptr);

// Whether the last run's undo data shows damage: whole records beyond a damaged one, or an
// old file kept in the stash that no record names (its record lost).
bool undoDataDamaged(const UndoStore &store, const UndoStore::LastRun &last);
// The same where its journal has been gone through already.
bool undoDataDamaged(const UndoStore &store, const UndoStore::LastRun &last,
                     const JournalView &view);

} // namespace qvext
