#pragma once

namespace qvext {

// How the search text is matched. The defaults find exactly the bytes typed.
struct SearchOptions {
    bool matchCase = true;  // false: Unicode simple case folding
    bool wholeWord = false; // no letter, digit or '_' just before or just after a match
    bool regex = false;     // the search text is a regular expression

    bool exact() const { return matchCase && !wholeWord && !regex; }
    bool operator==(const SearchOptions &) const = default;
};

} // namespace qvext
