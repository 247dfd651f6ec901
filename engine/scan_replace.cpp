#include "scan_replace.h"

#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace qvext {
namespace {

constexpr std::size_t npos = std::string_view::npos;

// The needle's middle, between its first and last byte, at a candidate place.
bool middleMatches(const char *at, std::string_view needle)
{
    const std::size_t m = needle.size();
    if (m <= 2)
        return true;
    if (m <= 18) { // too short to be worth a call
        for (std::size_t i = 1; i + 1 < m; ++i) {
            if (at[i] != needle[i])
                return false;
        }
        return true;
    }
    return std::memcmp(at + 1, needle.data() + 1, m - 2) == 0;
}

// Finds the needle from a position on. The vector loop tests the needle's first and last
// byte at 16 places at once and compare the rest only where both match, which skips
// ordinary text several times faster than a general search called once per occurrence.
class Finder {
public:
    Finder(std::string_view haystack, std::string_view needle)
        : m_base(haystack.data())
        , m_size(haystack.size())
        , m_needle(needle)
    {
    }

    std::size_t from(std::size_t pos) const
    {
        const std::size_t m = m_needle.size();
        if (pos > m_size || m_size - pos < m)
            return npos;
        if (m == 1) {
            const void *hit = std::memchr(m_base + pos, m_needle[0], m_size - pos);
            return hit ? static_cast<std::size_t>(static_cast<const char *>(hit) - m_base) : npos;
        }
#if defined(__SSE2__)
        pos = vectorFrom(pos);
        if (pos == npos)
            return npos;
#endif
        for (; pos + m <= m_size; ++pos) {
            if (m_base[pos] == m_needle[0] && m_base[pos + m - 1] == m_needle[m - 1] &&
                middleMatches(m_base + pos, m_needle))
                return pos;
        }
        return npos;
    }

private:
#if defined(__SSE2__)
    // Returns the first occurrence, or where the plain loop has to go on near the end.
    std::size_t vectorFrom(std::size_t pos) const
    {
        const std::size_t m = m_needle.size();
        const __m128i first = _mm_set1_epi8(m_needle[0]);
        const __m128i last = _mm_set1_epi8(m_needle[m - 1]);
        for (; pos + m - 1 + 16 <= m_size; pos += 16) {
            const auto *a = reinterpret_cast<const __m128i *>(m_base + pos);
            const auto *b = reinterpret_cast<const __m128i *>(m_base + pos + m - 1);
            auto mask = static_cast<unsigned>(
                _mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(_mm_loadu_si128(a), first),
                                                _mm_cmpeq_epi8(_mm_loadu_si128(b), last))));
            for (; mask != 0; mask &= mask - 1) {
                const std::size_t at = pos + static_cast<std::size_t>(__builtin_ctz(mask));
                if (middleMatches(m_base + at, m_needle))
                    return at;
            }
        }
        return pos;
    }
#endif

    const char *m_base;
    std::size_t m_size;
    std::string_view m_needle;
};

struct Resolved {
    std::string find;
    std::string replace;
};

Resolved resolveLineBreaks(const ExchangeTexts &texts, std::string_view fileText)
{
    const bool marked = texts.find.find('\n') != npos || texts.replace.find('\n') != npos;
    if (!marked)
        return {texts.find, texts.replace};
    const LineBreak lineBreak = firstLineBreak(fileText);
    return {withLineBreaks(texts.find, lineBreak), withLineBreaks(texts.replace, lineBreak)};
}

// Builds the new text in memory and notes where the replacements land.
class StringSink final : public PieceSink {
public:
    explicit StringSink(Spans *spans)
        : m_spans(spans)
    {
    }
    void begin(std::size_t originalSize) override { m_text.reserve(originalSize); }
    void piece(std::string_view bytes) override { m_text.append(bytes); }
    void replacement(std::string_view bytes) override
    {
        if (m_spans) {
            m_spans->starts.push_back(m_text.size());
            m_spans->length = bytes.size();
        }
        m_text.append(bytes);
    }
    std::string &text() { return m_text; }

private:
    std::string m_text;
    Spans *m_spans;
};

} // namespace

std::int64_t scanAndReplace(std::string_view text, const ExchangeTexts &texts,
                            std::int64_t &counter, RunObserver &observer, PieceSink &sink)
{
    observer.status(StatusRow::Scanning, counter);
    if (texts.find.empty())
        return 0; // an empty search text occurs nowhere
    const Resolved r = resolveLineBreaks(texts, text);
    const Finder finder(text, r.find);
    std::size_t hit = finder.from(0);
    if (hit == npos)
        return 0;
    observer.status(StatusRow::ReplacingStarted, counter);
    sink.begin(text.size());
    std::int64_t made = 0;
    std::size_t read = 0;
    for (; hit != npos; hit = finder.from(read)) {
        if (hit != read)
            sink.piece(text.substr(read, hit - read));
        sink.replacement(r.replace);
        read = hit + r.find.size();
        ++made;
        observer.status(StatusRow::Replaced, ++counter);
    }
    if (read != text.size())
        sink.piece(text.substr(read));
    sink.end();
    return made;
}

std::int64_t scanAndReplace(std::string &text, const ExchangeTexts &texts, std::int64_t &counter,
                            RunObserver &observer, Spans *spans)
{
    StringSink sink(spans);
    const std::int64_t made =
        scanAndReplace(std::string_view(text), texts, counter, observer, sink);
    if (made > 0)
        text.swap(sink.text());
    return made;
}

} // namespace qvext
