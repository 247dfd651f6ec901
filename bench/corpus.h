/*
 * Builds repeatable test text for benchmarks: the same seed and size always give the same text. A
 * xorshift generator picks each word from a fixed set of 45 words or, when the number is a
 * multiple of 38, "fish". A line ends once it holds more than 64 bytes. The result can pass the
 * asked size by one word plus a separator, and it always ends with CR LF. A size of 0 gives just
 * CR LF.
 */
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace qvext::bench {

// Deterministic English-like CR LF text of about the given size; 'fish' makes up about one
// word in 38, which gives some 470,000 occurrences in 100 MB.
inline std::string corpusText(std::size_t bytes, std::uint64_t seed)
{
    static const char *const words[] = {
        "the",     "river",  "boat",  "water",  "cat",   "net",   "morning", "quiet",  "harbour",
        "salt",    "wind",   "old",   "sailor", "pier",  "tide",  "gull",    "rope",   "lantern",
        "and",     "of",     "a",     "to",     "with",  "under", "bright",  "market", "bread",
        "stone",   "bridge", "field", "winter", "light", "green", "little",  "window", "garden",
        "evening", "silver", "north", "song",   "table", "chair", "friend",  "letter", "road",
    };
    constexpr std::size_t wordCount = sizeof words / sizeof words[0];
    // The seed is multiplied and added to before use; a seed of 0 gives a nonzero start, and a
    // zero state would make xorshift return 0 forever.
    std::uint64_t state = seed * 6364136223846793005ULL + 1442695040888963407ULL;
    auto next = [&state] {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return state;
    };
    std::string text;
    text.reserve(bytes + 128);
    std::size_t lineStart = 0;
    while (text.size() < bytes) {
        const std::uint64_t r = next();
        // The word index uses the bits above the low 8, which are apart from those the % 38 test
        // reads.
        text += (r % 38 == 0) ? "fish" : words[(r >> 8) % wordCount];
        if (text.size() - lineStart > 64) {
            text += "\r\n";
            lineStart = text.size();
        } else {
            text += ' ';
        }
    }
    text += "\r\n";
    return text;
}

} // namespace qvext::bench
