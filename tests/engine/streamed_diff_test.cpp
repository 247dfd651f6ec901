// The diff --preview writes as the pass goes must be exactly the diff worked out from both
// texts whole (unifiedDiff, the reference here), on files across every size the engine
// reads differently: lines short and longer than what is kept at hand, hunks larger than
// what is held in memory, changes at the read windows' edges, every kind of line break, no
// final break, NUL bytes. GNU patch must then turn each old file into its new text.
#include "engine_support.h"
#include "run_preview.h"
#include "sizes.h"
#include "unified_diff.h"

#include <gtest/gtest.h>

namespace qvext {
namespace {

using test::commandOutput;
using test::readBytes;
using test::TempDir;
using test::writeBytes;

struct Case {
    std::string text;
    ExchangeTexts texts;
};

std::size_t sizeOf(std::mt19937_64 &random)
{
    const std::size_t window = kReadWindow;
    const auto whole = static_cast<std::size_t>(kWholeFile);
    const std::size_t near[] = {whole / 2, whole, window, 2 * window};
    if (random() % 3 == 0)
        return random() % 3000;
    return near[random() % std::size(near)] + random() % 4096 - 2048;
}

// Lines of random length (a few bytes, or far longer than a window of lines kept at hand)
// over an alphabet where the search text is dense or sparse.
Case randomCase(std::mt19937_64 &random)
{
    const char *const breaks[] = {"\n", "\r\n", "\r"};
    const std::size_t style = random() % 4; // 3: mixed
    const bool dense = random() % 2 == 0;
    const bool longLines = random() % 3 == 0;
    const std::size_t size = sizeOf(random);
    static const std::string denseAlphabet("abxxy\0", 6);
    static const std::string sparseAlphabet("cdefgh\0", 7);
    Case c;
    c.text.reserve(size + 64);
    while (c.text.size() < size) {
        const std::size_t length =
            longLines && random() % 4 == 0 ? random() % (3u << 19) : random() % 60;
        c.text += test::randomText(random, std::min(length, size - c.text.size()),
                                   dense ? denseAlphabet : sparseAlphabet);
        if (!dense && random() % 50 == 0)
            c.text += random() % 2 == 0 ? "x" : "ab\nax";
        c.text += breaks[style == 3 ? random() % 3 : style];
    }
    if (random() % 2 == 0)
        c.text.resize(size); // perhaps no final break
    // Changes and line breaks just before, at and after the read windows' edges.
    for (const std::size_t edge : {kReadWindow, 2 * kReadWindow, std::size_t{kWholeFile}}) {
        for (std::size_t at = edge - 2; at < edge + 2 && at < c.text.size(); ++at) {
            const int what = static_cast<int>(random() % 4);
            if (what < 2)
                c.text[at] = what == 0 ? 'x' : '\n';
        }
    }
    // '\n' marks the file's first line break: multi-line texts, whole lines deleted.
    const char *const finds[] = {"x",  "x",    "a",  "ab",   "x\n", "\nx",
                                 "\n", "b\na", "xx", "x\na", "x"};
    const char *const replaces[] = {"", "", "y", "yy", "\n", "y\nz", "\n\n", "x", "xx", "q\n", "x"};
    const std::size_t pick = random() % std::size(finds);
    c.texts.find = finds[pick];
    c.texts.replace = replaces[pick];
    if (random() % 6 == 0) {
        // Matches of varying length, and replacements that depend on them.
        c.texts.options.regex = true;
        c.texts.find = random() % 2 == 0 ? "x+" : "(?m)^a";
        c.texts.replace = random() % 2 == 0 ? "[$0]" : "";
    }
    return c;
}

// The diff unifiedDiff writes from both texts whole.
std::string referenceDiff(const std::string &text, const ExchangeTexts &texts,
                          const std::string &name, std::string &made)
{
    const PreviewResult preview = previewText(text, texts);
    EXPECT_FALSE(preview.failure.has_value());
    made = preview.text;
    return preview.replacements == 0 ? std::string() : unifiedDiff(text, preview, name);
}

TEST(StreamedDiff, IsTheWholeTextsDiffAndPatchAppliesIt)
{
    int exitCode = 0;
    commandOutput("patch --version 2>&1", exitCode);
    if (exitCode != 0)
        GTEST_SKIP() << "GNU patch is not installed (exit " << exitCode << ")";
    TempDir dir;
    std::mt19937_64 random(4711);
    std::vector<std::string> paths;
    std::vector<std::string> made;
    std::size_t changed = 0;
    for (int round = 0; round < 40; ++round) {
        const Case c = randomCase(random);
        const std::string name = "case " + std::to_string(round);
        paths.push_back(dir.write(name, c.text));
        made.emplace_back();
        // Each file gets its own texts: one diff a run.
        std::string streamed;
        diffRun(
            {paths.back()}, c.texts,
            [&streamed](std::string_view piece) { streamed.append(piece); },
            [](const FileDiffCounts &) {}, [](const FileFailure &f) { ADD_FAILURE() << f.path; });
        const std::string reference = referenceDiff(c.text, c.texts, paths.back(), made.back());
        ASSERT_TRUE(streamed == reference)
            << name << ": " << c.text.size() << " bytes, find '" << c.texts.find << "'\nstreamed "
            << streamed.size() << " bytes, reference " << reference.size() << " bytes; first "
            << "difference at "
            << std::distance(streamed.begin(), std::mismatch(streamed.begin(), streamed.end(),
                                                             reference.begin(), reference.end())
                                                   .first);
        changed += reference.empty() ? 0 : 1;
        writeBytes(dir.file(name + ".diff"), streamed);
    }
    ASSERT_GT(changed, 20u) << "too few cases changed anything";
    // The diffs name their files by absolute paths, which patch refuses: each is named to it.
    for (std::size_t i = 0; i < paths.size(); ++i) {
        const std::string name = "case " + std::to_string(i);
        const std::string said =
            commandOutput("cd '" + dir.path() +
                              "' && patch --batch --force --binary --fuzz=0 "
                              "--no-backup-if-mismatch --reject-file=- -p0 -i '" +
                              name + ".diff' '" + name + "' 2>&1",
                          exitCode);
        EXPECT_EQ(exitCode, 0) << name << ": " << said;
        for (const char *word : {"offset", "fuzz", "FAILED", "malformed", "garbage"})
            EXPECT_EQ(said.find(word), std::string::npos) << name << ": " << said;
        EXPECT_TRUE(readBytes(paths[i]) == made[i]) << name;
    }
}

} // namespace
} // namespace qvext
