#pragma once

#include "run_context.h"

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qvext {

// Small files, read whole and written over in place in batches: the old bytes of a whole
// batch go to the journal and reach the disk with one flush before any of its files is
// written, each checked first to be still the file that was read.
class SmallFileBatch final {
public:
    explicit SmallFileBatch(RunContext &run);

    enum class Taken {
        Done,
        // To be changed window by window instead (the run has no journal, or its new content
        // would not fit in memory); the status already says Scanning then.
        WindowByWindow,
        // Not the file a look before the run found: to be opened and looked at again.
        Unconfirmed,
    };
    // Reads the file whole, and queues its new content when anything is replaced. confirmed:
    // id is what fstat found of file, not a look by path before the run, which the read
    // confirms.
    Taken take(const std::string &path, Descriptor &file, const Identity &id,
               bool confirmed = true);
    // Whether the file waits in the batch, to be written.
    bool waits(const Identity &id) const;
    // Writes every file of the batch.
    void flush();

private:
    struct Pending {
        FileEntry entry;
        std::string newTail;
        Record oldBytes; // where the journal holds them
        std::int64_t replacements;
    };

    void queue(FileEntry entry, std::string_view oldTail, std::string newTail,
               std::int64_t replacements);
    void writeInPlace(const Pending &p);
    bool holdsRead(int file, const FileEntry &e, std::uint64_t tailHash);
    void keepIdentity(int file, const FileEntry &e, mode_t now);

    RunContext &m_run;
    std::string m_text; // a whole file's bytes, used again for the next
    std::vector<Pending> m_batch;
    std::size_t m_batchBytes = 0;
    std::vector<std::pair<dev_t, ino_t>> m_batchFiles; // sorted
};

} // namespace qvext
