#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qvext {

// Which occurrences of one file a run makes, by their order in the file: 0 is the first the
// pass finds, left to right and without overlap. The pass asks it of each occurrence it
// finds, so whatever finds them may change without it. A bitmap: a million occurrences take
// 125 KB. An ordinal past the count it was made for is not chosen.
class OccurrenceChoice {
public:
    // Chooses none.
    OccurrenceChoice() = default;
    // count occurrences, every one chosen or none.
    OccurrenceChoice(std::uint64_t count, bool chosen);

    std::uint64_t count() const { return m_count; }
    std::uint64_t chosenCount() const { return m_chosen; }
    bool chosen(std::uint64_t ordinal) const
    {
        return ordinal < m_count && (m_words[ordinal >> 6] >> (ordinal & 63) & 1) != 0;
    }
    void choose(std::uint64_t ordinal, bool chosen);
    void chooseAll(bool chosen);

    bool operator==(const OccurrenceChoice &) const = default;

    // As the journal keeps it, and back; nothing when the bytes are not one.
    std::string encode() const;
    static std::optional<OccurrenceChoice> decode(std::string_view bytes);

private:
    std::vector<std::uint64_t> m_words;
    std::uint64_t m_count = 0;
    std::uint64_t m_chosen = 0;
};

// A listed file as a review saw it, and which of its occurrences to make. A run that finds
// the file holding anything else leaves it alone.
struct ReviewedChoice {
    std::int64_t size = 0;
    std::uint64_t hash = 0; // ContentHash of the whole file
    OccurrenceChoice choice;
};

} // namespace qvext
