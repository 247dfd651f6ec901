#pragma once

#include "descriptor.h"
#include "journal.h"
#include "run_types.h"

#include <optional>
#include <string>
#include <vector>

namespace qvext {

// Where the undo data lives: $XDG_STATE_HOME/quillfen-vext, by default
// ~/.local/state/quillfen-vext; empty when neither names an absolute folder (never the
// current folder).
std::string defaultUndoFolder();

// Opens an existing undo folder for reading, refusing one that another user could have put
// there or written in: a symbolic link, another user's folder, or one its group or others may
// write in (problem says which; error the errno value when it cannot be opened at all).
Descriptor openUndoFolder(const std::string &folder, UndoFolderProblem &problem, int &error);

// The folder that keeps the last run's journal and undo data:
//   lock             held while a run, an undo or a recovery uses the folder
//   last-run/journal the last run's journal, with the old bytes of files changed in place
//   last-run/stash/  the old files themselves, where a new file took their place
//   previous-run/    the run before's data while the last run may still give it back: it is
//                    given back when the last run (even one cut short) changed nothing, and
//                    let go once it changed a file
//   discard-*        data that nothing can undo any more, being removed
// Each step of the hand-over is a rename within the folder, flushed before the next, so that
// whatever a crash leaves, the next start tells from these names and the journal which run
// can still be undone.
class UndoStore {
public:
    enum class Status { Ready, Busy, Unavailable };

    UndoStore() = default;
    ~UndoStore();
    UndoStore(const UndoStore &) = delete;
    UndoStore &operator=(const UndoStore &) = delete;

    // Opens the folder, creating it (and its missing parents) for the user alone, and takes
    // the lock without waiting for it. A folder another user could use is refused: problem().
    Status open(const std::string &folder, int &error);
    UndoFolderProblem problem() const { return m_problem; }
    const std::string &folder() const { return m_folder; }
    dev_t device() const { return m_device; }
    std::optional<std::uint64_t> freeBytes() const;

    // Whether the last run's folder holds a journal (or one that cannot be told apart).
    bool hasJournal() const;
    // The last run's journal, read afresh; nothing when there is none.
    struct LastRun {
        Descriptor journal;
        JournalContents contents;
    };
    std::optional<LastRun> lastRun() const;
    // The stash folder of the last run, opened for *at calls, and the names in it.
    Descriptor stashFolder() const;
    std::vector<std::string> stashNames() const;
    static std::string stashName(std::uint64_t sequence);

    // Sets the last run's undo data aside as the previous run's and starts a new journal.
    // Returns 0 or the errno value.
    int startRun(JournalWriter &journal, Descriptor &stash);
    // Opens the last run's journal for appending after its last whole record.
    int reopenJournal(JournalWriter &journal) const;
    // The same where that record's end is known already, from lastRun() under the same lock.
    int reopenJournal(JournalWriter &journal, off_t validEnd) const;
    // Removes the last run's undo data for good.
    void removeLastRun();
    // Removes, in the background, undo data set aside when a new run started. A run calls it
    // once its own files are on the disk: freeing a large old file would hold up its flushes.
    void removeSetAside();
    // Once a run has ended (or was settled after a crash): one that changed nothing gives the
    // run before's undo data its place back, so that run can still be undone; one that
    // changed files lets the run before's data go. Each step is flushed before the next.
    void settleRun(bool changedNothing);
    // Whether the run before's data waits to be given back or let go.
    bool hasPrevious() const;

private:
    // Renames the last run's data to be removed. 0 or the errno value.
    int discard(const char *name);
    // Folders an earlier version left: the run before's data named by a link.
    void adoptOlderLayout();

    std::string m_folder;
    Descriptor m_folderFd;
    Descriptor m_lock;
    dev_t m_device = 0;
    UndoFolderProblem m_problem = UndoFolderProblem::None;
};

} // namespace qvext
