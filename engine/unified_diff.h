#pragma once

#include "preview.h"

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace qvext {

// Lines of context around a change, in every diff the program writes (the whole-text one and
// the one written as the pass goes, which must agree byte for byte).
inline constexpr int kDiffContext = 3;

// A stretch [oldBegin, oldEnd) of an old text that became [newBegin, newEnd) of the new one.
// A text's edits come in order, none overlapping the next.
struct TextEdit {
    std::size_t oldBegin;
    std::size_t oldEnd;
    std::size_t newBegin;
    std::size_t newEnd;
};

// The edits a preview made: one per replacement.
std::vector<TextEdit> editsOf(const PreviewResult &preview);
// The edits of two changes one after the other (second made of what first made), as edits of
// first's old text.
std::vector<TextEdit> composeEdits(const std::vector<TextEdit> &first,
                                   const std::vector<TextEdit> &second);

// The changes of a preview as a unified diff of oldText (the file as it is) against the
// preview's text, lines split at LF, three lines of context; nothing when nothing changes.
// Written piece by piece, so a large diff need not be held whole.
using DiffSink = std::function<void(std::string_view)>;
void unifiedDiff(std::string_view oldText, const PreviewResult &preview, const std::string &label,
                 const DiffSink &write);
// The same for any edits that make newText of oldText.
void unifiedDiff(std::string_view oldText, std::string_view newText,
                 const std::vector<TextEdit> &edits, const std::string &label,
                 const DiffSink &write);
std::string unifiedDiff(std::string_view oldText, const PreviewResult &preview,
                        const std::string &label);

// A file name as GNU diff writes it in a header: ended by a tab, so that patch keeps the
// spaces in it, and quoted in C's way when it holds a byte that would break the line or be
// read as a quote.
std::string diffHeaderName(const std::string &name);

} // namespace qvext
