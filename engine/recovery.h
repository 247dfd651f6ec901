#pragma once

#include "run_types.h"
#include "undo_store.h"

#include <optional>
#include <string>

namespace qvext {

// At start: finds a run or an undo that was cut short and finishes it, so that every file
// is wholly old or wholly new, and removes the temporary files it left. Nothing when there
// was nothing to do (or another process is using the undo data).
std::optional<RecoveryReport> recoverInterrupted(const std::string &undoFolder);

// Recovery with the undo folder already locked; see recoverInterrupted().
std::optional<RecoveryReport> recoverWithStore(UndoStore &store);

// Whether the last run's undo data shows damage: whole records beyond a damaged one, or an
// old file kept in the stash that no record names (its record lost).
bool undoDataDamaged(const UndoStore &store, const UndoStore::LastRun &last);

} // namespace qvext
