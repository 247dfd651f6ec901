// Ignoring case and whole words over files of every size the engine treats differently,
// against a plain reference that decodes the text with Qt and folds each character with
// Qt's own case folding, then matches character by character.
#include "engine_support.h"
#include "preview.h"
#include "sizes.h"

#include <QList>
#include <QString>
#include <gtest/gtest.h>
#include <map>
#include <unistd.h>

namespace qvext {
namespace {

using test::readBytes;
using test::TempDir;

using test::KiB;
using test::MiB;

// Characters whose case folding is not plain ASCII arithmetic: the Kelvin sign and the long s
// fold to k and s, capital sharp s to sharp s, final sigma to sigma, a title-case digraph to
// its lower case; and letters and digits of other scripts for the word rule.
const std::vector<std::string> kAlphabet = {"a",      "b", "k",  "K",  "s", "S", "i",  " ",   " ",
                                            "_",      ".", "-",  "\n", "7", "é", "É",  "ß",   "ẞ",
                                            "\u212a", "ſ", "Σ",  "σ",  "ς", "ǅ", "ǆ",  "Ω",   "ω",
                                            "\u2126", "٣", "日", "😀",  "x", "X", "\t", "\r\n"};

const std::string &pick(std::mt19937_64 &random, const std::vector<std::string> &from)
{
    return from[random() % from.size()];
}

// The search text with each character in a random case. Its characters and their cases are
// worked out once a search text: the texts hold millions of variants.
std::string variant(std::mt19937_64 &random, const std::string &find)
{
    static const std::vector<std::vector<std::string>> sets = {
        {"k", "K", "\u212a"}, {"s", "S", "ſ"}, {"ß", "ẞ"}, {"σ", "Σ", "ς"},
        {"é", "É"},           {"i", "I"},      {"a", "A"}, {"ω", "Ω", "\u2126"}};
    static std::map<std::string, std::vector<std::vector<std::string>>> choicesOf;
    auto known = choicesOf.find(find);
    if (known == choicesOf.end()) {
        std::vector<std::vector<std::string>> choices;
        const QString s = QString::fromUtf8(find.data(), static_cast<qsizetype>(find.size()));
        for (const char32_t c : s.toUcs4()) {
            const std::string one = QString::fromUcs4(&c, 1).toStdString();
            choices.push_back({one});
            for (const auto &set : sets) {
                if (std::find(set.begin(), set.end(), one) != set.end())
                    choices.back() = set;
            }
        }
        known = choicesOf.emplace(find, std::move(choices)).first;
    }
    std::string out;
    for (const std::vector<std::string> &choice : known->second)
        out += choice.size() == 1 ? choice.front() : pick(random, choice);
    return out;
}

// About size bytes: dense with the search text in random cases among random characters, or
// sparse in ASCII lines.
std::string makeText(std::mt19937_64 &random, std::size_t size, bool dense, const std::string &find)
{
    std::string text;
    while (text.size() < size) {
        if (dense) {
            text += random() % 4 == 0 ? variant(random, find) : pick(random, kAlphabet);
        } else {
            text += test::randomText(random, 30 + random() % 50, "qwrtyuop ");
            text += random() % 200 == 0 ? variant(random, find) : "\n";
        }
    }
    return text;
}

struct Case {
    const char *name;
    ExchangeTexts texts;
};

class OptionsDifferential : public ::testing::TestWithParam<Case> {};

void PrintTo(const Case &c, std::ostream *out)
{
    *out << c.name;
}

TEST_P(OptionsDifferential, EverySizeMatchesTheReferenceAndUndoRestoresIt)
{
    const Case &c = GetParam();
    std::mt19937_64 random(std::hash<std::string>()(c.name));
    TempDir dir;
    const auto whole = static_cast<std::size_t>(kWholeFile);
    const std::size_t sizes[] = {0,         1,     3,         100,         4096,       65536,
                                 whole - 1, whole, whole + 1, kReadWindow, 9 * MiB + 3};
    std::vector<std::string> paths;
    std::vector<std::string> before;
    int turn = 0;
    for (const std::size_t size : sizes) {
        for (const bool dense : {true, false}) {
            const std::string text = makeText(random, size, dense, c.texts.find);
            const std::string path = dir.write(std::to_string(turn++) + ".txt", text);
            if (turn % 3 == 0) // written in place
                ::link(path.c_str(), (path + ".link").c_str());
            paths.push_back(path);
            before.push_back(text);
            if (size <= 65536) {
                ASSERT_TRUE(previewText(text, c.texts).text ==
                            test::referenceWithOptions(text, c.texts))
                    << path << ": the preview differs from the reference";
            }
        }
    }
    test::RunHarness harness;
    const RunOutcome outcome = harness.run(paths, c.texts);
    EXPECT_TRUE(outcome.failures.empty());
    for (std::size_t i = 0; i < paths.size(); ++i)
        ASSERT_TRUE(readBytes(paths[i]) == test::referenceWithOptions(before[i], c.texts))
            << paths[i] << " differs from the reference";
    const UndoOutcome undone = harness.undo();
    EXPECT_TRUE(undone.failures.empty());
    for (std::size_t i = 0; i < paths.size(); ++i)
        ASSERT_TRUE(readBytes(paths[i]) == before[i]) << paths[i] << " was not put back";
}

INSTANTIATE_TEST_SUITE_P(
    Options, OptionsDifferential,
    ::testing::Values(Case{"IgnoreCase", {"kiss", "hug", {false, false, false}}},
                      Case{"IgnoreCaseGrowing", {"Straße", "street road", {false, false, false}}},
                      Case{"IgnoreCaseGreek", {"σωσ", "", {false, false, false}}},
                      Case{"IgnoreCaseOneLetter", {"é", "e", {false, false, false}}},
                      Case{"WholeWord", {"as", "AS", {true, true, false}}},
                      Case{"WholeWordOneLetter", {"k", "kk", {true, true, false}}},
                      Case{"WholeWordIgnoreCase", {"ski", "sky", {false, true, false}}},
                      Case{"WholeWordStartingWithASpace", {" a", "_", {false, true, false}}}),
    [](const auto &tested) { return std::string(tested.param.name); });

// Words that touch a read window's border: "as" right after or right before a letter of two
// bytes, or after '_', a space on its other side, repeated across the first border of a large
// file's reading at every phase, so that one lies just after the border (its letter settled in the
// window before) and one ends just before it (its next letter read with the next window). With one
// real occurrence at the start the pass reads from there; without, only the search for the first
// occurrence crosses the border.
TEST(WholeWordDifferential, WordsThatTouchAReadWindowsBorder)
{
    const std::string unit = "\xc3\xa9"
                             "as  as\xc3\xa9_as ";
    TempDir dir;
    std::vector<std::string> paths;
    std::vector<std::string> before;
    for (const bool oneAtStart : {true, false}) {
        for (std::size_t shift = 0; shift < unit.size(); ++shift) {
            std::string text = oneAtStart ? "as " : "zz ";
            const std::size_t unitsFrom = kReadWindow - 300 + shift;
            while (text.size() + 6 <= unitsFrom)
                text += "zz zz\n";
            text.append(unitsFrom - text.size(), ' ');
            while (text.size() < kReadWindow + 300)
                text += unit;
            while (text.size() < kReadWindow + 4096)
                text += "zz zz\n";
            paths.push_back(dir.write(std::to_string(paths.size()) + ".txt", text));
            before.push_back(text);
        }
    }
    for (const SearchOptions how : {SearchOptions{true, true, false}, {false, true, false}}) {
        const ExchangeTexts texts{"as", "AS", how};
        test::RunHarness harness;
        const RunOutcome outcome = harness.run(paths, texts);
        EXPECT_EQ(outcome.filesChanged, static_cast<std::int64_t>(unit.size()));
        for (std::size_t i = 0; i < paths.size(); ++i)
            ASSERT_TRUE(readBytes(paths[i]) == test::referenceWithOptions(before[i], texts))
                << paths[i] << " differs from the reference";
        EXPECT_TRUE(harness.undo().failures.empty());
    }
}

} // namespace
} // namespace qvext
