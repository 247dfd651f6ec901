#pragma once

#include "run_context.h"
#include "small_file_batch.h"

#include <cstdint>
#include <string>

namespace qvext {

// A large file, or a small one whose new content would not fit in memory: read and written
// window by window. A new file made beside it takes its place by rename while the old one
// stays in the undo folder; where that cannot be, the file is written over in place once
// its old bytes are in the journal.
class LargeFileChange final {
public:
    // batch: written first whenever a large file is about to change.
    LargeFileChange(RunContext &run, SmallFileBatch &batch);

    // scanning: the status already says Scanning.
    void change(const std::string &path, Descriptor &file, const Identity &id,
                bool scanning = false);

private:
    enum class Attempt {
        Done,     // changed, or reported
        FallBack, // nothing was done: write it in place instead
    };

    Attempt replaceByNewFile(const std::string &path, Descriptor &source, Identity &id,
                             std::int64_t first, LineBreak lineBreak, ReplacingScanner &scanner);
    bool keepOldFile(int folder, const std::string &name, const std::string &stashName, int source,
                     Identity &id);
    bool mayWriteInPlace(const std::string &path, int file, const Identity &id,
                         ReplacingScanner &scanner);
    void changeInPlace(const std::string &path, Descriptor &source, const Identity &id,
                       std::int64_t first, LineBreak lineBreak, ReplacingScanner &scanner);

    RunContext &m_run;
    SmallFileBatch &m_batch;
};

} // namespace qvext
