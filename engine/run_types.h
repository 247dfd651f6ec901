#pragma once

#include "line_breaks.h"
#include "occurrence_choice.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace qvext {

// Where a run or a preview stands with the file it is working on, in the order a file goes
// through them. The windows turn each into the status line's text.
enum class Phase {
    Loading,          // the file is open and being read
    Scanning,         // looking for the search text
    ReplacingStarted, // the search text occurs in the file
    Replaced,         // one more replacement; the counter says how many in all
    Saving,           // the file's new content is being kept
    Ready,            // the run or the preview has ended
};

// What was being done to a file when it failed.
enum class FileStep {
    Read,     // reading it
    Write,    // putting its new content in place
    KeepUndo, // keeping what undo needs to put it back
    Restore,  // putting it back as it was (undo, or after an interrupted run)
};

enum class Cause {
    System,             // the system refused; error holds the errno value
    EmptyPath,          // the entry names no file
    InvalidPath,        // the entry cannot be a path (it holds a NUL byte)
    NotRegularFile,     // a device, a pipe, a socket
    ChangedDuringRun,   // another program changed it while the run worked on it
    ChangedSinceRun,    // it was changed after the run, so undo leaves it alone
    ChangedSinceReview, // it no longer holds what the review showed, so it was left alone
    NotReviewed,        // the review was stopped before it, so it was left alone
    UndoDataDamaged,    // what undo needs of it is damaged or missing
    LeftIncomplete,     // a write failed part way and the old content could not be put back
                        // at once; undo (or the next start) puts it back from the journal
    SetIdBitsDropped,   // changed, but the system dropped its set-user-ID or set-group-ID bit,
                        // which only its owner may set again
    // Changed, but the system dropped its file capabilities, which only a privileged user
    // may set again.
    CapabilitiesDropped,
    // Another program has it open, so it could not be held off the file while it was
    // written: left as it is.
    InUse,
    // It is this program's own undo data, which a run never changes.
    OwnUndoData,
    // The regular expression needs more work on it than a run allows: left as it is.
    PatternTooCostly,
    // The replacement holds characters that the file's encoding cannot hold: left as it is.
    NotEncodable,
};

// Why the undo folder was refused: another user could use what it holds against the user.
enum class UndoFolderProblem {
    None,
    NoHome,       // neither XDG_STATE_HOME nor HOME names a folder to keep it in
    SymbolicLink, // it is a symbolic link
    NotOwned,     // another user owns it
    OpenToOthers, // its group or other users may write in it
};

struct FileFailure {
    std::string path;
    FileStep step = FileStep::Read;
    Cause cause = Cause::System;
    int error = 0;

    bool operator==(const FileFailure &) const = default;
};

// What the start of a run or of the program found of a run or an undo that was cut short
// (killed, a power loss) and what it did about it, so that every file is wholly old or new.
struct RecoveryReport {
    bool undo = false;           // an undo was cut short, and has been finished
    std::int64_t keptNew = 0;    // files that keep their new content
    std::int64_t rolledBack = 0; // files put back to their old content
    std::int64_t restored = 0;   // undo: files put back as they were before the run
    std::int64_t temporariesRemoved = 0;
    bool undoable = false; // the settled run kept undo data and changed files
    std::vector<FileFailure> failures;
};

struct RunOutcome {
    enum class Kind {
        Completed,       // the run went over the list (perhaps cancelled part way)
        NoFiles,         // no entry names a file: nothing was run
        EmptySearch,     // nothing to search for: nothing was run
        NoUndoRoom,      // the undo data would not fit; nothing was changed
        UndoBusy,        // another run is using the undo data; nothing was changed
        UndoUnavailable, // the undo folder cannot be used; nothing was changed
        NoMemory,        // not enough memory to start the run; nothing was changed
    };
    Kind kind = Kind::Completed;
    std::int64_t replacements = 0;
    std::int64_t filesChanged = 0;
    std::int64_t filesTried = 0; // entries naming a file that the run came to
    bool cancelled = false;
    bool undoKept = false; // the changed files can be put back with undo
    std::vector<FileFailure> failures;
    // Files changed all the same, with something of what they are that could not be kept.
    std::vector<FileFailure> notKept;
    std::optional<RecoveryReport> recovered; // an earlier run was found cut short
    // NoUndoRoom: how much the undo data may need, and how much room its folder has.
    std::uint64_t undoBytesNeeded = 0;
    std::uint64_t undoBytesFree = 0;
    // UndoUnavailable: the folder and the errno value, or why it was refused.
    std::string undoFolder;
    int undoError = 0;
    UndoFolderProblem undoProblem = UndoFolderProblem::None;
};

// Asks a run, a preview or an undo to stop. A run stops between files; a file whose change
// has begun is finished first, so every file ends wholly old or wholly new.
class CancelToken {
public:
    void cancel() { m_cancelled.store(true, std::memory_order_relaxed); }
    bool cancelled() const { return m_cancelled.load(std::memory_order_relaxed); }
    void reset() { m_cancelled.store(false, std::memory_order_relaxed); }

private:
    std::atomic<bool> m_cancelled{false};
};

// What a run is asked to do.
struct RunRequest {
    std::vector<std::string> paths; // in list order, as bytes; empty entries are skipped
    ExchangeTexts texts;
    std::string undoFolder; // keeps the journal and the undo data
    bool keepUndo = true;   // false: go on without undo (the journal is still kept)
    const CancelToken *cancel = nullptr;
    // After a review: one entry per path, and only the chosen occurrences are made; a path
    // without one is left alone. None: every occurrence of every file.
    std::shared_ptr<const std::vector<std::optional<ReviewedChoice>>> reviewed = nullptr;
    // After a review: why it left an entry out (it could not read it, or was stopped before
    // it), one per path or none. The run reports each such entry as not changed, unread.
    std::shared_ptr<const std::vector<std::optional<FileFailure>>> leftOut = nullptr;
};

// What a run or a preview reports while it works, in the order the status line and the
// progress bar show it. status(Replaced) comes once per replacement, so it must be cheap.
class RunObserver {
public:
    virtual ~RunObserver() = default;
    virtual void status(Phase phase, std::int64_t counter) = 0;
    // Before entry fileNumber - 1 of fileCount is worked on; (0, fileCount) when done.
    virtual void progress(std::size_t fileNumber, std::size_t fileCount) = 0;
    // Within a file read window by window: done of total units of its work, once a window.
    virtual void fileProgress(std::int64_t done, std::int64_t total)
    {
        (void)done;
        (void)total;
    }
    // Once the run has ended and everything it wrote is on the disk, before the progress
    // and status are reset.
    virtual void finished(const RunOutcome &outcome) { (void)outcome; }
};

class SilentObserver final : public RunObserver {
public:
    void status(Phase, std::int64_t) override {}
    void progress(std::size_t, std::size_t) override {}
};

} // namespace qvext
