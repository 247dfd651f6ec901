#pragma once

#include "run_types.h"

#include <string>
#include <vector>

namespace qvext {

struct UndoOutcome {
    enum class Kind {
        Completed,
        NothingToUndo, // no run to undo (none yet, it changed nothing, or it was undone)
        Busy,          // a run or an undo is using the undo data now
        Unavailable,   // the undo folder cannot be used
    };
    Kind kind = Kind::Completed;
    std::int64_t restored = 0; // files put back as they were before the run
    std::vector<FileFailure> failures;
    // Files whose bytes are back, but not all they were (not counted as restored).
    std::vector<FileFailure> notKept;
    std::optional<RecoveryReport> recovered;
    std::string undoFolder;
    int undoError = 0;
};

// Puts every file the last run changed back as it was: its bytes, and the file itself
// (owner, group, mode, ACLs, extended attributes and links never changed). A file changed
// again since the run is left as it is and reported. The undo data is removed once every
// file is back; a file already back counts as restored, so an undo that left some files
// can be tried again.
UndoOutcome undoLastRun(const std::string &undoFolder);

// Whether the last run in that folder changed files that undo can put back.
bool canUndo(const std::string &undoFolder);

} // namespace qvext
