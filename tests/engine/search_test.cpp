#include "engine_support.h"
#include "search.h"

#include <gtest/gtest.h>

namespace qvext {
namespace {

// Every occurrence the finder reports, left to right without overlap, against
// std::string::find on the same text.
void expectSameOccurrences(const std::string &text, const std::string &needle, Finder &finder)
{
    std::size_t from = 0;
    for (;;) {
        const std::size_t expected = text.find(needle, from);
        const std::size_t actual = finder.find(text, from);
        ASSERT_EQ(actual, expected == std::string::npos ? Finder::npos : expected)
            << "needle of " << needle.size() << " bytes, from " << from;
        if (expected == std::string::npos)
            return;
        from = expected + needle.size();
    }
}

TEST(Finder, AgreesWithStringFindOnRandomTexts)
{
    std::mt19937_64 random(11);
    for (int round = 0; round < 500; ++round) {
        const std::string alphabets[] = {"ab", std::string("abc\0", 4), "aaab"};
        const std::string &alphabet = alphabets[round % 3];
        const std::string text = test::randomText(random, random() % 3000, alphabet);
        const std::string needle = test::randomText(random, 1 + random() % 40, alphabet);
        Finder finder(needle);
        expectSameOccurrences(text, needle, finder);
    }
}

// A long needle that matches almost everywhere: candidate checks would cost length x
// length, so the finder must change to the linear search, and still find the same places.
TEST(Finder, ChangesToTheLinearSearchWhenCandidatesStopPayingOff)
{
    const std::size_t run = 2 << 20;
    const std::string text = std::string(run, 'a') + "ba" + std::string(1000, 'a') + "ba";
    const std::string needle = std::string(100 << 10, 'a') + "ba";
    Finder finder(needle);
    // (std::string::find is itself quadratic here, so the places are worked out by hand.)
    const std::size_t only = run + 1 - (needle.size() - 1);
    EXPECT_EQ(finder.find(text, 0), only);
    EXPECT_EQ(finder.find(text, only + 1), Finder::npos);
    EXPECT_TRUE(finder.usesLinearSearch());

    Finder ordinary("fish");
    const std::string prose = "one fish two fish red fish blue fish";
    expectSameOccurrences(prose, "fish", ordinary);
    EXPECT_FALSE(ordinary.usesLinearSearch());
}

TEST(Finder, LinearSearchAgreesWithStringFindOnRandomTexts)
{
    std::mt19937_64 random(12);
    for (int round = 0; round < 50; ++round) {
        // Enough almost-matches up front to make the finder change over, then random text.
        // Both linear searches: a table for a short needle, none for a long one.
        const std::size_t run = round % 2 == 0 ? 150 : 300;
        const std::string needle = std::string(run, 'a') + test::randomText(random, 5, "ab") + "a";
        std::string text = std::string(40000, 'a') + test::randomText(random, 20000, "aaab");
        text += needle + test::randomText(random, 500, "ab") + needle;
        Finder finder(needle);
        expectSameOccurrences(text, needle, finder);
        EXPECT_TRUE(finder.usesLinearSearch());
    }
}

// Where the finder changes to its linear search on this text: the shortest start of it that
// makes the change (more text never changes it back).
std::size_t changePoint(const std::string &text, const std::string &needle)
{
    std::size_t low = 0;
    std::size_t high = text.size();
    while (low < high) {
        const std::size_t middle = low + (high - low) / 2;
        Finder finder(needle);
        finder.find(std::string_view(text).substr(0, middle), 0);
        if (finder.usesLinearSearch())
            high = middle;
        else
            low = middle + 1;
    }
    return low;
}

// Occurrences just before, at and after the place where the finder changes to its linear
// search: random binary texts and needles of random lengths (both linear searches: with a
// table up to 256 bytes, without one beyond), the needle put in twice in a row at each place
// around the change in turn, against std::string::find.
TEST(Finder, FindsEveryOccurrenceAroundItsChangeToTheLinearSearch)
{
    std::mt19937_64 random(13);
    int changed = 0;
    for (int round = 0; round < 40; ++round) {
        const std::size_t m = 48 + random() % 650;
        const std::string needle = test::randomText(random, m, "ab");
        // Random text makes candidates at a quarter of its places, each counted at the
        // needle's length: enough of it for the change, however long the needle.
        const std::string text = test::randomText(random, (16u << 20) / (m / 4 - 8), "ab");
        const std::size_t change = changePoint(text, needle);
        if (change >= text.size())
            continue;
        ++changed;
        // The last places the fast search looked at before it changed (16 at a time).
        const std::size_t looked = change - std::min(change, m + 15);
        const std::size_t end = std::min(text.size(), change + 3 * m + random() % (4 * m));
        for (std::size_t at = looked - std::min<std::size_t>(looked, 8); at < looked + 40; ++at) {
            std::string planted = text.substr(0, end);
            if (at + 2 * m <= planted.size())
                planted.replace(at, 2 * m, needle + needle);
            Finder finder(needle);
            expectSameOccurrences(planted, needle, finder);
        }
    }
    EXPECT_GT(changed, 30);
}

} // namespace
} // namespace qvext
