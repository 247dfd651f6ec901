#pragma once

#include "file_errors.h"
#include "line_breaks.h"
#include "run_observer.h"
#include "scan_replace.h"

#include <cstdint>
#include <string>
#include <vector>

namespace qvext {

struct RunRequest {
    std::vector<std::string> paths; // in list order; empty entries are skipped
    ExchangeTexts texts;
    double progressMax = 100.0; // the progress bar's maximum
};

// The Replace button's run: every listed file is loaded, changed and written back when
// anything was replaced. A file that cannot be read or written is left as it was, its
// replacements are not counted, and the run goes on with the next. Reports progress
// (progressMax / count * (i + 1) before entry i), the status rows in order, then
// finished() once everything written is on the disk, then progress 0 and Ready.
RunOutcome runReplacement(const RunRequest &request, RunObserver &observer);

// The text of the message that ends a run: the completion message, followed by the failed
// files, or why no run took place.
std::string outcomeMessage(const RunOutcome &outcome);

struct PreviewResult {
    FileError error;  // set when the file could not be read
    std::string text; // the file's text with every replacement made
    Spans spans;      // where the replacements lie in text
    std::int64_t replacements = 0;
};

// The preview of one file: the same loading and pass as a run, with a counter of its own
// starting at 0, and nothing written. Ends with the status Ready.
PreviewResult previewFile(const std::string &path, const ExchangeTexts &texts,
                          RunObserver &observer);

} // namespace qvext
