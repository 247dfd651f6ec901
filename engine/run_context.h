#pragma once

#include "batch_flush.h"
#include "files.h"
#include "run_journal.h"
#include "run_types.h"
#include "stream_pass.h"
#include "undo_store.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace qvext {

// What the parts of one run share: the request, the report, the journal and the undo folder,
// and how a file's change is noted as done, left or failed.
class RunContext final {
public:
    // store: none when the undo folder cannot be used (error: why), which only a run
    // without undo goes on without.
    RunContext(const RunRequest &request, RunObserver &observer, UndoStore *store, int error);
    ~RunContext();
    RunContext(const RunContext &) = delete;
    RunContext &operator=(const RunContext &) = delete;

    const RunRequest &request() const { return m_request; }
    RunObserver &observer() { return m_observer; }
    RunOutcome &outcome() { return m_outcome; }
    UndoStore *store() const { return m_store; }
    JournalWriter &journal() { return m_journal; }
    int stash() const { return m_stash.get(); }
    // Why the run has no journal, when it has none.
    int journalError() const { return m_journalError; }
    // The window a large file is read and written in, used again for the next.
    std::string &window() { return m_window; }
    // How many descriptors the files the run keeps open may take: half of what the process
    // may open, the rest left to the program itself and the file at hand. The batch of new
    // files takes half of it, the old files let go later the other half.
    std::size_t descriptorsToKeep() const { return m_descriptorsToKeep; }

    // start: the RunStart record. 0, or the errno value when the journal cannot begin.
    int begin(const std::string &start);
    // Goes on without a journal, which only a run without undo may.
    void dropJournal(int error);
    bool journaled() const { return m_journal.valid(); }
    // Whether an open file is the program's own undo data (its journal, or anything in the
    // undo folder), which a run never changes.
    bool isOwnUndoData(int file, const Identity &id);
    bool stopRequested() const;
    // Reports a large file's progress as it is read: offsets from..to of what is read stand
    // for start..end of the file's size.
    Reached reportReading(std::int64_t from, std::int64_t to, std::int64_t start, std::int64_t end,
                          std::int64_t size);

    // Moves on to the list's entry at index.
    void beginListing(std::size_t index) { m_listing = index; }
    bool afterReview() const { return m_request.reviewed != nullptr; }
    // After a review, what it chose of the entry at hand; nullptr when it chose nothing
    // there, or when there was no review.
    const ReviewedChoice *reviewed() const;
    // The occurrences of the entry at hand to make; nullptr: every one.
    const OccurrenceChoice *choice() const;

    // Failures name a file as the list does.
    void noteListedName(const std::string &path, const std::string &listed);
    void fail(const std::string &path, FileStep step, Cause cause, int error,
              std::int64_t replacements);
    // Reports a file whose change did not happen; the journal notes it was left alone.
    void failed(const std::string &path, const StreamResult &result, std::int64_t made,
                std::uint64_t sequence);

    // file: open, for what a write drops and the run gives back (its capabilities).
    FileEntry newEntry(ChangeKind kind, const std::string &path, int file, const Identity &id,
                       std::int64_t start, LineBreak lineBreak);
    void leave(std::uint64_t sequence);
    // A file changed all the same, with something of what it is that could not be kept.
    void notKept(const std::string &path, Cause cause);
    // Gives a file written over in place back what the write made the system drop: its
    // set-id bits and its capabilities; reports what cannot be given back.
    void keepIdentityOf(int file, const FileEntry &e);
    // file: no longer needed once its change is noted (a file's lease ends before).
    void finishChange(const std::string &path, int file, std::uint64_t sequence,
                      std::int64_t newSize, std::uint64_t newHash);
    // The same with what the file was found to be after its write (nothing: unknown).
    void finishChange(const std::string &path, const std::optional<Identity> &after,
                      std::uint64_t sequence, std::int64_t newSize, std::uint64_t newHash);

    // Everything the run wrote reaches the disk before the run says it is done. false when a
    // flush failed (reported).
    bool syncFileSystems();
    // A file written in place is flushed itself, before it counts as done, where the closing
    // syncfs may not reach the disk (FUSE, NFS, SMB: batch_flush.h). false when that flush
    // failed (reported; the run then keeps its journal, as after any failed flush).
    bool flushWrittenInPlace(int file, dev_t device, const std::string &path);
    // Without undo the journal keeps old bytes only until the new ones are on the disk; after
    // a failed flush it keeps them all.
    void settleWithoutUndo();
    bool flushFailed() const { return m_flushFailed; }

    // A replaced file's old self, which no name keeps any more (a run without undo): its
    // blocks are freed once the run is done, by a process of its own, so that neither the
    // freeing nor the discards it brings hold up the run's flushes.
    void releaseLater(Descriptor old);
    // Lets the old files go now, in the background.
    void releaseOldFiles();

private:
    struct FileSystem {
        dev_t device;
        Descriptor file;
        std::string firstPath;
    };

    const std::string &listedName(const std::string &path) const;
    bool pathOf(int fd, std::string &into);
    void keepFileSystem(dev_t device, const std::string &path);

    const RunRequest &m_request;
    RunObserver &m_observer;
    UndoStore *m_store;
    int m_journalError;
    RunOutcome m_outcome;
    JournalWriter m_journal;
    Descriptor m_stash;
    off_t m_afterStart = 0;
    std::uint64_t m_sequence = 0;
    std::size_t m_listing = 0;
    std::unordered_map<std::string, std::string> m_listedAs;
    std::string m_window;
    std::vector<FileSystem> m_fileSystems;
    OwnFlushWhereNeeded m_ownFlush;
    std::optional<std::string> m_undoFolder;            // as the system names it, once looked up
    std::optional<Descriptor> m_procFds;                // /proc/self/fd, once opened
    std::string m_link;                                 // room for what a link says
    std::string m_filePath;                             // a file's path, used again for the next
    std::optional<std::pair<dev_t, ino_t>> m_journalId; // once looked up
    bool m_flushFailed = false;
    bool m_notedChanged = false; // without undo: the journal says files changed
    std::vector<Descriptor> m_oldFiles;
    std::size_t m_descriptorsToKeep;
};

} // namespace qvext
