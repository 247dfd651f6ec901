// The preview's unified diff, checked the way a reader relies on it: GNU patch, applied
// strictly (no fuzz, no offset) to the old text, must give exactly the preview's text, for
// random texts of every line-break kind; and a few small diffs are checked line by line.
#include "engine_support.h"
#include "run_preview.h"
#include "unified_diff.h"

#include <cstdio>
#include <gtest/gtest.h>
#include <sys/wait.h>

namespace qvext {
namespace {

using test::commandOutput;
using test::readBytes;
using test::TempDir;
using test::writeBytes;

// Control characters made visible, for failure messages.
std::string shown(const std::string &text)
{
    std::string out;
    for (const char c : text) {
        if (c == '\n')
            out += "\\n\n";
        else if (c == '\r')
            out += "\\r";
        else
            out += c;
    }
    return out;
}

struct Case {
    std::string text;
    ExchangeTexts texts;
};

// Lines of a few letters with LF, CR LF, lone CR or mixed breaks, perhaps no final break;
// dense texts change many lines, sparse ones a few lines near or far from each other.
Case randomCase(std::mt19937_64 &random)
{
    const char *const breaks[] = {"\n", "\r\n", "\r"};
    const std::size_t style = random() % 4; // 3: mixed
    const bool sparse = random() % 2 == 0;
    const std::size_t lines = random() % 5 == 0 ? random() % 3 : random() % 40;
    Case c;
    for (std::size_t i = 0; i < lines; ++i) {
        std::string line;
        if (!sparse)
            line = test::randomText(random, random() % 5, "abx");
        else if (random() % 7 == 0)
            line = random() % 2 == 0 ? "x" : "ax";
        else
            line = test::randomText(random, random() % 6, "cdef");
        c.text += line;
        if (i + 1 < lines || random() % 2 == 0)
            c.text += breaks[style == 3 ? random() % 3 : style];
    }
    // '\n' marks the file's first line break: multi-line texts, whole lines deleted.
    const char *const finds[] = {"x", "x", "a", "ab", "x\n", "\nx", "\n", "b\na", "xx", "x\na"};
    const char *const replaces[] = {"", "", "y", "yy", "\n", "y\nz", "\n\n", "x", "xx", "q\n"};
    c.texts.find = finds[random() % std::size(finds)];
    c.texts.replace = replaces[random() % std::size(replaces)];
    return c;
}

// All cases go to one run of patch, as one diff of many files: starting a process is slow.
TEST(UnifiedDiff, PatchTurnsTheOldTextIntoThePreviewExactly)
{
    int exitCode = 0;
    commandOutput("patch --version 2>&1", exitCode);
    if (exitCode != 0)
        GTEST_SKIP() << "GNU patch is not installed (exit " << exitCode << ")";
    TempDir dir;
    struct Patched {
        std::string name;
        std::string context; // what went in, for failure messages
        std::string expected;
    };
    std::vector<Patched> patched;
    std::string diffs;
    std::mt19937_64 random(2024);
    for (int round = 0; round < 400; ++round) {
        const Case c = randomCase(random);
        // Names patch must find as they are: spaces (inside and at the ends), a tab, quotes, a
        // backslash, a byte that is not UTF-8.
        const char *const shapes[] = {"case%",     "case %.txt", "case\t%", "\"case\" %\\",
                                      "caf\xe9 %", " case %",    "case % "};
        std::string name = shapes[round % std::size(shapes)];
        name.replace(name.find('%'), 1, std::to_string(round));
        const std::string path = dir.write(name, c.text);
        SilentObserver quiet;
        const PreviewResult preview = previewFile(path, c.texts, quiet);
        ASSERT_FALSE(preview.failure.has_value());
        ASSERT_TRUE(preview.text == test::referenceReplace(c.text, c.texts));
        const std::string diff = unifiedDiff(c.text, preview, name);
        const std::string context = name + " old text:\n" + shown(c.text) + "\nfind " +
                                    shown(c.texts.find) + " replace " + shown(c.texts.replace) +
                                    "\ndiff:\n" + shown(diff);
        // Nothing to show when nothing was replaced, or only by the same bytes.
        if (preview.text == c.text) {
            EXPECT_EQ(diff, "") << context;
            continue;
        }
        ASSERT_EQ(diff.rfind("--- ", 0), 0u) << context;
        diffs += diff;
        patched.push_back({name, context, preview.text});
    }
    ASSERT_GT(patched.size(), 200u) << "too few cases changed anything";
    writeBytes(dir.file("all.diff"), diffs);
    const std::string said =
        commandOutput("cd '" + dir.path() +
                          "' && patch --batch --force --binary --fuzz=0 --no-backup-if-mismatch "
                          "--reject-file=- -p0 -i all.diff 2>&1",
                      exitCode);
    EXPECT_EQ(exitCode, 0) << said;
    // Hunks must apply where they say, as they are.
    for (const char *word : {"offset", "fuzz", "FAILED", "malformed", "garbage"})
        EXPECT_EQ(said.find(word), std::string::npos) << said;
    for (const Patched &p : patched) {
        const std::string result = readBytes(dir.file(p.name));
        EXPECT_TRUE(result == p.expected) << p.context << "\npatched:\n"
                                          << shown(result) << "\nexpected:\n"
                                          << shown(p.expected);
    }
}

// A file listed several times is replaced again at each listing: its one diff leads from the
// file as it is to what the last listing leaves.
TEST(UnifiedDiff, AFileListedSeveralTimesGetsOneDiffThatPatchAppliesExactly)
{
    int exitCode = 0;
    commandOutput("patch --version 2>&1", exitCode);
    if (exitCode != 0)
        GTEST_SKIP() << "GNU patch is not installed (exit " << exitCode << ")";
    TempDir dir;
    std::vector<std::pair<std::string, std::string>> expected; // name, text
    std::string diffs;
    std::mt19937_64 random(2025);
    for (int round = 0; round < 300; ++round) {
        Case c = randomCase(random);
        // Replacements that make more to replace at the next listing.
        if (round % 2 == 0)
            c.texts.replace = c.texts.find + c.texts.find.substr(0, 1) + c.texts.find;
        const std::string name = "listed " + std::to_string(round);
        const std::string path = dir.write(name, c.text);
        const std::vector<std::string> listed(2 + random() % 2, path);
        int diffsMade = 0;
        previewRun(
            listed, c.texts,
            [&](const FilePreview &file) {
                ++diffsMade;
                EXPECT_EQ(file.path, path);
                std::string text = c.text;
                for (std::size_t time = 0; time < listed.size(); ++time)
                    text = test::referenceReplace(text, c.texts);
                EXPECT_TRUE(file.newText == text) << shown(c.text);
                const std::size_t before = diffs.size();
                unifiedDiff(file.oldText, file.newText, file.edits, name,
                            [&diffs](std::string_view piece) { diffs.append(piece); });
                if (diffs.size() > before)
                    expected.emplace_back(name, text);
            },
            [](const FileFailure &f) { ADD_FAILURE() << f.path; });
        EXPECT_LE(diffsMade, 1);
    }
    ASSERT_GT(expected.size(), 150u) << "too few cases changed anything";
    writeBytes(dir.file("all.diff"), diffs);
    const std::string said =
        commandOutput("cd '" + dir.path() +
                          "' && patch --batch --force --binary --fuzz=0 --no-backup-if-mismatch "
                          "--reject-file=- -p0 -i all.diff 2>&1",
                      exitCode);
    EXPECT_EQ(exitCode, 0) << said;
    for (const char *word : {"offset", "fuzz", "FAILED", "malformed", "garbage"})
        EXPECT_EQ(said.find(word), std::string::npos) << said;
    for (const auto &[name, text] : expected)
        EXPECT_TRUE(readBytes(dir.file(name)) == text) << name;
}

struct Expected {
    const char *name;
    std::string text;
    ExchangeTexts texts;
    std::string diff; // after the two header lines; empty: no diff at all
};

void PrintTo(const Expected &e, std::ostream *out)
{
    *out << e.name;
}

class UnifiedDiffByHand : public ::testing::TestWithParam<Expected> {};

TEST_P(UnifiedDiffByHand, IsExactlyAsWritten)
{
    const Expected &e = GetParam();
    TempDir dir;
    const std::string path = dir.write("f", e.text);
    SilentObserver quiet;
    const PreviewResult preview = previewFile(path, e.texts, quiet);
    ASSERT_FALSE(preview.failure.has_value());
    const std::string expected = e.diff.empty() ? "" : "--- label\t\n+++ label\t\n" + e.diff;
    EXPECT_EQ(unifiedDiff(e.text, preview, "label"), expected);
}

const char *const kTenLines = "x\n1\n2\n3\n4\n5\n6\n7\n8\n9\n";

INSTANTIATE_TEST_SUITE_P(
    Cases, UnifiedDiffByHand,
    ::testing::Values(
        Expected{
            "OneLineInTheMiddle", "a\nb\nc\n", {"b", "B"}, "@@ -1,3 +1,3 @@\n a\n-b\n+B\n c\n"},
        Expected{"NothingFound", "a\nb\nc\n", {"z", "Z"}, ""},
        Expected{"FirstLineOfTen", kTenLines, {"x", "X"}, "@@ -1,4 +1,4 @@\n-x\n+X\n 1\n 2\n 3\n"},
        Expected{"LastLineOfTen",
                 "0\n1\n2\n3\n4\n5\n6\n7\n8\nx\n",
                 {"x", "X"},
                 "@@ -7,4 +7,4 @@\n 6\n 7\n 8\n-x\n+X\n"},
        Expected{"SixLinesApartShareAHunk",
                 "x\n1\n2\n3\n4\n5\n6\nx\n9\n",
                 {"x", "X"},
                 "@@ -1,9 +1,9 @@\n-x\n+X\n 1\n 2\n 3\n 4\n 5\n 6\n-x\n+X\n 9\n"},
        Expected{"SevenLinesApartMakeTwoHunks",
                 "x\n1\n2\n3\n4\n5\n6\n7\nx\n9\n",
                 {"x", "X"},
                 "@@ -1,4 +1,4 @@\n-x\n+X\n 1\n 2\n 3\n@@ -6,5 +6,5 @@\n 5\n 6\n 7\n-x\n+X\n 9\n"},
        Expected{"NoNewlineAtTheEnd",
                 "a\nb",
                 {"b", "B"},
                 "@@ -1,2 +1,2 @@\n a\n-b\n\\ No newline at end of file\n+B\n"
                 "\\ No newline at end of file\n"},
        Expected{"NewlineAddedAtTheEnd",
                 "a\nb",
                 {"b", "b\n"},
                 "@@ -1,2 +1,2 @@\n a\n-b\n\\ No newline at end of file\n+b\n"},
        Expected{"NewlineRemovedAtTheEnd",
                 "a\nb\n",
                 {"b\n", "b"},
                 "@@ -1,2 +1,2 @@\n a\n-b\n+b\n\\ No newline at end of file\n"},
        Expected{"AWholeLineDeleted", "a\nx\nb\n", {"x\n", ""}, "@@ -1,3 +1,2 @@\n a\n-x\n b\n"},
        Expected{"EverythingDeleted", "x\n", {"x\n", ""}, "@@ -1 +0,0 @@\n-x\n"},
        Expected{"ALineSplit", "ab\n", {"a", "a\n"}, "@@ -1 +1,2 @@\n-ab\n+a\n+b\n"},
        Expected{
            "TwoLinesJoined", "a\nb\nc\n", {"a\nb", "ab"}, "@@ -1,3 +1,2 @@\n-a\n-b\n+ab\n c\n"},
        Expected{"CrLfLines",
                 "a\r\nb\r\nc\r\n",
                 {"b\nc", "B"},
                 "@@ -1,3 +1,2 @@\n a\r\n-b\r\n-c\r\n+B\r\n"},
        Expected{"LoneCrIsNotALineBreak",
                 "a\rb\rc",
                 {"b", "B"},
                 "@@ -1 +1 @@\n-a\rb\rc\n\\ No newline at end of file\n+a\rB\rc\n"
                 "\\ No newline at end of file\n"}),
    [](const auto &tested) { return std::string(tested.param.name); });

} // namespace
} // namespace qvext
