#pragma once

#include "new_file_batch.h"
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

    // scanning: the status already says Scanning. A file that a new file replaces waits
    // for the batch of them to be written.
    void change(const std::string &path, Descriptor &file, const Identity &id,
                bool scanning = false);
    // Whether the file waits for its new file.
    bool waits(const Identity &id) const;
    // Writes every file that waits.
    void flush();

private:
    void inPlace(NewFileBatch::Waiting &file, const Identity &read);
    bool mayWriteInPlace(const std::string &path, int file, const Identity &id,
                         ReplacingScanner &scanner);
    void changeInPlace(NewFileBatch::Waiting &file);

    RunContext &m_run;
    SmallFileBatch &m_batch;
    NewFileBatch m_newFiles;
};

} // namespace qvext
