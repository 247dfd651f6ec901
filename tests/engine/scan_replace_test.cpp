/*
 * Checks scanAndReplace, which replaces each occurrence of a search text in a string in place,
 * adds the replacements to a running counter, returns the number made in this text, and reports
 * its progress as status lines. A '\n' in the search or the replacement stands for the text's own
 * line break, taken from the first break in the text. Table cases give the expected results by
 * hand, a plain left-to-right reference checks long random texts, and optional Spans record where
 * each replacement landed in the new text.
 */
#include "scan_replace.h"

#include "test_support.h"

#include <gtest/gtest.h>

namespace qvext {
namespace {

using test::Recorder;

// One table row; count is both the return value and the counter's increase, because each test
// starts the counter at 0.
struct PassCase {
    const char *name;
    std::string text;
    std::string find; // '\n' marks a line break
    std::string replace;
    std::string expected;
    std::int64_t count;
};

// GoogleTest calls this to print a case, so failures show its name instead of raw bytes.
void PrintTo(const PassCase &c, std::ostream *out)
{
    *out << c.name;
}

class ScanAndReplace : public ::testing::TestWithParam<PassCase> {};

TEST_P(ScanAndReplace, ReplacesEveryOccurrenceOnce)
{
    const PassCase &c = GetParam();
    std::string text = c.text;
    std::int64_t counter = 0;
    Recorder recorder;
    EXPECT_EQ(scanAndReplace(text, {c.find, c.replace}, counter, recorder), c.count);
    EXPECT_EQ(text, c.expected);
    EXPECT_EQ(counter, c.count);
}

// Worked rows: "aaa" with "a" to "bb" gives six b's. In "aaa" the search "aa" matches at 0,
// scanning resumes at 2 and the last 'a' stays, giving "xa". In "a\nb\r\nc" the first break is LF,
// so "b\nc" means b LF c and the CRLF after b does not match. The 11-byte text loses one byte,
// fish to cat, giving 10.
INSTANTIATE_TEST_SUITE_P(
    Cases, ScanAndReplace,
    ::testing::Values(
        PassCase{"ReplacementContainingTheSearch", "a\r\n", "a", "aa", "aa\r\n", 1},
        PassCase{"LongerReplacementReachesTheEnd", "aaa\r\n", "a", "bb", "bbbbbb\r\n", 3},
        PassCase{"OccurrenceEndingTheText", "ab\r\n", "b\n", "c\n", "ac\r\n", 1},
        PassCase{"ThreeOccurrences", "cat cat cat", "cat", "tiger", "tiger tiger tiger", 3},
        PassCase{"CommonCase", "one fish two fish\r\n", "fish", "cat", "one cat two cat\r\n", 2},
        PassCase{"CaseMatters", "Cat cat\r\n", "cat", "dog", "Cat dog\r\n", 1},
        PassCase{"ShorterReplacement", "xx\r\n", "xx", "y", "y\r\n", 1},
        PassCase{"SearchSpanningLines", "a\r\nb\r\n", "a\nb", "c", "c\r\n", 1},
        PassCase{"EmptyReplacementDeletes", "abcabc\r\n", "b", "", "acac\r\n", 2},
        PassCase{"OccurrencesNeverOverlap", "aaa", "aa", "x", "xa", 1},
        PassCase{"OccurrenceAtTheVeryEnd", "ab", "b", "c", "ac", 1},
        PassCase{"SearchAbsent", "one fish\r\n", "bird", "cat", "one fish\r\n", 0},
        PassCase{"EmptyText", "", "fish", "cat", "", 0},
        PassCase{"SearchLongerThanText", "fi", "fish", "cat", "fi", 0},
        PassCase{"MultiLineSearchInLfFile", "a\nb\n", "a\nb", "c", "c\n", 1},
        PassCase{"MultiLineSearchInCrFile", "a\rb\r", "a\nb", "x", "x\r", 1},
        PassCase{"MultiLineReplacementTakesTheFilesBreak", "x\ny\n", "x", "1\n2", "1\n2\ny\n", 1},
        PassCase{"FirstBreakOfFileDecides", "a\nb\r\nc", "b\nc", "z", "a\nb\r\nc", 0},
        PassCase{"GrowingReplacementSeveralTimes", "fish, fish", "fish", "salmon", "salmon, salmon",
                 2},
        PassCase{"OtherBytesPassThrough", std::string("\0\x1a\xff fish \xe9\r", 11), "fish", "cat",
                 std::string("\0\x1a\xff cat \xe9\r", 10), 1},
        PassCase{"EmptySearchReplacesNothing", "abc\r\n", "", "x", "abc\r\n", 0}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(ScanAndReplaceStatus, ReportsEachReplacementWithTheRunningCounter)
{
    std::string text = "one fish two fish\r\n";
    // The first replacing status shows 0; after that each replacement shows the counter after it
    // is raised: 5+1 is 6, then 7.
    std::int64_t counter = 5; // a run's counter carries on from earlier files
    Recorder recorder;
    scanAndReplace(text, {"fish", "cat"}, counter, recorder);
    EXPECT_EQ(recorder.statuses,
              (std::vector<std::string>{
                  "Scanning file for instances...", "Finding and replacing instances 0...",
                  "Finding and replacing instances 6...", "Finding and replacing instances 7..."}));
}

TEST(ScanAndReplaceStatus, AbsentSearchOnlyScans)
{
    std::string text = "one fish\r\n";
    std::int64_t counter = 0;
    Recorder recorder;
    scanAndReplace(text, {"bird", "cat"}, counter, recorder);
    // With no occurrence found, no replacing status follows the scan.
    EXPECT_EQ(recorder.statuses, std::vector<std::string>{"Scanning file for instances..."});
}

TEST(ScanAndReplaceSpans, GiveWhereEachReplacementLandsInTheNewText)
{
    // Starts are in the new text: with "cat" the second "fish" moves from 9 to 8, and with
    // "salmon" to 11. "1\n2" becomes "1\r\n2", four bytes, so the second x moves from 3 to 6.
    const struct {
        std::string text, find, replace;
        std::vector<std::size_t> starts;
        std::size_t length;
    } cases[] = {
        {"a fish b fish", "fish", "cat", {2, 8}, 3},
        {"a fish b fish", "fish", "salmon", {2, 11}, 6},
        {"x\r\nx\r\n", "x", "1\n2", {0, 6}, 4},
    };
    for (const auto &c : cases) {
        std::string text = c.text;
        std::int64_t counter = 0;
        Recorder recorder;
        Spans spans;
        scanAndReplace(text, {c.find, c.replace}, counter, recorder, &spans);
        EXPECT_EQ(spans.starts, c.starts) << c.replace;
        EXPECT_EQ(spans.length, c.length) << c.replace;
        for (const std::size_t start : spans.starts)
            EXPECT_EQ(text.substr(start, spans.length), withLineBreaks(c.replace, LineBreak::CrLf));
    }
}

// The plain meaning of the pass: left to right, no overlaps, nothing rescanned.
std::string referenceReplace(const std::string &text, const std::string &find,
                             const std::string &replace, std::int64_t &count)
{
    std::string out;
    std::size_t i = 0;
    while (i < text.size()) {
        // compare stops at the text's end, so a search running past it never matches; every needle
        // used here is non-empty.
        if (text.compare(i, find.size(), find) == 0) {
            out += replace;
            i += find.size();
            ++count;
        } else {
            out += text[i++];
        }
    }
    return out;
}

// Long texts from a small alphabet put occurrences at every place relative to the blocks
// the search looks at together, including straddling them and ending the text.
TEST(ScanAndReplaceAgreesWithTheReference, OnManyRandomTexts)
{
    // 'a' and 'b' appear twice, so matches come more often than CR or LF bytes.
    const std::string alphabet = "abab\r\n";
    // No '\n' in them: that would stand for the text's own line break.
    const std::string needles[] = {"ab", "aba", "bb", "abababababababababa", "a\rb", "\rab", "b\r"};
    std::uint64_t state = 42;
    // A fixed-seed 64-bit linear congruential generator, using its upper bits, gives the same
    // texts on every run.
    auto next = [&state] {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        return static_cast<std::size_t>(state >> 33);
    };
    for (int round = 0; round < 400; ++round) {
        std::string text;
        const std::size_t length = next() % 300;
        for (std::size_t i = 0; i < length; ++i)
            text += alphabet[next() % alphabet.size()];
        for (const std::string &find : needles) {
            std::int64_t expectedCount = 0;
            const std::string expected = referenceReplace(text, find, "<>", expectedCount);
            std::string actual = text;
            std::int64_t counter = 0;
            Recorder recorder;
            EXPECT_EQ(scanAndReplace(actual, {find, "<>"}, counter, recorder), expectedCount);
            // ASSERT stops at the first difference and shows the text and search that produced it.
            ASSERT_EQ(actual, expected) << "text " << text << " find " << find;
        }
    }
}

TEST(ScanAndReplaceLimits, CountsBeyondSixteenBits)
{
    std::string text(100000, 'x');
    std::int64_t counter = 0;
    Recorder recorder;
    // 100000 replacements are more than a 16-bit count can hold, and each one adds a byte, giving
    // 200000.
    EXPECT_EQ(scanAndReplace(text, {"x", "yz"}, counter, recorder), 100000);
    EXPECT_EQ(text.size(), 200000u);
    EXPECT_EQ(recorder.statuses.back(), "Finding and replacing instances 100000...");
}

} // namespace
} // namespace qvext
