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

} // namespace
} // namespace qvext
