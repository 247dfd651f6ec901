#pragma once

#include "line_breaks.h"
#include "run_types.h"

#include <functional>
#include <string>
#include <vector>

namespace qvext {

struct UndoOutcome {
    enum class Kind {
        Completed,
        NothingToUndo, // no run to undo (none yet, it changed nothing, or it was undone)
        Busy,          // a run or an undo is using the undo data now
        Unavailable,   // the undo folder cannot be used
        Superseded,    // the last run is no longer the one the user was asked about
    };
    Kind kind = Kind::Completed;
    std::int64_t restored = 0; // files put back as they were before the run
    std::vector<FileFailure> failures;
    // Files whose bytes are back, but not all they were (not counted as restored).
    std::vector<FileFailure> notKept;
    std::optional<RecoveryReport> recovered;
    std::string undoFolder;
    int undoError = 0;
    UndoFolderProblem undoProblem = UndoFolderProblem::None; // why it was refused
};

// What undo would take back: the last run's texts, when it began and how many files it
// changed, for the user to see before choosing to undo it.
struct RunDescription {
    ExchangeTexts texts;                   // a line break marked '\n'
    std::optional<std::int64_t> startedAt; // wall clock, ns since 1970; none in older undo data
    std::int64_t filesChanged = 0;         // different paths the run changed for good
};
bool sameRun(const RunDescription &a, const RunDescription &b);

// The run undo would take back now; nothing when there is none.
std::optional<RunDescription> describeLastRun(const std::string &undoFolder);

// What undoLastRun tells as it goes, for a caller that says each at once; the journal is read
// once for all of them.
struct UndoReports {
    // What the start found of work cut short, and the run undo would take back after it.
    std::function<void(const RecoveryReport &, const std::optional<RunDescription> &)> recovered;
    // The run about to be undone, before any file is put back.
    std::function<void(const RunDescription &)> starting;
};

// Puts every file the last run changed back as it was: its bytes, and the file itself
// (owner, group, mode, ACLs, extended attributes and links never changed). A file changed
// again since the run is left as it is and reported. The undo data is removed once every
// file is back; a file already back counts as restored, so an undo that left some files
// can be tried again. With expected, only that run is undone: when another has taken its
// place since it was described, nothing is done (Superseded). Work cut short is recovered
// first (RecoveryReport; an undo cut short is this undo, finished).
UndoOutcome undoLastRun(const std::string &undoFolder,
                        const std::optional<RunDescription> &expected = std::nullopt,
                        const UndoReports &reports = {});

// Whether the last run in that folder changed files that undo can put back.
bool canUndo(const std::string &undoFolder);

} // namespace qvext
