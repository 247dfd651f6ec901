#include "pass.h"

#include "regex_matcher.h"

#include <algorithm>

namespace qvext {

bool marksLineBreaks(const ExchangeTexts &texts)
{
    if (texts.options.regex && patternMarksLineBreaks(texts.find))
        return true;
    return texts.find.find('\n') != std::string::npos ||
           texts.replace.find('\n') != std::string::npos;
}

FileTexts fileTexts(const ExchangeTexts &texts, LineBreak lineBreak)
{
    std::string find = texts.options.regex ? patternForFile(texts.find, lineBreak)
                                           : withLineBreaks(texts.find, lineBreak);
    return {std::move(find), withLineBreaks(texts.replace, lineBreak), texts.options};
}

ReplacingScanner::ReplacingScanner(FileTexts texts, const OccurrenceChoice *choice)
    : m_texts(std::move(texts))
    , m_matcher(makeMatcher(m_texts.find, m_texts.replace, m_texts.options))
    , m_choice(choice)
{
}

std::size_t ReplacingScanner::scan(std::string_view buffer, bool atEnd, PassOutput &out)
{
    std::size_t pos = 0;
    std::size_t settled = buffer.size();
    bool afterEmpty = m_emptyAtStart;
    for (;;) {
        const Hit hit = m_matcher->find(buffer, pos, atEnd, m_before, afterEmpty);
        if (hit.kind == Hit::Pending) {
            settled = hit.start;
            break;
        }
        if (hit.kind == Hit::None) {
            // An occurrence that begins in the last bytes may go on in the next window.
            const std::size_t held = m_matcher->holdBack();
            if (!atEnd)
                settled = buffer.size() - std::min(buffer.size() - pos, held);
            break;
        }
        if (hit.start != pos)
            out.text(buffer.substr(pos, hit.start - pos));
        const std::string_view found = buffer.substr(hit.start, hit.length);
        if (makes(m_ordinal++)) {
            out.replaced(found, m_matcher->replacement(m_texts.replace));
            ++m_replacements;
        } else {
            out.keptOccurrence(found);
        }
        pos = hit.start + hit.length;
        afterEmpty = hit.length == 0;
    }
    if (settled > pos)
        out.text(buffer.substr(pos, settled - pos));
    settled = std::max(settled, pos);
    m_emptyAtStart = afterEmpty && settled == pos;
    noteSettled(buffer.substr(0, settled));
    return settled;
}

void ReplacingScanner::noteSettled(std::string_view settled)
{
    if (settled.size() >= kMatchContext) {
        m_before.assign(settled.substr(settled.size() - kMatchContext));
        return;
    }
    m_before.append(settled);
    if (m_before.size() > kMatchContext)
        m_before.erase(0, m_before.size() - kMatchContext);
}

} // namespace qvext
