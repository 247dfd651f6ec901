// Runs over files of every size the engine treats differently (its read windows, its write
// chunks, the size from which a file is read window by window, its batch limits) and with
// occurrences dense, sparse, at the very start and end and across window borders, and
// compares each result with a plain reference replacement; then undoes the run and compares
// with the original.
#include "engine_support.h"
#include "sizes.h"

#include <gtest/gtest.h>
#include <unistd.h>

namespace qvext {
namespace {

using test::readBytes;
using test::TempDir;

constexpr std::size_t KiB = 1024;
constexpr std::size_t MiB = 1024 * KiB;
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

TEST_P(Differential, EverySizeAndShapeMatchesTheReferenceAndUndoRestoresIt)
{
    const Pair &pair = GetParam();
    std::mt19937_64 random(std::hash<std::string>()(pair.name));
    TempDir dir;
    const std::size_t small[] = {0, 1, 2, 3, 100, 4095, 4096, 4097, 10000, 65536, 200000};
    const std::size_t large[] = {kWholeSize - 1,  kWholeSize,      kWholeSize + 1,
                                 kReadWindow - 1, kReadWindow + 5, 9 * MiB};
    struct File {
        std::string path;
        std::string before;
        std::string expected;
    };
    std::vector<File> files;
    auto add = [&](std::size_t size, Shape shape, bool hardLinked) {
        const std::string name =
            std::to_string(size) + "-" + shapeName(shape) + (hardLinked ? "-linked" : "") + ".txt";
        const std::string text = makeText(random, size, shape, pair.occurrence, pair.lineBreak);
        const std::string path = dir.write(name, text);
        // A second name makes the run write the file in place.
        if (hardLinked)
            ::link(path.c_str(), (path + ".link").c_str());
        files.push_back({path, text, test::referenceReplace(text, pair.texts)});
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

    test::RunHarness harness;
    std::vector<std::string> paths;
    for (const File &f : files)
        paths.push_back(f.path);
    const RunOutcome outcome = harness.run(paths, pair.texts.find, pair.texts.replace);
    EXPECT_TRUE(outcome.failures.empty());
    for (const File &f : files)
        ASSERT_TRUE(readBytes(f.path) == f.expected) << f.path << " differs from the reference";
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

} // namespace
} // namespace qvext
