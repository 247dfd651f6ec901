#include "matcher.h"

#include "regex_matcher.h"
#include "search.h"
#include "unicode_text.h"

#include <algorithm>
#include <vector>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace qvext {
namespace {

class ExactMatcher final : public TextMatcher {
public:
    explicit ExactMatcher(const std::string &find)
        : m_finder(find)
    {
    }
    Hit find(std::string_view text, std::size_t from, bool, std::string_view, bool) override
    {
        const std::size_t at = m_finder.find(text, from);
        if (at == Finder::npos)
            return {};
        return {Hit::Found, at, m_finder.needle().size()};
    }
    std::size_t holdBack() const override { return m_finder.needle().size() - 1; }

private:
    Finder m_finder;
};

// Case folded: a match is as many characters as the search text, each folding to the same
// character, so its length in bytes may differ (K and the Kelvin sign fold alike). Candidates
// are the places where a character that folds like the first one can begin, found 16 bytes
// at a time; ASCII bytes are compared without decoding.
class FoldMatcher final : public TextMatcher {
public:
    explicit FoldMatcher(std::string_view find)
    {
        for (std::size_t i = 0; i < find.size();) {
            Utf8Char c = decodeUtf8(find.substr(i));
            if (c.length == 0)
                c = {kNotUnicode + static_cast<unsigned char>(find[i]), 1};
            m_folded.push_back(foldCase(c.code));
            i += c.length;
        }
        bool singleBytes = true;
        for (const char32_t variant : caseVariants(m_folded.front())) {
            std::string bytes;
            appendUtf8(variant, bytes);
            singleBytes = singleBytes && bytes.size() == 1;
            if (std::find(m_leads.begin(), m_leads.end(), bytes[0]) == m_leads.end())
                m_leads.push_back(bytes[0]);
        }
        // Where the first two characters have one-byte forms only, a candidate's second byte
        // is tested too, 16 at a time, as the exact search does.
        if (singleBytes && m_folded.size() > 1) {
            for (const char32_t variant : caseVariants(m_folded[1])) {
                if (variant >= 0x80) {
                    m_seconds.clear();
                    break;
                }
                m_seconds.push_back(static_cast<char>(variant));
            }
        }
    }

    Hit find(std::string_view text, std::size_t from, bool, std::string_view, bool) override
    {
        for (std::size_t at = candidate(text, from); at < text.size();
             at = candidate(text, at + 1)) {
            if (const std::size_t length = matchAt(text, at))
                return {Hit::Found, at, length};
        }
        return {};
    }
    // A character folds to one of at most 4 bytes.
    std::size_t holdBack() const override { return 4 * m_folded.size() - 1; }

private:
    bool isLead(char c) const
    {
        return std::find(m_leads.begin(), m_leads.end(), c) != m_leads.end();
    }

    std::size_t candidate(std::string_view text, std::size_t from) const
    {
        std::size_t at = from;
#if defined(__SSE2__)
        const char *base = text.data();
        const auto anyOf = [](__m128i block, const std::vector<char> &bytes) {
            __m128i any = _mm_setzero_si128();
            for (const char b : bytes)
                any = _mm_or_si128(any, _mm_cmpeq_epi8(block, _mm_set1_epi8(b)));
            return any;
        };
        for (; at + 17 <= text.size(); at += 16) {
            const auto *here = reinterpret_cast<const __m128i *>(base + at);
            __m128i hits = anyOf(_mm_loadu_si128(here), m_leads);
            if (!m_seconds.empty())
                hits = _mm_and_si128(
                    hits, anyOf(_mm_loadu_si128(reinterpret_cast<const __m128i *>(base + at + 1)),
                                m_seconds));
            if (const int mask = _mm_movemask_epi8(hits))
                return at + static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned>(mask)));
        }
#endif
        for (; at < text.size(); ++at) {
            if (isLead(text[at]))
                return at;
        }
        return text.size();
    }

    // The length of the match at, or 0.
    std::size_t matchAt(std::string_view text, std::size_t at) const
    {
        const std::size_t start = at;
        for (const char32_t want : m_folded) {
            if (at >= text.size())
                return 0;
            const auto b = static_cast<unsigned char>(text[at]);
            if (b < 0x80) {
                if (foldCase(b) != want)
                    return 0;
                ++at;
                continue;
            }
            const Utf8Char c = decodeUtf8(text.substr(at));
            if (c.length == 0 || foldCase(c.code) != want)
                return 0;
            at += c.length;
        }
        return at - start;
    }

    std::vector<char32_t> m_folded;
    std::vector<char> m_leads;
    std::vector<char> m_seconds; // the second byte's forms, when both are one byte
};

// Keeps the matches of another matcher that have no letter, digit or '_' on either side.
class WordMatcher final : public TextMatcher {
public:
    explicit WordMatcher(std::unique_ptr<TextMatcher> inner)
        : m_inner(std::move(inner))
    {
    }

    Hit find(std::string_view text, std::size_t from, bool atEnd, std::string_view before,
             bool notEmptyAtFrom) override
    {
        for (std::size_t at = from;;) {
            const Hit hit = m_inner->find(text, at, atEnd, before, notEmptyAtFrom && at == from);
            if (hit.kind != Hit::Found)
                return hit;
            if (!isWordCode(codeAt(text, hit.start, before))) {
                const std::size_t end = hit.start + hit.length;
                if (end == text.size())
                    return atEnd ? hit : Hit{Hit::Pending, hit.start, 0};
                const Utf8Char next = decodeUtf8(text.substr(end));
                if (next.length == 0 && !atEnd)
                    return {Hit::Pending, hit.start, 0};
                if (next.length == 0 || !isWordCode(next.code))
                    return hit;
            }
            // On from the next character: a pattern may match at any of them.
            if (hit.start >= text.size())
                return {};
            const Utf8Char here = decodeUtf8(text.substr(hit.start));
            at = hit.start + (here.length == 0 ? 1 : here.length);
        }
    }
    std::size_t holdBack() const override { return m_inner->holdBack(); }
    std::string_view replacement(std::string_view replace) override
    {
        return m_inner->replacement(replace);
    }

private:
    // The character just before text[at], which may lie in before.
    static char32_t codeAt(std::string_view text, std::size_t at, std::string_view before)
    {
        if (at >= kMatchContext || before.empty())
            return codeBefore(text, at);
        std::string joined(before);
        joined.append(text.substr(0, at));
        return codeBefore(joined, joined.size());
    }

    std::unique_ptr<TextMatcher> m_inner;
};

} // namespace

std::unique_ptr<TextMatcher> makeMatcher(const std::string &find, const std::string &replace,
                                         const SearchOptions &options)
{
    std::unique_ptr<TextMatcher> matcher;
    if (options.regex)
        matcher = makeRegexMatcher(find, replace, options.matchCase);
    else if (options.matchCase)
        matcher = std::make_unique<ExactMatcher>(find);
    else
        matcher = std::make_unique<FoldMatcher>(find);
    if (options.wholeWord)
        matcher = std::make_unique<WordMatcher>(std::move(matcher));
    return matcher;
}

} // namespace qvext
