#include "search.h"

#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace qvext {
namespace {

// Candidate checks may cost this many times the text they pass before the linear search
// takes over; ordinary text stays far below it.
constexpr std::uint64_t kComparedPerPassed = 8;
constexpr std::uint64_t kComparedAllowance = 1u << 20;
// From this length on the linear search needs no table (see linearFind).
constexpr std::size_t kLongNeedle = 256;
// Up to this length a candidate is compared without a call to memcmp.
constexpr std::size_t kShortNeedle = 16;

} // namespace

Finder::Finder(std::string needle)
    : m_needle(std::move(needle))
{
}

std::size_t Finder::find(std::string_view text, std::size_t from)
{
    const std::size_t m = m_needle.size();
    if (m == 0 || from > text.size() || text.size() - from < m)
        return npos;
    if (m == 1) {
        const void *hit = std::memchr(text.data() + from, m_needle[0], text.size() - from);
        return hit ? static_cast<std::size_t>(static_cast<const char *>(hit) - text.data()) : npos;
    }
    return m_linear ? linearFind(text, from) : fastFind(text, from);
}

bool Finder::verify(const char *at)
{
    const std::size_t m = m_needle.size();
    m_compared += m;
    if (m <= 2)
        return true;
    // The middle of a short needle byte by byte: a call to memcmp costs more.
    if (m <= kShortNeedle) {
        for (std::size_t i = 1; i + 1 < m; ++i) {
            if (at[i] != m_needle[i])
                return false;
        }
        return true;
    }
    return std::memcmp(at + 1, m_needle.data() + 1, m - 2) == 0;
}

std::size_t Finder::fastFind(std::string_view text, std::size_t from)
{
    const std::size_t m = m_needle.size();
    const char *base = text.data();
    const std::size_t size = text.size();
    const std::size_t start = from;
    std::size_t pos = from;
#if defined(__SSE2__)
    const __m128i first = _mm_set1_epi8(m_needle[0]);
    const __m128i last = _mm_set1_epi8(m_needle[m - 1]);
    for (; pos + m - 1 + 16 <= size; pos += 16) {
        const auto *a = reinterpret_cast<const __m128i *>(base + pos);
        const auto *b = reinterpret_cast<const __m128i *>(base + pos + m - 1);
        auto mask = static_cast<unsigned>(_mm_movemask_epi8(_mm_and_si128(
            _mm_cmpeq_epi8(_mm_loadu_si128(a), first), _mm_cmpeq_epi8(_mm_loadu_si128(b), last))));
        for (; mask != 0; mask &= mask - 1) {
            const std::size_t at = pos + static_cast<std::size_t>(__builtin_ctz(mask));
            if (verify(base + at)) {
                pos = at;
                m_passed += pos - start;
                return at;
            }
        }
        if (m_compared > kComparedPerPassed * (m_passed + pos - start) + kComparedAllowance) {
            m_linear = true;
            m_passed += pos - start;
            return linearFind(text, pos);
        }
    }
#endif
    for (; pos + m <= size; ++pos) {
        if (base[pos] != m_needle[0] || base[pos + m - 1] != m_needle[m - 1])
            continue;
        if (verify(base + pos)) {
            m_passed += pos - start;
            return pos;
        }
        if (m_compared > kComparedPerPassed * (m_passed + pos - start) + kComparedAllowance) {
            m_linear = true;
            m_passed += pos - start;
            return linearFind(text, pos + 1);
        }
    }
    m_passed += pos - start;
    return npos;
}

std::size_t Finder::linearFind(std::string_view text, std::size_t from)
{
    const std::size_t m = m_needle.size();
    if (m > kLongNeedle) {
        // The C library's two-way search: linear time and no table as long as the needle.
        const void *hit =
            ::memmem(text.data() + from, text.size() - from, m_needle.data(), m_needle.size());
        return hit ? static_cast<std::size_t>(static_cast<const char *>(hit) - text.data()) : npos;
    }
    if (m_border.empty()) {
        // m_border[i]: the length of the longest proper border of the needle's first i + 1 bytes.
        m_border.assign(m, 0);
        for (std::size_t i = 1, k = 0; i < m; ++i) {
            while (k > 0 && m_needle[i] != m_needle[k])
                k = m_border[k - 1];
            if (m_needle[i] == m_needle[k])
                ++k;
            m_border[i] = k;
        }
    }
    std::size_t matched = 0;
    for (std::size_t pos = from; pos < text.size(); ++pos) {
        if (matched == 0 && text.size() - pos < m)
            return npos;
        while (matched > 0 && text[pos] != m_needle[matched])
            matched = m_border[matched - 1];
        if (text[pos] == m_needle[matched] && ++matched == m)
            return pos + 1 - m;
    }
    return npos;
}

} // namespace qvext
