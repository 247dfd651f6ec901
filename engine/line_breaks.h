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
    // The 8-bit encoding (an iconv name) of files that are not valid UTF-8, when the texts
    // hold more than ASCII; empty: Windows-1252.
    std::string legacyEncoding;
};

enum class LineBreak { CrLf, Lf, Cr };

// The first line break in the text, or CR LF when it has none.
LineBreak firstLineBreak(std::string_view text);

// The same, for a text that comes piece by piece.
class FirstLineBreak {
public:
    void look(std::string_view bytes);
    bool found() const { return m_found; }
    // What the text seen so far says, were it the whole text.
    LineBreak lineBreak() const
    {
        if (m_found)
            return m_lineBreak;
        return m_crLast ? LineBreak::Cr : LineBreak::CrLf;
    }

private:
    void decide(LineBreak lineBreak)
    {
        m_lineBreak = lineBreak;
        m_found = true;
    }

    bool m_found = false;
    bool m_crLast = false;
    LineBreak m_lineBreak = LineBreak::CrLf;
};

std::string_view lineBreakBytes(LineBreak lineBreak);

// Turns every '\n' marker into the given line break.
std::string withLineBreaks(std::string_view marked, LineBreak lineBreak);

// Raw bytes as typed or stored (CR LF or LF between lines) into the '\n'-marked form.
std::string markLineBreaks(std::string_view typed);

} // namespace qvext
