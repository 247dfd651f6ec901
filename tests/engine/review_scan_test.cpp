// The review's scan finds exactly what a run would change, where it lies (offset and line) and
// what it read, on sizes across every window and with the file's own line breaks; a file
// listed twice or reached by a link is seen as the run sees it; and a run given a review's
// choice changes a file only while it still holds what was reviewed.
#include "content_hash.h"
#include "engine_support.h"
#include "review_scan.h"
#include "sizes.h"

#include <gtest/gtest.h>
#include <unistd.h>

namespace qvext {
namespace {

using test::readBytes;
using test::TempDir;

// The line each offset lies on, counted plainly: CR LF, a lone CR and a lone LF end a line;
// an offset inside a CR LF lies on the line it ends.
std::vector<std::int64_t> referenceLines(const std::string &text,
                                         const std::vector<std::size_t> &offsets)
{
    std::vector<std::int64_t> lines;
    std::int64_t line = 0;
    std::size_t at = 0;
    for (const std::size_t offset : offsets) {
        for (; at < offset; ++at) {
            const bool crLf = text[at] == '\r' && at + 1 < text.size() && text[at + 1] == '\n';
            if (crLf && at + 1 == offset)
                break; // the occurrence begins inside this break
            if (crLf) {
                ++line;
                ++at;
            } else if (text[at] == '\r' || text[at] == '\n') {
                ++line;
            }
        }
        lines.push_back(line);
    }
    return lines;
}

std::vector<ListingReview> scanAll(const std::vector<std::string> &paths,
                                   const ExchangeTexts &texts)
{
    ReviewScan scan(paths, texts);
    std::vector<ListingReview> reviews;
    while (std::optional<ListingReview> review = scan.next(StopAsked()))
        reviews.push_back(std::move(*review));
    return reviews;
}

void expectFound(const ListingReview &review, const std::string &text, const ExchangeTexts &texts)
{
    const std::vector<std::size_t> offsets = test::referenceOccurrences(text, texts);
    const std::vector<std::int64_t> lines = referenceLines(text, offsets);
    ASSERT_FALSE(review.failure);
    ASSERT_EQ(review.occurrences.size(), offsets.size());
    for (std::size_t i = 0; i < offsets.size(); ++i) {
        ASSERT_EQ(review.occurrences[i].offset, static_cast<std::int64_t>(offsets[i])) << i;
        ASSERT_EQ(review.occurrences[i].line, lines[i]) << i;
    }
    EXPECT_EQ(review.size, static_cast<std::int64_t>(text.size()));
    EXPECT_EQ(review.hash, ContentHash::of(text));
}

struct Case {
    const char *name;
    ExchangeTexts texts;
    std::string occurrence; // as written with the case's line break
    std::string lineBreak;
    const char *filler;
};

class ReviewScanDifferential : public ::testing::TestWithParam<Case> {};

void PrintTo(const Case &c, std::ostream *out)
{
    *out << c.name;
}

TEST_P(ReviewScanDifferential, FindsWhatTheReferenceFindsAcrossEveryWindow)
{
    const Case &c = GetParam();
    std::mt19937_64 random(std::hash<std::string>()(c.name));
    TempDir dir;
    const auto whole = static_cast<std::size_t>(kWholeFile);
    const std::size_t sizes[] = {0,         1,         5,           4096,           65537,
                                 whole - 1, whole + 1, kReadWindow, kReadWindow + 3};
    std::vector<std::string> paths;
    std::vector<std::string> texts;
    for (const std::size_t size : sizes) {
        for (const bool dense : {true, false}) {
            std::string text;
            while (text.size() < size) {
                if (dense || random() % 4000 == 0)
                    text += random() % 3 == 0 ? c.occurrence : test::randomText(random, 3, "qz");
                text += test::randomText(random, random() % 40, c.filler);
                if (random() % 4 == 0)
                    text += c.lineBreak;
            }
            text.resize(size);
            if (size > kReadWindow) // one across the read window's border
                text.replace(kReadWindow - 1, c.occurrence.size(), c.occurrence);
            paths.push_back(dir.write(std::to_string(size) + (dense ? "d" : "s"), text));
            texts.push_back(text);
        }
    }
    const std::vector<ListingReview> reviews = scanAll(paths, c.texts);
    ASSERT_EQ(reviews.size(), paths.size());
    for (std::size_t i = 0; i < paths.size(); ++i) {
        SCOPED_TRACE(paths[i]);
        EXPECT_EQ(reviews[i].index, i);
        EXPECT_FALSE(reviews[i].earlier);
        expectFound(reviews[i], texts[i], c.texts);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ReviewScanDifferential,
    ::testing::Values(Case{"Plain", {"fish", "cat"}, "fish", "\r\n", "abcfis h"},
                      Case{"Overlapping", {"aa", "b"}, "aa", "\n", "ab"},
                      Case{"LineBreakCrLf", {"\nx", "y"}, "\r\nx", "\r\n", "ax"},
                      Case{"LineBreakCr", {"x\n", ""}, "x\r", "\r", "axy\n"},
                      Case{"StartsWithLf", {"\nb", "c"}, "\nb", "\n", "ab\r"}),
    [](const auto &tested) { return std::string(tested.param.name); });

// A file listed twice, and again through a symbolic link, is changed three times by a run,
// each time as the time before left it: the review sees each listing so, and a run given
// every occurrence the review found makes exactly what a plain run makes.
TEST(ReviewScan, AFileListedAgainIsReviewedAsTheEarlierListingsLeaveIt)
{
    TempDir dir;
    const ExchangeTexts texts{"ab", "aab"}; // each change makes a new occurrence
    const std::string text = "ab ab\nxab\n";
    const std::string path = dir.write("f.txt", text);
    const std::string other = dir.write("g.txt", "nothing here\n");
    const std::string link = dir.file("link.txt");
    ASSERT_EQ(::symlink(path.c_str(), link.c_str()), 0);
    const std::vector<std::string> paths = {path, other, "", path, link};

    const std::vector<ListingReview> reviews = scanAll(paths, texts);
    ASSERT_EQ(reviews.size(), 4u); // the empty entry is passed over
    const std::string once = test::referenceReplace(text, texts);
    const std::string twice = test::referenceReplace(once, texts);
    expectFound(reviews[0], text, texts);
    EXPECT_FALSE(reviews[1].changes());
    EXPECT_EQ(reviews[2].index, 3u);
    EXPECT_EQ(reviews[2].earlier, std::optional<std::size_t>(0));
    expectFound(reviews[2], once, texts);
    EXPECT_EQ(reviews[3].earlier, std::optional<std::size_t>(3));
    expectFound(reviews[3], twice, texts);

    std::vector<std::optional<ReviewedChoice>> reviewed(paths.size());
    for (const ListingReview &r : reviews) {
        if (r.changes())
            reviewed[r.index] = r.choose(OccurrenceChoice(r.occurrences.size(), true));
    }
    test::RunHarness harness;
    const RunOutcome outcome = harness.runReviewed(paths, texts.find, texts.replace, reviewed);
    EXPECT_TRUE(outcome.failures.empty());
    EXPECT_EQ(readBytes(path), test::referenceReplace(twice, texts));
    EXPECT_EQ(outcome.replacements, 9);

    test::writeBytes(path, text);
    test::RunHarness plain;
    const RunOutcome plainOutcome = plain.run(paths, texts.find, texts.replace);
    EXPECT_EQ(plainOutcome.replacements, outcome.replacements);
    EXPECT_EQ(readBytes(path), test::referenceReplace(twice, texts));
}

// With some of the first listing's occurrences left out, the second listing sees those too.
TEST(ReviewScan, ALaterListingSeesTheEarlierListingsChoice)
{
    TempDir dir;
    const ExchangeTexts texts{"fish", "cat"};
    const std::string path = dir.write("f.txt", "fish fish\nfish\n");
    OccurrenceChoice first(3, true);
    first.choose(1, false);
    const EarlierListings earlier = {&first};
    const ListingReview second = reviewListing(1, path, texts, earlier, StopAsked());
    expectFound(second, "cat fish\ncat\n", texts);

    Excerpt excerpt;
    ASSERT_FALSE(readExcerpt(path, texts, earlier, second.occurrences[0].offset, 4, 100, excerpt));
    EXPECT_EQ(excerpt.before, "cat ");
    EXPECT_EQ(excerpt.found, "fish");
    EXPECT_EQ(excerpt.after, "");

    const PreviewResult preview = previewListing(path, texts, earlier, nullptr);
    EXPECT_EQ(preview.text, "cat cat\ncat\n");
    EXPECT_EQ(preview.starts, (std::vector<std::size_t>{4}));
    // Its own choice too: the preview the review opens.
    const PreviewResult own = previewListing(path, texts, {}, nullptr, &first);
    EXPECT_EQ(own.text, "cat fish\ncat\n");
    EXPECT_EQ(own.starts, (std::vector<std::size_t>{0, 9}));

    std::vector<std::optional<ReviewedChoice>> reviewed(2);
    reviewed[0] = ReviewedChoice{15, ContentHash::of("fish fish\nfish\n"), first};
    reviewed[1] = second.choose(OccurrenceChoice(1, true));
    test::RunHarness harness;
    const RunOutcome outcome = harness.runReviewed({path, path}, "fish", "cat", reviewed);
    EXPECT_TRUE(outcome.failures.empty());
    EXPECT_EQ(readBytes(path), "cat cat\ncat\n");
}

TEST(ReviewScan, AnExcerptIsTheOccurrencesLineCutToItsReach)
{
    TempDir dir;
    const std::string text = "first line\r\nsome text fish more text\r\nlast";
    const std::string path = dir.write("f.txt", text);
    const auto at = static_cast<std::int64_t>(text.find("fish"));
    struct Row {
        std::size_t reach;
        const char *before;
        const char *after;
        bool cutBefore;
        bool cutAfter;
    };
    const Row rows[] = {
        {100, "some text ", " more text", false, false},
        {4, "ext ", " mor", true, true},
        {10, "some text ", " more text", false, false},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.reach);
        Excerpt excerpt;
        ASSERT_FALSE(readExcerpt(path, {"fish", "x"}, {}, at, 4, row.reach, excerpt));
        EXPECT_EQ(excerpt.before, row.before);
        EXPECT_EQ(excerpt.found, "fish");
        EXPECT_EQ(excerpt.after, row.after);
        EXPECT_EQ(excerpt.cutBefore, row.cutBefore);
        EXPECT_EQ(excerpt.cutAfter, row.cutAfter);
    }
    Excerpt last;
    ASSERT_FALSE(readExcerpt(path, {"la", "x"}, {}, static_cast<std::int64_t>(text.size()) - 4, 2,
                             100, last));
    EXPECT_EQ(last.before, "");
    EXPECT_EQ(last.after, "st");
    EXPECT_FALSE(last.cutAfter);
}

TEST(ReviewScan, UnreadableEntriesSayWhyAndAStopEndsTheFileAtHand)
{
    TempDir dir;
    const std::string big = dir.write("big.txt", std::string(3 * kReadWindow, 'f'));
    const ExchangeTexts absent{"x", "y"};
    const std::vector<std::string> paths = {dir.file("missing.txt"), dir.path(),
                                            std::string("a\0b", 3), big};
    ReviewScan scan(paths, absent);
    const ListingReview missing = *scan.next(StopAsked());
    ASSERT_TRUE(missing.failure);
    EXPECT_EQ(missing.failure->error, ENOENT);
    const ListingReview folder = *scan.next(StopAsked());
    ASSERT_TRUE(folder.failure);
    EXPECT_EQ(folder.failure->error, EISDIR);
    const ListingReview invalid = *scan.next(StopAsked());
    ASSERT_TRUE(invalid.failure);
    EXPECT_EQ(invalid.failure->cause, Cause::InvalidPath);
    int looks = 0;
    const ListingReview stopped = *scan.next([&looks] { return ++looks == 2; });
    EXPECT_TRUE(stopped.cancelled);
    EXPECT_TRUE(stopped.occurrences.empty());
    EXPECT_FALSE(scan.next(StopAsked()));
}

// A file another program changed after the review is left as it is, whether its size changed
// or only its bytes, small or read window by window, and the others are changed all the same.
TEST(ReviewScan, ARunLeavesAFileChangedSinceTheReviewAlone)
{
    TempDir dir;
    const ExchangeTexts texts{"fish", "cat"};
    const std::string large = "fish " + std::string(kReadWindow + 3, '.') + " fish\n";
    std::string largeChanged = large;
    largeChanged[kReadWindow] = 'x'; // the same size, one byte far from any occurrence
    const std::vector<std::string> paths = {
        dir.write("a.txt", "fish one\n"), dir.write("b.txt", "fish two\n"),
        dir.write("c.txt", "fish three\n"), dir.write("large.txt", large)};
    const std::vector<ListingReview> reviews = scanAll(paths, texts);
    std::vector<std::optional<ReviewedChoice>> reviewed;
    for (const ListingReview &r : reviews)
        reviewed.push_back(r.choose(OccurrenceChoice(r.occurrences.size(), true)));
    test::writeBytes(paths[0], "fish 1ne\n");
    test::writeBytes(paths[2], "fish three fish\n");
    test::writeBytes(paths[3], largeChanged);
    test::RunHarness harness;
    const RunOutcome outcome = harness.runReviewed(paths, texts.find, texts.replace, reviewed);
    EXPECT_EQ(outcome.replacements, 1);
    EXPECT_EQ(outcome.filesChanged, 1);
    EXPECT_EQ(readBytes(paths[0]), "fish 1ne\n");
    EXPECT_EQ(readBytes(paths[1]), "cat two\n");
    EXPECT_EQ(readBytes(paths[2]), "fish three fish\n");
    EXPECT_TRUE(readBytes(paths[3]) == largeChanged);
    ASSERT_EQ(outcome.failures.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        const std::size_t path = i == 0 ? 0 : i + 1;
        EXPECT_EQ(outcome.failures[i],
                  (FileFailure{paths[path], FileStep::Read, Cause::ChangedSinceReview, 0}));
    }
}

// A file in another encoding is reviewed in its decoded text: its occurrences, their lines and
// excerpts as the user reads them; the run given the review makes exactly the chosen ones,
// written in the file's encoding, and the preview of the choice shows the same.
TEST(ReviewScan, AFileInAnotherEncodingIsReviewedAsItsDecodedText)
{
    TempDir dir;
    const ExchangeTexts texts{"café", "thé"};
    // U+0D0A holds the bytes of a CR LF, which must not end a line.
    const std::string text = "x café\r\n\u0D0A café y\r\ncafé";
    const std::string mark("\xFF\xFE", 2);
    const std::vector<std::string> paths = {
        dir.write("wide.txt", mark + test::convert(text, "UTF-8", "UTF-16LE")),
        dir.write("latin.txt",
                  test::convert("caf\u00e9 \u00e9t\u00e9\ncaf\u00e9", "UTF-8", "WINDOWS-1252"))};
    const std::vector<ListingReview> reviews = scanAll(paths, texts);
    ASSERT_EQ(reviews.size(), 2u);
    const ListingReview &wide = reviews[0];
    ASSERT_EQ(wide.occurrences.size(), 3u);
    EXPECT_EQ(wide.encoding.kind, FileEncoding::Utf16Le);
    const std::int64_t lines[] = {0, 1, 2};
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(wide.occurrences[i].line, lines[i]);
        Excerpt excerpt;
        ASSERT_FALSE(readExcerpt(paths[0], texts, {}, wide.occurrences[i].offset,
                                 wide.occurrences[i].length, 100, excerpt));
        EXPECT_EQ(excerpt.found, "café");
        if (i == 1) {
            EXPECT_EQ(excerpt.before, "\u0D0A ");
            EXPECT_EQ(excerpt.after, " y");
        }
    }
    EXPECT_EQ(reviews[1].occurrences.size(), 2u);
    OccurrenceChoice chosen(3, false);
    chosen.choose(1, true);
    const PreviewResult shown = previewListing(paths[0], texts, {}, nullptr, &chosen);
    EXPECT_EQ(shown.text, "x café\r\n\u0D0A thé y\r\ncafé");
    std::vector<std::optional<ReviewedChoice>> reviewed = {
        wide.choose(chosen), reviews[1].choose(OccurrenceChoice(2, true))};
    test::RunHarness harness;
    const RunOutcome outcome = harness.runReviewed(paths, texts.find, texts.replace, reviewed);
    EXPECT_TRUE(outcome.failures.empty());
    EXPECT_EQ(outcome.replacements, 3);
    EXPECT_EQ(readBytes(paths[0]),
              mark + test::convert("x café\r\n\u0D0A thé y\r\ncafé", "UTF-8", "UTF-16LE"));
    EXPECT_EQ(readBytes(paths[1]), "th\xE9 \xE9t\xE9\nth\xE9");
}

// A later entry reviewed again keeps the user's boxes where they still apply.
TEST(ReviewScan, AChoiceIsCarriedOverToTheEntryReviewedAgain)
{
    const auto at = [](std::vector<std::int64_t> offsets) {
        std::vector<Occurrence> found;
        for (const std::int64_t offset : offsets)
            found.push_back({offset, 0, 4});
        return found;
    };
    const auto choice = [](const std::string &boxes) {
        OccurrenceChoice c(boxes.size(), false);
        for (std::size_t i = 0; i < boxes.size(); ++i)
            c.choose(i, boxes[i] == 'x');
        return c;
    };
    const auto shown = [](const OccurrenceChoice &c) {
        std::string boxes;
        for (std::uint64_t i = 0; i < c.count(); ++i)
            boxes += c.chosen(i) ? 'x' : '.';
        return boxes;
    };
    const struct {
        std::vector<std::int64_t> was;
        std::string boxes;
        std::vector<std::int64_t> now;
        bool fresh;
        std::string carried;
    } cases[] = {
        {{0, 6}, "..", {0, 5, 10}, true, "..."},          // unchecked as a whole
        {{0, 6}, "xx", {0, 5, 10}, false, "xxx"},         // checked as a whole
        {{0, 6, 12}, "x.x", {0, 5, 11}, true, "x.x"},     // as many: by their order
        {{0, 6, 12}, ".x.", {0, 5, 6, 12}, true, ".xx."}, // more: by their offset
        {{0, 6, 12}, ".x.", {0, 5, 6, 12}, false, "..x."},
        {{0, 6, 12}, "x.x", {6}, true, "."},
        {{}, "", {0, 5}, false, ".."}, // none before: as asked of the entry
        {{}, "", {0, 5}, true, "xx"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(shown(carriedChoice(at(c.was), choice(c.boxes), at(c.now), c.fresh)), c.carried)
            << c.boxes;
}

TEST(OccurrenceChoice, KeepsItsCountsAndReadsBackWhatItWrote)
{
    for (const std::uint64_t count : {0u, 1u, 63u, 64u, 65u, 1000u}) {
        SCOPED_TRACE(count);
        OccurrenceChoice choice(count, true);
        EXPECT_EQ(choice.chosenCount(), count);
        for (std::uint64_t i = 0; i < count; i += 3)
            choice.choose(i, false);
        choice.choose(count, true); // past the end: no occurrence
        EXPECT_FALSE(choice.chosen(count));
        EXPECT_EQ(choice.chosenCount(), count - (count + 2) / 3);
        const std::optional<OccurrenceChoice> back = OccurrenceChoice::decode(choice.encode());
        ASSERT_TRUE(back);
        EXPECT_EQ(*back, choice);
        choice.chooseAll(true);
        EXPECT_EQ(choice, OccurrenceChoice(count, true));
    }
    EXPECT_FALSE(OccurrenceChoice::decode("short"));
    std::string stray = OccurrenceChoice(3, false).encode();
    stray[8] = 0x10; // a bit past the count
    EXPECT_FALSE(OccurrenceChoice::decode(stray));
}

} // namespace
} // namespace qvext
