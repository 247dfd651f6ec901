#pragma once

#include "line_breaks.h"
#include "matcher.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace qvext {

// Regular expressions are PCRE2's (Perl's syntax), compiled for UTF-8 that may hold invalid
// bytes, with Unicode classes for \w, \d and \b, and JIT.

// A match, and what its end depends on, may span at most this many bytes: the pass holds no
// more of a file than that beyond its read window.
inline constexpr std::size_t kLongestRegexMatch = 1u << 20;
// A look-behind may look back this many characters at most (four bytes each, within the bytes
// a matcher may look back at).
inline constexpr std::uint32_t kMostLookBehind = kMatchContext / 4;

// Thrown while a file is searched when the pattern needs more work on it than a run allows
// (PCRE2's match limit, or a match longer than kLongestRegexMatch): the file is left as it is.
class PatternTooCostly final : public std::runtime_error {
public:
    PatternTooCostly()
        : std::runtime_error("the pattern needs too much work on this file")
    {
    }
};

// Why a pattern cannot be used: the library's words and the character where it failed
// (counted from 0 in the pattern as typed).
struct PatternError {
    std::string message;
    std::size_t offset = 0;
};

// Nothing when the texts are no pattern, or a pattern (and replacement) that can be used.
std::optional<PatternError> patternError(const ExchangeTexts &texts);

// The pattern as it searches a file with this line break: \n and a typed line break stand
// for the file's line break (outside brackets).
std::string patternForFile(std::string_view pattern, LineBreak lineBreak);

// Whether the pattern names a line break, so the file's own must be known.
bool patternMarksLineBreaks(std::string_view pattern);

// replace: $1, ${1} and ${name} give what that group matched (nothing when it did not take
// part), $$ gives $; anything else is itself.
std::unique_ptr<TextMatcher> makeRegexMatcher(const std::string &pattern,
                                              const std::string &replace, bool matchCase);

} // namespace qvext
