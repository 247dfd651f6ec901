#pragma once

#include "review_scan.h"

#include <QString>
#include <string_view>
#include <vector>

namespace qvext {

// An occurrence's line as the Review window shows it, once as it reads now and once as it
// will read: the text around the change, and the change marked in a way that does not rely
// on colour alone (the window strikes out what goes and underlines what comes).
struct ShownPiece {
    enum Kind {
        Context,  // unchanged text
        Removed,  // the occurrence, which goes
        Inserted, // the replacement, which comes
        Deleted,  // nothing comes in its place: a mark where the occurrence was
    };
    Kind kind;
    QString text;
};
using ShownLine = std::vector<ShownPiece>;

struct ShownChange {
    ShownLine before;
    ShownLine after;
};

// What the window shows for one occurrence: replacement is the replacement text as written in
// this file.
ShownChange shownChange(const Excerpt &excerpt, std::string_view replacement);

// Bytes as the window shows them, one character each: UTF-8 (a byte that begins no valid
// sequence shows as U+FFFD), control characters as their pictures. With marked (a change), a
// line break (CR LF, CR or LF) shows as one U+23CE and a tab as U+2409; elsewhere a tab is
// four blanks, and no break occurs.
QString shownText(std::string_view bytes, bool marked);

// The pieces as one line of text, the change in wdiff's brackets ([-gone-]{+come+}): for
// screen readers and tips.
QString plainLine(const ShownLine &line);

} // namespace qvext
