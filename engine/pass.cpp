#include "pass.h"

namespace qvext {

bool marksLineBreaks(const ExchangeTexts &texts)
{
    return texts.find.find('\n') != std::string::npos ||
           texts.replace.find('\n') != std::string::npos;
}

FileTexts fileTexts(const ExchangeTexts &texts, LineBreak lineBreak)
{
    return {withLineBreaks(texts.find, lineBreak), withLineBreaks(texts.replace, lineBreak)};
}

ReplacingScanner::ReplacingScanner(FileTexts texts, const OccurrenceChoice *choice)
    : m_texts(std::move(texts))
    , m_finder(m_texts.find)
    , m_choice(choice)
{
}

std::size_t ReplacingScanner::scan(std::string_view buffer, bool atEnd, PassOutput &out)
{
    const std::size_t m = m_texts.find.size();
    std::size_t pos = 0;
    for (std::size_t hit = m_finder.find(buffer, pos); hit != Finder::npos;
         hit = m_finder.find(buffer, pos)) {
        if (hit != pos)
            out.text(buffer.substr(pos, hit - pos));
        if (makes(m_ordinal++)) {
            out.replacement(m_texts.replace);
            ++m_replacements;
        } else {
            out.keptOccurrence(buffer.substr(hit, m));
        }
        pos = hit + m;
    }
    // An occurrence that begins in the last m - 1 bytes may go on in the next window.
    std::size_t settled = buffer.size();
    if (!atEnd && m > 1 && buffer.size() - pos < m - 1)
        settled = pos;
    else if (!atEnd && m > 1)
        settled = buffer.size() - (m - 1);
    if (settled > pos)
        out.text(buffer.substr(pos, settled - pos));
    return std::max(settled, pos);
}

} // namespace qvext
