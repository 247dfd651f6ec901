#pragma once

#include "search_options.h"

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace qvext {

// Where a match lies in the text searched.
struct Hit {
    enum Kind {
        None,    // no match starts at or after the place asked
        Found,   // a match of length bytes at start, whatever text follows
        Pending, // a match may start at start: the text after the end decides
    };
    Kind kind = None;
    std::size_t start = 0;
    std::size_t length = 0;
};

// How many bytes settled before a text a matcher may look back at.
inline constexpr std::size_t kMatchContext = 64;

// Finds the search text in text that arrives window by window, by the search options.
class TextMatcher {
public:
    virtual ~TextMatcher() = default;
    // The first match that starts at or after from and ends inside text. before: the bytes
    // just before text (at most kMatchContext; none at the start of a pass, which counts as
    // the start of the file). notEmptyAtFrom: an empty match ended at from, so another empty
    // one may not follow there (as Perl's s///g has it).
    virtual Hit find(std::string_view text, std::size_t from, bool atEnd, std::string_view before,
                     bool notEmptyAtFrom = false) = 0;
    // How many bytes at the end of a text where nothing was found may still begin a match
    // that the text after completes.
    virtual std::size_t holdBack() const = 0;
    // What replaces the match found last, given the replacement text.
    virtual std::string_view replacement(std::string_view replace) { return replace; }
};

// find and replace: the texts as written in the file; find never empty.
std::unique_ptr<TextMatcher> makeMatcher(const std::string &find, const std::string &replace,
                                         const SearchOptions &options);

} // namespace qvext
