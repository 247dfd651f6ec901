// Runs over files of every size the engine treats differently (its read windows, its write
// chunks, the size from which a file is read window by window, its batch limits) and with
// occurrences dense, sparse, at the very start and end and across window borders, and
// compares each result with a plain reference replacement; then undoes the run and compares
// with the original.
#include "content_hash.h"
#include "engine_support.h"
#include "sizes.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <gtest/gtest.h>
#include <unistd.h>

namespace qvext {
namespace {

using test::readBytes;
using test::TempDir;

using test::KiB;
using test::MiB;
constexpr auto kWholeSize = static_cast<std::size_t>(kWholeFile);

enum class Shape { Dense, OneAtStart, OneAtEnd, AcrossWindows, Sparse };

const char *shapeName(Shape shape)
{
    switch (shape) {
    case Shape::Dense:
        return "dense";
    case Shape::OneAtStart:
        return "one-at-start";
    case Shape::OneAtEnd:
        return "one-at-end";
    case Shape::AcrossWindows:
        return "across-windows";
    case Shape::Sparse:
        break;
    }
    return "sparse";
}

// Text of about size bytes in lines ended by lineBreak, holding the occurrence as the shape
// says. Filler never contains the occurrence by itself.
std::string makeText(std::mt19937_64 &random, std::size_t size, Shape shape,
                     const std::string &occurrence, const std::string &lineBreak)
{
    if (shape == Shape::Dense) {
        std::string text;
        while (text.size() < size) {
            text += random() % 3 == 0 ? occurrence : test::randomText(random, random() % 7, "qz");
            if (random() % 5 == 0)
                text += lineBreak;
        }
        text.resize(size);
        return text;
    }
    std::string text;
    while (text.size() < size) {
        text += test::randomText(random, 20 + random() % 60, "qwertyuiop ");
        text += lineBreak;
    }
    text.resize(size);
    if (size < occurrence.size())
        return text;
    auto put = [&](std::size_t at) { text.replace(at, occurrence.size(), occurrence); };
    switch (shape) {
    case Shape::OneAtStart:
        put(0);
        break;
    case Shape::OneAtEnd:
        put(size - occurrence.size());
        break;
    case Shape::AcrossWindows:
        // Around the borders of the read windows and of whole-file reading.
        for (const std::size_t border : {kWholeSize, kReadWindow, 2 * kReadWindow}) {
            if (border + occurrence.size() < size)
                put(border - occurrence.size() / 2);
        }
        put(size / 2);
        break;
    case Shape::Sparse:
        for (std::size_t at = random() % 5000; at + occurrence.size() < size;
             at += 50000 + random() % 300000)
            put(at);
        break;
    case Shape::Dense:
        break;
    }
    return text;
}

struct Pair {
    const char *name;
    ExchangeTexts texts;
    std::string occurrence; // the search text as written in a file with these breaks
    std::string lineBreak;
};

class Differential : public ::testing::TestWithParam<Pair> {};

void PrintTo(const Pair &p, std::ostream *out)
{
    *out << p.name;
}

struct File {
    std::string path;
    std::string before;
};

// Files of every size the engine treats differently, each shape of occurrences at each; some
// with a second name, which makes the run write them in place.
std::vector<File> makeFiles(const Pair &pair, std::mt19937_64 &random, const TempDir &dir)
{
    const std::size_t small[] = {0, 1, 2, 3, 100, 4095, 4096, 4097, 10000, 65536, 200000};
    const std::size_t large[] = {kWholeSize - 1,  kWholeSize,      kWholeSize + 1,
                                 kReadWindow - 1, kReadWindow + 5, 9 * MiB};
    std::vector<File> files;
    auto add = [&](std::size_t size, Shape shape, bool hardLinked) {
        const std::string name =
            std::to_string(size) + "-" + shapeName(shape) + (hardLinked ? "-linked" : "") + ".txt";
        const std::string text = makeText(random, size, shape, pair.occurrence, pair.lineBreak);
        const std::string path = dir.write(name, text);
        if (hardLinked)
            ::link(path.c_str(), (path + ".link").c_str());
        files.push_back({path, text});
    };
    for (const std::size_t size : small) {
        for (const Shape shape : {Shape::Dense, Shape::OneAtStart, Shape::OneAtEnd, Shape::Sparse})
            add(size, shape, false);
    }
    int turn = 0;
    for (const std::size_t size : large) {
        const Shape shapes[] = {Shape::OneAtStart, Shape::OneAtEnd, Shape::AcrossWindows,
                                Shape::Sparse};
        add(size, shapes[turn % 4], false);
        add(size, shapes[(turn + 1) % 4], true);
        ++turn;
    }
    add(3 * MiB, Shape::Dense, false);
    // The first occurrence across each border of the reads that look for it, which grow from
    // kFirstLook to a whole window (only a large file is looked through so), one more at its
    // end.
    for (std::size_t border = kFirstLook; border < kReadWindow + kFirstLook;
         border = 2 * border + kFirstLook) {
        const std::size_t size = std::max(border, kWholeSize) + 1000;
        std::string text = makeText(random, size, Shape::OneAtEnd, pair.occurrence, pair.lineBreak);
        text.replace(border - pair.occurrence.size() / 2, pair.occurrence.size(), pair.occurrence);
        files.push_back({dir.write("first-across-" + std::to_string(border) + ".txt", text), text});
    }
    return files;
}

std::vector<std::string> pathsOf(const std::vector<File> &files)
{
    std::vector<std::string> paths;
    for (const File &f : files)
        paths.push_back(f.path);
    return paths;
}

TEST_P(Differential, EverySizeAndShapeMatchesTheReferenceAndUndoRestoresIt)
{
    const Pair &pair = GetParam();
    std::mt19937_64 random(std::hash<std::string>()(pair.name));
    TempDir dir;
    const std::vector<File> files = makeFiles(pair, random, dir);

    test::RunHarness harness;
    const RunOutcome outcome = harness.run(pathsOf(files), pair.texts.find, pair.texts.replace);
    EXPECT_TRUE(outcome.failures.empty());
    for (const File &f : files)
        ASSERT_TRUE(readBytes(f.path) == test::referenceReplace(f.before, pair.texts))
            << f.path << " differs from the reference";
    EXPECT_TRUE(test::temporariesIn(dir.path()).empty());

    const UndoOutcome undone = harness.undo();
    EXPECT_TRUE(undone.failures.empty());
    for (const File &f : files)
        ASSERT_TRUE(readBytes(f.path) == f.before) << f.path << " was not put back";
}

// Which occurrences a review keeps, file by file in turn: about half at random, very few,
// all but one, or none at all (the file is then not in the run).
OccurrenceChoice randomChoice(std::mt19937_64 &random, std::uint64_t count, int turn)
{
    OccurrenceChoice choice(count, turn % 4 == 2);
    if (count == 0)
        return choice;
    switch (turn % 4) {
    case 0:
        for (std::uint64_t i = 0; i < count; ++i)
            choice.choose(i, random() % 2 == 0);
        break;
    case 1:
        for (std::uint64_t i = random() % count; i < count; i += 1 + random() % 2000)
            choice.choose(i, true);
        break;
    case 2:
        choice.choose(random() % count, false);
        break;
    default:
        break;
    }
    return choice;
}

TEST_P(Differential, ChosenOccurrencesMatchTheReferenceAndUndoRestoresThem)
{
    const Pair &pair = GetParam();
    std::mt19937_64 random(std::hash<std::string>()(pair.name) + 1);
    TempDir dir;
    const std::vector<File> files = makeFiles(pair, random, dir);
    std::vector<std::optional<ReviewedChoice>> reviewed;
    std::vector<std::string> expected;
    int turn = 0;
    for (const File &f : files) {
        const std::size_t count = test::referenceOccurrences(f.before, pair.texts).size();
        OccurrenceChoice choice = randomChoice(random, count, turn++);
        expected.push_back(test::referenceReplaceChosen(
            f.before, pair.texts, [&choice](std::size_t i) { return choice.chosen(i); }));
        if (choice.chosenCount() > 0)
            reviewed.push_back(ReviewedChoice{static_cast<std::int64_t>(f.before.size()),
                                              ContentHash::of(f.before), std::move(choice)});
        else
            reviewed.emplace_back();
    }

    test::RunHarness harness;
    const RunOutcome outcome =
        harness.runReviewed(pathsOf(files), pair.texts.find, pair.texts.replace, reviewed);
    EXPECT_TRUE(outcome.failures.empty());
    std::int64_t chosen = 0;
    for (const std::optional<ReviewedChoice> &r : reviewed)
        chosen += r ? static_cast<std::int64_t>(r->choice.chosenCount()) : 0;
    EXPECT_EQ(outcome.replacements, chosen);
    for (std::size_t i = 0; i < files.size(); ++i)
        ASSERT_TRUE(readBytes(files[i].path) == expected[i])
            << files[i].path << " differs from the reference";
    EXPECT_TRUE(test::temporariesIn(dir.path()).empty());

    const UndoOutcome undone = harness.undo();
    EXPECT_TRUE(undone.failures.empty());
    for (const File &f : files)
        ASSERT_TRUE(readBytes(f.path) == f.before) << f.path << " was not put back";
}

INSTANTIATE_TEST_SUITE_P(
    Pairs, Differential,
    ::testing::Values(Pair{"Shorter", {"fish", "cat"}, "fish", "\r\n"},
                      Pair{"Equal", {"2023", "2024"}, "2023", "\n"},
                      Pair{"Longer", {"ab", "a longer text"}, "ab", "\r\n"},
                      Pair{"Deleting", {"zz", ""}, "zz", "\n"},
                      Pair{"MultiLineCrLf", {"end\nbegin", "x\ny\nz"}, "end\r\nbegin", "\r\n"},
                      Pair{"MultiLineLf", {"end\nbegin", "x\ny"}, "end\nbegin", "\n"},
                      Pair{"MultiLineCr", {"end\nbegin", "joined"}, "end\rbegin", "\r"},
                      Pair{"OddBytes",
                           {std::string("\0\xe9\xff", 3), "\xc3\xa9"},
                           std::string("\0\xe9\xff", 3),
                           "\n"}),
    [](const auto &tested) { return std::string(tested.param.name); });

// The file that first showed the fault: an occurrence in the first line of a 10 KB source
// file, then a long stretch without one.
TEST(Differential, ACopyrightLineAtTheTopOfASourceFile)
{
    TempDir dir;
    std::string source = "// Copyright 2023 Example\n";
    for (int line = 0; source.size() < 10000; ++line)
        source += "static int value" + std::to_string(line) + " = " + std::to_string(line * 7) +
                  "; /* nothing to see here */\n";
    const std::string path = dir.write("source.c", source);
    test::RunHarness harness;
    const RunOutcome outcome = harness.run({path}, "2023", "2024");
    EXPECT_EQ(outcome.replacements, 1);
    std::string expected = source;
    expected.replace(13, 4, "2024");
    EXPECT_EQ(readBytes(path), expected);
}

// --- Regular expressions against Perl ---------------------------------------------------

struct Pattern {
    const char *name;
    std::string find;
    std::string replace;
    std::string perlFind; // where it differs: the line break \n stands for
    std::string alphabet;
    std::string lineBreak;
    std::string perlReplace = {}; // where it differs: a line break in it is the file's
};

class RegexDifferential : public ::testing::TestWithParam<Pattern> {};

void PrintTo(const Pattern &p, std::ostream *out)
{
    *out << p.name;
}

// Random texts of every size the engine treats differently, each also written in place (a
// second name), against Perl on the same file.
TEST_P(RegexDifferential, EverySizeMatchesPerl)
{
    const Pattern &p = GetParam();
    std::mt19937_64 random(std::hash<std::string>()(p.name));
    TempDir dir;
    const std::size_t sizes[] = {0,
                                 1,
                                 2,
                                 100,
                                 4096,
                                 65536,
                                 kWholeSize - 1,
                                 kWholeSize,
                                 kWholeSize + 1,
                                 kReadWindow + 5,
                                 9 * MiB + 1};
    std::vector<std::string> paths;
    std::vector<std::string> expected;
    std::vector<std::string> before;
    const std::string perlFind = p.perlFind.empty() ? p.find : p.perlFind;
    const std::string perlWith = p.perlReplace.empty() ? p.replace : p.perlReplace;
    for (const std::size_t size : sizes) {
        std::string text;
        while (text.size() < size) {
            text += test::randomText(random, random() % 12, p.alphabet);
            text += random() % 3 == 0 ? p.lineBreak : " ";
        }
        text.resize(size);
        // The same text by a new file and in place: Perl, most of the test's time, runs once.
        for (const bool linked : {false, true}) {
            const std::string path = dir.write(std::to_string(paths.size()) + ".txt", text);
            if (linked)
                ::link(path.c_str(), (path + ".link").c_str());
            else
                expected.push_back(test::perlReplace(path, perlFind, perlWith));
            before.push_back(text);
            paths.push_back(path);
        }
    }
    test::RunHarness harness;
    const RunOutcome outcome = harness.run(paths, {p.find, p.replace, {true, false, true}});
    EXPECT_TRUE(outcome.failures.empty());
    for (std::size_t i = 0; i < paths.size(); ++i)
        ASSERT_TRUE(readBytes(paths[i]) == expected[i / 2]) << paths[i] << " differs from Perl's";
    EXPECT_TRUE(harness.undo().failures.empty());
    for (std::size_t i = 0; i < paths.size(); ++i)
        ASSERT_TRUE(readBytes(paths[i]) == before[i]) << paths[i] << " was not put back";
}

INSTANTIATE_TEST_SUITE_P(
    Patterns, RegexDifferential,
    ::testing::Values(Pattern{"GroupAndBoundary", "fish(es)?\\b", "cat$1", "", "fishe", "\n"},
                      Pattern{"SwappedGroups", "(\\d+)-(\\d+)", "$2-${1}", "", "0123-", "\n"},
                      Pattern{"NamedGroupAndDollar", "(?<w>a+)b", "${w}$$", "", "ab", "\n"},
                      Pattern{"EmptyMatches", "x*", "-", "", "xy", "\n"},
                      Pattern{"WholeMatchAndLookBehind", "(?<=a)b+", "[$0]", "", "ab", "\n"},
                      Pattern{"LookAheadAtEveryEnd", "a(?=b)|c$", "", "", "abc", "\n"},
                      Pattern{"LazyAcrossLines", "(?s)<.*?>", "<>", "", "<ab>", "\n"},
                      Pattern{"LineBreakCrLf", "a\\nb", "b\na", "a\\r\\nb", "ab", "\r\n", "b\r\na"},
                      Pattern{"StartOfFileOnly", "^a|b\\z", "^", "", "ab", "\n"}),
    [](const auto &tested) { return std::string(tested.param.name); });

// A pattern that needs too much work on a file, small or large, written in place or by a new
// file, stops that file alone: it is named and left as it is, and the others change.
TEST(RegexLimits, APatternThatNeedsTooMuchWorkLeavesTheFileAsItIs)
{
    const struct {
        const char *what;
        std::string find;
        std::string text;
    } cases[] = {
        {"backtracking without end", "(a+)+$", std::string(40, 'a') + "b\n"},
        {"a match longer than its bound", "<[^>]*>", "<" + std::string(9 * MiB, 'x')},
    };
    for (const auto &c : cases) {
        for (const std::size_t padding : {std::size_t(0), kWholeSize + 10}) {
            for (const bool linked : {false, true}) {
                SCOPED_TRACE(std::string(c.what) + (padding ? ", after 1 MiB" : ", at the start") +
                             (linked ? ", in place" : ""));
                TempDir dir;
                const std::string text = std::string(padding, 'q') + "fish " + c.text;
                const std::string bad = dir.write("bad.txt", text);
                if (linked)
                    ::link(bad.c_str(), (bad + ".link").c_str());
                const std::string good = dir.write("good.txt", "<a> fish\n");
                test::RunHarness harness;
                const RunOutcome outcome =
                    harness.run({bad, good}, {c.find + "|fish", "X", {true, false, true}});
                ASSERT_EQ(outcome.failures.size(), 1u);
                EXPECT_EQ(outcome.failures[0].path, bad);
                EXPECT_EQ(outcome.failures[0].cause, Cause::PatternTooCostly);
                EXPECT_TRUE(readBytes(bad) == text);
                EXPECT_EQ(readBytes(good), std::string(c.find[0] == '<' ? "X X\n" : "<a> X\n"));
                EXPECT_EQ(outcome.replacements, c.find[0] == '<' ? 2 : 1);
            }
        }
    }
}

// Real text: this program's README, against Perl.
TEST(RegexDifferential, RealTextMatchesPerl)
{
    const std::string readme = readBytes(QVEXT_README);
    ASSERT_FALSE(readme.empty());
    TempDir dir;
    const struct {
        std::string find;
        std::string replace;
    } cases[] = {{"the ([a-z]+)", "THE $1"},
                 {"(?m)^(#+) (.*)$", "$2 $1"},
                 {"`([^`\\n]*)`", "<code>$1</code>"},
                 {"\\s+", " "}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.find);
        const std::string path = dir.write("README.md", readme);
        const std::string expected = test::perlReplace(path, c.find, c.replace);
        test::RunHarness harness;
        const RunOutcome outcome = harness.run({path}, {c.find, c.replace, {true, false, true}});
        EXPECT_TRUE(outcome.failures.empty());
        ASSERT_TRUE(readBytes(path) == expected) << "differs from Perl's";
    }
}

} // namespace
} // namespace qvext
