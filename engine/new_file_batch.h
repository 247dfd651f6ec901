#pragma once

#include "pass.h"
#include "run_context.h"
#include "stream_pass.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace qvext {

class BatchFlush;

// Whether an open file is still as read (its size, times, inode): Done, Changed, or
// ReadFailed when it cannot be looked at.
StreamResult unchanged(int fd, const Identity &id);

// Large files whose new content goes to a new file that takes the old one's place, in
// batches. Each new file is written as its file is read, with no name yet, so no crash can
// leave it behind; then the journal names a whole batch's new files with one flush, their
// contents reach the disk together, and only then does each get its name and take its
// place, so the disk works on the batch at once rather than waiting on each file.
class NewFileBatch final {
public:
    // A file read up to its first occurrence.
    struct Waiting {
        std::string path;
        Descriptor source;
        Identity id; // as read; follows the changes of its times that the run itself makes
        std::int64_t first = 0;
        LineBreak lineBreak = LineBreak::CrLf;
        std::unique_ptr<ReplacingScanner> scanner;
        FileEntry entry; // made as it was read: the review's choice is the one of its entry
    };
    enum class Taken {
        Waits,   // written, waiting for the batch's flush
        Done,    // reported
        InPlace, // no new file can replace it: file is left to be written in place
    };

    explicit NewFileBatch(RunContext &run);
    ~NewFileBatch();

    // Writes the file's new content to a new file.
    Taken take(Waiting &file);
    // Whether the batch holds as many files or bytes as it may: time to flush it.
    bool full() const { return m_full; }
    // Whether the file waits in the batch.
    bool waits(const Identity &id) const;
    // Puts every waiting new file in its place; returns the files that could not take one
    // (their old file could get no second name in the undo folder), to be written in place.
    std::vector<Waiting> flush();

private:
    struct Change;

    bool create(Change &c);
    Taken write(Change &c);
    bool name(std::vector<Change> &batch, BatchFlush &flushes);
    int flushJournal(const std::vector<Change> &batch, BatchFlush &flushes);
    bool keepOldFile(Change &c);
    void drop(Change &c);
    void takePlace(Change &c, std::vector<Waiting> &inPlace);

    RunContext &m_run;
    std::vector<Change> m_waiting;
    std::int64_t m_waitingBytes = 0;
    std::set<std::pair<dev_t, ino_t>> m_waitingFiles;
    bool m_full = false;
};

} // namespace qvext
