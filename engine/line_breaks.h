#pragma once

#include "search_options.h"

#include <string>
#include <string_view>
#include <utility>

namespace qvext {

// The search and replacement texts mark a line break with a single '\n'; in a file it
// becomes that file's own line break, so one multi-line text matches CR LF and LF files alike.
struct ExchangeTexts {
    ExchangeTexts() = default;
    ExchangeTexts(std::string findText, std::string replaceText, SearchOptions how = {})
        : find(std::move(findText))
        , replace(std::move(replaceText))
        , options(how)
    {
    }

    std::string find;
    std::string replace;
    SearchOptions options;
};

enum class LineBreak { CrLf, Lf, Cr };

// The first line break in the text, or CR LF when it has none.
LineBreak firstLineBreak(std::string_view text);

std::string_view lineBreakBytes(LineBreak lineBreak);

// Turns every '\n' marker into the given line break.
std::string withLineBreaks(std::string_view marked, LineBreak lineBreak);

// Raw bytes as typed or stored (CR LF or LF between lines) into the '\n'-marked form.
std::string markLineBreaks(std::string_view typed);

} // namespace qvext
