#pragma once

#include "line_breaks.h"
#include "run_observer.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qvext {

// Receives the changed text piece by piece: the unchanged stretches of the original and the
// replacements, in order. begin() comes before the first piece, end() after the last; a
// pass that finds nothing calls none of them.
class PieceSink {
public:
    virtual ~PieceSink() = default;
    virtual void begin(std::size_t originalSize) { (void)originalSize; }
    virtual void piece(std::string_view bytes) = 0;
    virtual void replacement(std::string_view bytes) { piece(bytes); }
    virtual void end() {}
};

// Replaces every occurrence of texts.find in text, left to right. Scanning resumes right
// after the replaced occurrence, so inserted text is never searched again and occurrences
// never overlap. Adds one to counter per replacement and reports the status rows Scanning,
// ReplacingStarted (when anything is found) and Replaced (after each replacement).
// Returns the number of replacements made by this pass.
std::int64_t scanAndReplace(std::string_view text, const ExchangeTexts &texts,
                            std::int64_t &counter, RunObserver &observer, PieceSink &sink);

// Where the inserted replacements lie in the new text.
struct Spans {
    std::vector<std::size_t> starts;
    std::size_t length = 0; // of the replacement as inserted, with the file's line breaks
};

// The same pass, changing text in memory; spans, when given, receives where the
// replacements went.
std::int64_t scanAndReplace(std::string &text, const ExchangeTexts &texts, std::int64_t &counter,
                            RunObserver &observer, Spans *spans = nullptr);

} // namespace qvext
