#pragma once

#include "descriptor.h"
#include "journal.h"

#include <optional>
#include <string>
#include <vector>

namespace qvext {

// Where the undo data lives: $XDG_STATE_HOME/quillfen-vext, by default
// ~/.local/state/quillfen-vext.
std::string defaultUndoFolder();

// The folder that keeps the last run's journal and undo data:
//   lock             held while a run, an undo or a recovery uses the folder
//   last-run/journal the last run's journal, with the old bytes of files changed in place
//   last-run/stash/  the old files themselves, where a new file took their place
//   discard-*        undo data of an earlier run, being removed
class UndoStore {
public:
    enum class Status { Ready, Busy, Unavailable };

    UndoStore() = default;
    ~UndoStore();
    UndoStore(const UndoStore &) = delete;
    UndoStore &operator=(const UndoStore &) = delete;

    // Opens the folder, creating it, and takes the lock without waiting for it.
    Status open(const std::string &folder, int &error);
    const std::string &folder() const { return m_folder; }
    dev_t device() const { return m_device; }
    std::optional<std::uint64_t> freeBytes() const;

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

    // Sets the last run's undo data aside (it is removed in the background) and starts a
    // new journal. Returns 0 or the errno value.
    int startRun(JournalWriter &journal, Descriptor &stash);
    // Opens the last run's journal for appending after its last whole record.
    int reopenJournal(JournalWriter &journal) const;
    // Removes the last run's undo data for good.
    void removeLastRun();
    // Removes, in the background, undo data set aside when a new run started. A run calls it
    // once its own files are on the disk: freeing a large old file would hold up its flushes.
    void removeSetAside();
    // Once a run has ended (or was settled after a crash): one that changed nothing gives the
    // run before's undo data its place back, so that run can still be undone; one that
    // changed files lets the run before's data go.
    void settleRun(bool changedNothing);
    // The name under which the run before's data waits while the last run may give it back.
    std::string previousName() const;

private:
    // Moves the last run's undo data out of the way, to be removed.
    void setAsideLastRun();

    std::string m_folder;
    Descriptor m_folderFd;
    Descriptor m_lock;
    dev_t m_device = 0;
    std::string m_setAside; // what this run set aside of the last one, if anything
};

} // namespace qvext
