#pragma once

#include "unified_diff.h"

#include <functional>
#include <string>
#include <vector>

namespace qvext {

// What a run would make of one file, and the name its diff goes by.
struct FilePreview {
    std::string path;
    std::string oldText;
    std::string newText;
    std::vector<TextEdit> edits; // that make newText of oldText
    std::int64_t replacements = 0;
    // The listings that change it: a later listing finds what the ones before it left.
    std::int64_t listingsChanged = 0;
};

// Works out what a run over paths would do, and writes nothing: file by file, in the order
// each is first listed. As in the run, a file listed more than once (again, or under another
// name: a hard link, a symbolic link) is one file, which each listing replaces again in what
// the one before left. changed hears of each file with replacements; failed of each listing
// that cannot be read.
void previewRun(const std::vector<std::string> &paths, const ExchangeTexts &texts,
                const std::function<void(const FilePreview &)> &changed,
                const std::function<void(const FileFailure &)> &failed);

struct FileDiffCounts {
    std::int64_t replacements = 0;
    std::int64_t listingsChanged = 0;
};

// The same run as one unified diff, file after file, written as the pass goes: a file listed
// once is never held whole, whatever its size (one listed more than once still is). A read
// that fails midway leaves that file's diff cut short, and failed hears of it.
void diffRun(const std::vector<std::string> &paths, const ExchangeTexts &texts,
             const DiffSink &write, const std::function<void(const FileDiffCounts &)> &changed,
             const std::function<void(const FileFailure &)> &failed);

} // namespace qvext
