/*
 * Tests the in-memory replacing pass. A ReplacingScanner is built from the find and replace texts
 * after fileTexts adapts them to the first line break in the text. It writes into a TextBuilder,
 * either directly or through a ReportingOutput that reports each replacement to an observer. The
 * parameterised cases check the output and the count. Other tests check the status reports, where
 * each replacement lands in the output, that window-by-window scanning matches a reference, and
 * counts above 16 bits.
 */
#include "engine_support.h"
#include "pass.h"

#include <gtest/gtest.h>

namespace qvext {
namespace {

using test::Recorder;

// Output text and replacement count of one pass, so one helper call can be checked on both.
struct Replaced {
    std::string text;
    std::int64_t count;
};

// The pass over a whole text in memory, as a run does it for a small file.
Replaced replaceIn(const std::string &text, const ExchangeTexts &texts, RunObserver &observer,
                   std::int64_t counter = 0)
{
    // The texts take the file's first line break, so a find of "a\nb" matches "a\rb" in a CR file
    // and "a\r\nb" in a CR LF file.
    ReplacingScanner scanner(fileTexts(texts, firstLineBreak(text)));
    std::string out;
    TextBuilder builder(out);
    // The counter is the value the reported numbers start after: with 5, two replacements report
    // "Replaced 6" and "Replaced 7".
    ReportingOutput reporting(builder, observer, counter);
    // True marks this piece as the last, so the whole text is settled in this single call.
    scanner.scan(text, true, reporting);
    return {out, scanner.replacements()};
}

struct PassCase {
    const char *name;
    std::string text;
    std::string find; // '\n' marks a line break
    std::string replace;
    std::string expected;
    std::int64_t count;
};

// gtest prints a failing parameter through this, so it shows the case's name rather than its raw
// bytes.
void PrintTo(const PassCase &c, std::ostream *out)
{
    *out << c.name;
}

class ScanAndReplace : public ::testing::TestWithParam<PassCase> {};

TEST_P(ScanAndReplace, ReplacesEveryOccurrenceOnce)
{
    const PassCase &c = GetParam();
    SilentObserver quiet;
    const Replaced result = replaceIn(c.text, {c.find, c.replace}, quiet);
    EXPECT_EQ(result.text, c.expected);
    EXPECT_EQ(result.count, c.count);
}

// Replaced text is never searched again, and scanning resumes after each occurrence. So "aaa" with
// "aa" gives "xa" and count 1. In "a\nb\r\nc" the first break is LF, so "b\nc" stays LF and misses
// the CR LF.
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
                 std::string("\0\x1a\xff cat \xe9\r", 10), 1}),
    [](const auto &tested) { return std::string(tested.param.name); });

// ReportingOutput reports "ReplacingStarted" only when a first replacement happens, so a text with
// no occurrence reports nothing.
TEST(ScanAndReplaceStatus, ReportsEachReplacementWithTheRunningCounter)
{
    Recorder recorder;
    replaceIn("one fish two fish\r\n", {"fish", "cat"}, recorder, 5);
    EXPECT_EQ(recorder.statuses,
              (std::vector<std::string>{"ReplacingStarted", "Replaced 6", "Replaced 7"}));
    Recorder none;
    replaceIn("one fish\r\n", {"bird", "cat"}, none);
    EXPECT_TRUE(none.statuses.empty());
}

// Passing a starts vector to TextBuilder records each replacement's offset in the output. With
// "salmon", "a salmon b " is 11 bytes, so the second start is 11. The replacement "1\n2" becomes
// "1\r\n2" in a CR LF text: 4 bytes plus "\r\n" put the second start at 6.
TEST(ScanAndReplace, NotesWhereEachReplacementLandsInTheNewText)
{
    const struct {
        std::string text, find, replace;
        std::vector<std::size_t> starts;
    } cases[] = {
        {"a fish b fish", "fish", "cat", {2, 8}},
        {"a fish b fish", "fish", "salmon", {2, 11}},
        {"x\r\nx\r\n", "x", "1\n2", {0, 6}},
    };
    for (const auto &c : cases) {
        ReplacingScanner scanner(fileTexts({c.find, c.replace}, firstLineBreak(c.text)));
        std::string out;
        std::vector<std::size_t> starts;
        TextBuilder builder(out, &starts);
        scanner.scan(c.text, true, builder);
        EXPECT_EQ(starts, c.starts) << c.replace;
        for (const std::size_t start : starts)
            EXPECT_EQ(out.substr(start, scanner.texts().replace.size()), scanner.texts().replace);
    }
}

// The windowed pass must give exactly what the pass over the whole text gives, wherever the
// windows happen to end: occurrences straddling a window's end included.
TEST(ScanAndReplaceInWindows, AgreesWithTheReferenceWhereverTheWindowsEnd)
{
    // A fixed seed keeps the random texts and piece sizes the same on every run.
    std::mt19937_64 random(7);
    const std::string alphabets[] = {"ab", "abab\r\n", "aaab", "abc\n"};
    const ExchangeTexts texts[] = {
        {"ab", "<>"},     {"aba", ""},        {"bb", "b"}, {"abababababababa", "xyz"},
        {"a\nb", "Z\nZ"}, {"aaaaaaab", "ba"}, {"a", "aa"}, {"b\n", "\n\n"}};
    for (int round = 0; round < 300; ++round) {
        const std::string &alphabet = alphabets[round % 4];
        const std::string text = test::randomText(random, random() % 2000, alphabet);
        for (const ExchangeTexts &t : texts) {
            std::int64_t expectedCount = 0;
            const std::string expected = test::referenceReplace(text, t, &expectedCount);
            ReplacingScanner scanner(fileTexts(t, firstLineBreak(text)));
            std::string out;
            TextBuilder builder(out);
            std::string window; // unsettled bytes, then the next piece
            std::size_t fed = 0;
            while (fed < text.size()) {
                // Pieces of 1 to 40 bytes are often shorter than the 15-byte find text, so
                // occurrences straddle window ends.
                const std::size_t piece =
                    std::min<std::size_t>(1 + random() % 40, text.size() - fed);
                window.append(text, fed, piece);
                fed += piece;
                // scan returns how many leading bytes of the window it has settled. The rest may
                // begin an occurrence that the next piece completes. Only the final piece is
                // passed as last, letting the tail be settled.
                const std::size_t settled = scanner.scan(window, fed == text.size(), builder);
                window.erase(0, settled);
            }
            // An empty text never enters the loop, so one final scan with the empty window still
            // closes the pass.
            if (text.empty())
                scanner.scan(window, true, builder);
            ASSERT_EQ(out, expected) << "text " << text << " find " << t.find;
            EXPECT_EQ(scanner.replacements(), expectedCount);
        }
    }
}

// 100000 replacements exceed what 16 bits can count (65535), so the count and doubled size show no
// wrap.
TEST(ScanAndReplaceLimits, CountsBeyondSixteenBits)
{
    SilentObserver quiet;
    const Replaced result = replaceIn(std::string(100000, 'x'), {"x", "yz"}, quiet);
    EXPECT_EQ(result.count, 100000);
    EXPECT_EQ(result.text.size(), 200000u);
}

} // namespace
} // namespace qvext
