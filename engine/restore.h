#pragma once

#include "run_journal.h"
#include "run_types.h"
#include "undo_store.h"

#include <cstdint>
#include <vector>

namespace qvext {

// Which files of the last run restoreFiles() puts back.
enum class RestoreScope {
    Changed,  // every file the run changed that still holds exactly what the run wrote
    Begun,    // those an interrupted undo had begun on, whatever they hold now
    NotBegun, // the rest of an interrupted undo
};

// Puts back files of the last run's journal, latest first. Returns how many are back as
// they were (including those found so already); appends the failures, and to notKept the
// files whose bytes are back but not all they were (a set-id bit, capabilities), which are
// not counted.
std::int64_t restoreFiles(UndoStore &store, const UndoStore::LastRun &last, JournalWriter &journal,
                          RestoreScope scope, std::vector<FileFailure> &failures,
                          std::vector<FileFailure> *notKept = nullptr);
// The same with the journal's view worked out already (view: of last's contents).
std::int64_t restoreFiles(UndoStore &store, const UndoStore::LastRun &last, const JournalView &view,
                          JournalWriter &journal, RestoreScope scope,
                          std::vector<FileFailure> &failures,
                          std::vector<FileFailure> *notKept = nullptr);

} // namespace qvext
