/*
 * Converts between the '\n'-marked search texts and a file's own bytes, and finds which line break
 * a text uses first. firstLineBreak looks at a whole text at once. FirstLineBreak::look takes it
 * piece by piece, and when a piece ends on CR, the next piece's first byte decides between CR and
 * CR LF.
 */
#include "line_breaks.h"

#include <cstring>

namespace qvext {

LineBreak firstLineBreak(std::string_view text)
{
    const char *begin = text.data();
    const auto *lf = static_cast<const char *>(std::memchr(begin, '\n', text.size()));
    const std::size_t crRange = lf ? static_cast<std::size_t>(lf - begin) : text.size();
    // CR is sought only before the first LF. In "a\nb\r\n" the LF at 1 bounds the search, no CR
    // lies before it, and the result is Lf.
    const auto *cr = static_cast<const char *>(std::memchr(begin, '\r', crRange));
    if (cr)
        return (cr + 1 == lf) ? LineBreak::CrLf : LineBreak::Cr;
    return lf ? LineBreak::Lf : LineBreak::CrLf;
}

void FirstLineBreak::look(std::string_view bytes)
{
    if (m_found || bytes.empty())
        return;
    // The previous piece ended on CR, so this piece's first byte settles it.
    if (m_crLast) {
        decide(bytes[0] == '\n' ? LineBreak::CrLf : LineBreak::Cr);
        return;
    }
    const std::size_t at = bytes.find_first_of("\r\n");
    if (at == std::string_view::npos)
        return;
    if (bytes[at] == '\n')
        decide(LineBreak::Lf);
    else if (at + 1 < bytes.size())
        decide(bytes[at + 1] == '\n' ? LineBreak::CrLf : LineBreak::Cr);
    else
        m_crLast = true; // the next byte tells
}

std::string_view lineBreakBytes(LineBreak lineBreak)
{
    switch (lineBreak) {
    case LineBreak::Lf:
        return "\n";
    case LineBreak::Cr:
        return "\r";
    case LineBreak::CrLf:
        break;
    }
    return "\r\n";
}

std::string withLineBreaks(std::string_view marked, LineBreak lineBreak)
{
    const std::string_view bytes = lineBreakBytes(lineBreak);
    std::string out;
    out.reserve(marked.size());
    for (const char c : marked) {
        if (c == '\n')
            out += bytes;
        else
            out += c;
    }
    return out;
}

std::string markLineBreaks(std::string_view typed)
{
    std::string out;
    out.reserve(typed.size());
    for (std::size_t i = 0; i < typed.size(); ++i) {
        // A lone CR stays: "a\rb" keeps its CR, while "a\r\nb" becomes "a\nb".
        if (typed[i] == '\r' && i + 1 < typed.size() && typed[i + 1] == '\n')
            continue; // the LF that follows stands for the whole break
        out += typed[i];
    }
    return out;
}

} // namespace qvext
