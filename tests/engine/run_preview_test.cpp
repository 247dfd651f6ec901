// The preview of a whole run agrees with the run: a file listed more than once, again or
// under another name (a hard link, a symbolic link), is one file that each listing replaces
// again in what the one before left; its one diff, which patch applies, leads from the file
// as it is to the file as the run leaves it.
#include "engine_support.h"
#include "run_preview.h"

#include <gtest/gtest.h>
#include <map>
#include <sys/stat.h>
#include <unistd.h>

namespace qvext {
namespace {

using test::readBytes;
using test::TempDir;

ino_t inodeOf(const std::string &path)
{
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    return info.st_ino;
}

// The plain meaning of edits: the old text's stretches between them, and the new text's
// stretches for them.
std::string applyEdits(const std::string &oldText, const std::string &newText,
                       const std::vector<TextEdit> &edits)
{
    std::string out;
    std::size_t at = 0;
    for (const TextEdit &e : edits) {
        EXPECT_LE(at, e.oldBegin);
        EXPECT_LE(e.oldBegin, e.oldEnd);
        EXPECT_LE(e.newBegin, e.newEnd);
        out.append(oldText, at, e.oldBegin - at);
        EXPECT_EQ(out.size(), e.newBegin);
        out.append(newText, e.newBegin, e.newEnd - e.newBegin);
        at = e.oldEnd;
    }
    out.append(oldText, at, std::string::npos);
    return out;
}

// Replacements that may make new occurrences for the next listing, or take some away.
const ExchangeTexts kTexts[] = {
    {"ab", "aab"}, {"ab", "b"}, {"a", "aa"}, {"ab", ""}, {"b\na", "ba\nb"}, {"aa", "a"},
};

TEST(RunPreview, ComposedEditsLeadFromTheOldTextToTheNewOne)
{
    std::mt19937_64 random(31);
    for (int round = 0; round < 300; ++round) {
        const ExchangeTexts &texts = kTexts[round % std::size(kTexts)];
        const std::string old = test::randomText(random, random() % 300, "ab\n");
        std::string text = old;
        std::vector<TextEdit> edits;
        const int times = 1 + static_cast<int>(random() % 4);
        for (int time = 0; time < times; ++time) {
            const PreviewResult pass = previewText(text, texts);
            ASSERT_TRUE(pass.text == test::referenceReplace(text, texts));
            edits = time == 0 ? editsOf(pass) : composeEdits(edits, editsOf(pass));
            text = pass.text;
        }
        EXPECT_TRUE(applyEdits(old, text, edits) == text) << "round " << round;
    }
}

// A real run over copies of the same files, against its preview.
TEST(RunPreview, AgreesWithTheRunOnFilesListedAgainOrUnderOtherNames)
{
    std::mt19937_64 random(32);
    for (int round = 0; round < 40; ++round) {
        const ExchangeTexts &texts = kTexts[round % std::size(kTexts)];
        TempDir dir;
        std::vector<std::string> names;
        std::vector<std::string> listed;
        const int files = 1 + static_cast<int>(random() % 4);
        for (int f = 0; f < files; ++f) {
            // Some files large enough to be changed window by window by the run.
            const std::size_t size =
                random() % 5 == 0 ? (1 << 20) + random() % 5000 : random() % 200;
            names.push_back(
                dir.write("f" + std::to_string(f), test::randomText(random, size, "ab\n")));
            if (random() % 2 == 0) {
                ::link(names.back().c_str(), dir.file("hard" + std::to_string(f)).c_str());
                listed.push_back(dir.file("hard" + std::to_string(f)));
            }
            if (random() % 2 == 0) {
                ::symlink(names.back().c_str(), dir.file("soft" + std::to_string(f)).c_str());
                listed.push_back(dir.file("soft" + std::to_string(f)));
            }
        }
        for (int more = static_cast<int>(random() % 5); more >= 0; --more)
            listed.push_back(names[random() % names.size()]);
        std::shuffle(listed.begin(), listed.end(), random);
        listed.push_back(dir.file("missing"));

        std::map<std::string, std::string> before;
        std::map<std::string, ino_t> inode; // before the run, which may give a file a new one
        for (const std::string &n : names) {
            before[n] = readBytes(n);
            inode[n] = inodeOf(n);
        }
        std::map<ino_t, FilePreview> previewed; // by inode: a diff may name a hard link
        std::int64_t replacements = 0;
        std::vector<std::string> failed;
        previewRun(
            listed, texts,
            [&](const FilePreview &file) {
                EXPECT_TRUE(previewed.emplace(inodeOf(file.path), file).second)
                    << "one diff a file";
                replacements += file.replacements;
            },
            [&](const FileFailure &f) { failed.push_back(f.path); });
        EXPECT_EQ(failed, std::vector<std::string>{dir.file("missing")});

        test::RunHarness harness;
        const RunOutcome outcome = harness.run(listed, texts.find, texts.replace);
        EXPECT_EQ(outcome.replacements, replacements) << "round " << round;
        for (const std::string &n : names) {
            const auto found = previewed.find(inode[n]);
            const std::string now = readBytes(n);
            if (found == previewed.end()) {
                EXPECT_TRUE(now == before[n]) << n;
                continue;
            }
            EXPECT_TRUE(found->second.oldText == before[n]) << n;
            EXPECT_TRUE(found->second.newText == now) << "round " << round << ", " << n;
            EXPECT_TRUE(applyEdits(before[n], now, found->second.edits) == now) << n;
        }
    }
}

} // namespace
} // namespace qvext
