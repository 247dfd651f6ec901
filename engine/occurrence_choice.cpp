/*
 * Keeps a bitmap of chosen occurrences: ordinal n is bit n&63 of word n>>6, and m_chosen is kept
 * in step with the bits by every change. The stored form is the 8-byte count followed by the
 * words, both copied in memory byte order. decode checks that form and recounts the chosen bits
 * rather than trusting any stored total.
 */
#include "occurrence_choice.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace qvext {
namespace {

std::size_t wordsFor(std::uint64_t count)
{
    // Rounds up to whole words: 64 occurrences take 1 word, 65 take 2, and 0 take none.
    return static_cast<std::size_t>((count + 63) / 64);
}

} // namespace

OccurrenceChoice::OccurrenceChoice(std::uint64_t count, bool chosen)
    : m_words(wordsFor(count), 0)
    , m_count(count)
{
    chooseAll(chosen);
}

void OccurrenceChoice::choose(std::uint64_t ordinal, bool chosen)
{
    // Out-of-range ordinals and choices that change nothing return early, so m_chosen moves only
    // when a bit really flips.
    if (ordinal >= m_count || this->chosen(ordinal) == chosen)
        return;
    // The bit is known to differ from the wanted value, so XOR sets or clears it.
    m_words[ordinal >> 6] ^= std::uint64_t(1) << (ordinal & 63);
    m_chosen = chosen ? m_chosen + 1 : m_chosen - 1;
}

void OccurrenceChoice::chooseAll(bool chosen)
{
    // For a count of 70 that is two words, with the second then cut to its low 6 bits, 0x3F.
    std::fill(m_words.begin(), m_words.end(), chosen ? ~std::uint64_t(0) : 0);
    // The bits past the count stay clear, so equal choices compare equal.
    if (chosen && m_count % 64 != 0)
        m_words.back() = (std::uint64_t(1) << (m_count % 64)) - 1;
    m_chosen = chosen ? m_count : 0;
}

std::string OccurrenceChoice::encode() const
{
    // Count 70 gives 8 + 2 * 8 = 24 bytes.
    std::string bytes(8 + m_words.size() * 8, '\0');
    std::memcpy(bytes.data(), &m_count, 8);
    if (!m_words.empty())
        std::memcpy(bytes.data() + 8, m_words.data(), m_words.size() * 8);
    return bytes;
}

std::optional<OccurrenceChoice> OccurrenceChoice::decode(std::string_view bytes)
{
    OccurrenceChoice c;
    if (bytes.size() < 8)
        return std::nullopt;
    std::memcpy(&c.m_count, bytes.data(), 8);
    // The 2^48 cap bounds what a bad count can make resize allocate, and the size must match the
    // count exactly.
    if (c.m_count > (std::uint64_t(1) << 48) || bytes.size() != 8 + wordsFor(c.m_count) * 8)
        return std::nullopt;
    c.m_words.resize(wordsFor(c.m_count));
    if (!c.m_words.empty())
        std::memcpy(c.m_words.data(), bytes.data() + 8, c.m_words.size() * 8);
    // Set bits past the count would make chosenCount and operator== disagree with chosen().
    if (c.m_count % 64 != 0 && (c.m_words.back() >> (c.m_count % 64)) != 0)
        return std::nullopt;
    for (const std::uint64_t word : c.m_words)
        c.m_chosen += static_cast<std::uint64_t>(std::popcount(word));
    return c;
}

} // namespace qvext
