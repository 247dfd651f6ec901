#include "diff_lines.h"

#include <algorithm>
#include <cstring>
#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace qvext {

// Sixteen bytes at a time where the processor compares sixteen bytes at once (every x86-64
// does), else eight: std::count is not vectorised at -O2, and this count is most of the diff's
// work on a file with few changes.
std::int64_t breaksIn(std::string_view bytes)
{
    std::int64_t count = 0;
    std::size_t at = 0;
#ifdef __SSE2__
    const __m128i breaks = _mm_set1_epi8('\n');
    while (at + 16 <= bytes.size()) {
        // Each byte of counts counts its lane's breaks, up to 255 blocks.
        __m128i counts = _mm_setzero_si128();
        const std::size_t end = at + 16 * std::min<std::size_t>(255, (bytes.size() - at) / 16);
        for (; at < end; at += 16) {
            const __m128i block =
                _mm_loadu_si128(reinterpret_cast<const __m128i *>(bytes.data() + at));
            counts = _mm_sub_epi8(counts, _mm_cmpeq_epi8(block, breaks));
        }
        const __m128i sums = _mm_sad_epu8(counts, _mm_setzero_si128());
        count += _mm_cvtsi128_si64(sums) + _mm_extract_epi16(sums, 4);
    }
#endif
    constexpr std::uint64_t kLow7 = 0x7f7f7f7f7f7f7f7fULL;
    constexpr std::uint64_t kBreaks = 0x0a0a0a0a0a0a0a0aULL;
    for (; at + 8 <= bytes.size(); at += 8) {
        std::uint64_t word = 0;
        std::memcpy(&word, bytes.data() + at, 8);
        word ^= kBreaks; // a line break is now a zero byte
        // The high bit of each byte that was zero, exactly.
        const std::uint64_t zero = ~(((word & kLow7) + kLow7) | word | kLow7);
        count += static_cast<std::int64_t>(((zero >> 7) * 0x0101010101010101ULL) >> 56);
    }
    for (; at < bytes.size(); ++at)
        count += bytes[at] == '\n' ? 1 : 0;
    return count;
}

void BreakFinder::load()
{
    const std::size_t left = m_bytes.size() - m_block;
#ifdef __SSE2__
    const __m128i breaks = _mm_set1_epi8('\n');
    const auto found = [&breaks](const char *at) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i *>(at));
        return std::uint64_t{
            static_cast<std::uint16_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, breaks)))};
    };
    const auto block = [&found](const char *at) {
        return found(at) | found(at + 16) << 16 | found(at + 32) << 32 | found(at + 48) << 48;
    };
    if (left >= kBlock) {
        m_mask = block(m_bytes.data() + m_block);
        return;
    }
    // The last bytes: the whole block that ends with them, less what went before, so no byte
    // past the end is read.
    const char *end = m_bytes.data() + m_bytes.size();
    if (m_bytes.size() >= kBlock) {
        m_mask = block(end - kBlock) >> (kBlock - left);
        return;
    }
    if (left >= 16) {
        m_mask = 0;
        std::size_t at = 0;
        for (; at + 16 <= left; at += 16)
            m_mask |= found(end - left + at) << at;
        if (at < left)
            m_mask |= found(end - 16) >> (16 - (left - at)) << at;
        return;
    }
#endif
    const char *bytes = m_bytes.data() + m_block;
    m_mask = 0;
    for (std::size_t at = 0; at < left; ++at)
        m_mask |= std::uint64_t{bytes[at] == '\n'} << at;
}

std::size_t copyMarked(std::string_view bytes, char mark, bool &atLineStart, char *out)
{
    const char *in = bytes.data();
    const char *const end = in + bytes.size();
    char *to = out;
    while (in < end) {
        if (atLineStart) {
            *to++ = mark;
            atLineStart = false;
        }
#ifdef __SSE2__
        // Sixteen bytes copied at once, though only those up to a break are kept: the next
        // line's mark and bytes go over the rest.
        const __m128i breaks = _mm_set1_epi8('\n');
        while (end - in >= 16) {
            const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i *>(in));
            _mm_storeu_si128(reinterpret_cast<__m128i *>(to), block);
            const auto found =
                static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(block, breaks)));
            if (found != 0) {
                const auto n = static_cast<std::size_t>(__builtin_ctz(found)) + 1;
                in += n;
                to += n;
                atLineStart = true;
                break;
            }
            in += 16;
            to += 16;
        }
        if (atLineStart)
            continue;
#endif
        while (in < end) {
            const char c = *in++;
            *to++ = c;
            if (c == '\n') {
                atLineStart = true;
                break;
            }
        }
    }
    return static_cast<std::size_t>(to - out);
}

} // namespace qvext
