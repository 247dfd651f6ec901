/*
 * Tests runReplacement, which processes each listed path in order, rewriting files that change and
 * returning an outcome with the count and per-file failures. The Recorder sees events in a fixed
 * order per entry: progress first, then the load, scan and running-count statuses, then saving.
 * The run ends with "finished", progress 0 and "Ready.". outcomeMessage turns an outcome into the
 * text shown to the user, and some tests check that text. The last two tests exercise previewFile
 * against the same Recorder, with its human-readable statuses.
 */
#include "replacement_run.h"

#include "test_support.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

namespace qvext {
namespace {

using test::readBytes;
using test::Recorder;
using test::TempDir;

// 100.0 is the progress maximum; entry i of n reports 100.0 / n * (i + 1).
RunOutcome run(const std::vector<std::string> &paths, const std::string &find,
               const std::string &replace, Recorder &recorder)
{
    return runReplacement({paths, {find, replace}, 100.0}, recorder);
}

TEST(ReplacementRun, ReportsStatusProgressAndCountInOrder)
{
    TempDir dir;
    const std::string a = dir.write("a.txt", "fish fish fish\r\n");
    const std::string b = dir.write("b.txt", "fish\r\nfish\r\n");
    Recorder r;
    const RunOutcome outcome = run({a, b}, "fish", "cat", r);
    // Progress for an entry is reported before it is loaded. Each file's statuses start at 0, and
    // the number then continues the run's total: the second file reports 4 and 5 after the first
    // made 3.
    const std::vector<std::string> expected = {
        "progress:50",
        "status:Loading file into memory...",
        "status:Scanning file for instances...",
        "status:Finding and replacing instances 0...",
        "status:Finding and replacing instances 1...",
        "status:Finding and replacing instances 2...",
        "status:Finding and replacing instances 3...",
        "status:Saving corrected file(s). Please wait, this may take a moment...",
        "progress:100",
        "status:Loading file into memory...",
        "status:Scanning file for instances...",
        "status:Finding and replacing instances 0...",
        "status:Finding and replacing instances 4...",
        "status:Finding and replacing instances 5...",
        "status:Saving corrected file(s). Please wait, this may take a moment...",
        "finished",
        "progress:0",
        "status:Ready.",
    };
    EXPECT_EQ(r.events, expected);
    EXPECT_EQ(outcome.replacements, 5);
    EXPECT_EQ(readBytes(a), "cat cat cat\r\n");
    EXPECT_EQ(readBytes(b), "cat\r\ncat\r\n");
    EXPECT_EQ(outcomeMessage(outcome), "Replacement process completed. 5 replacement(s) made.");
}

TEST(ReplacementRun, ProgressIsMaxOverCountTimesEntriesDone)
{
    TempDir dir;
    for (const std::size_t count : {1u, 3u, 4u, 7u}) {
        const std::vector<std::string> paths(count, dir.write("f.txt", "x"));
        Recorder r;
        run(paths, "fish", "cat", r);
        std::vector<double> expected;
        for (std::size_t i = 0; i < count; ++i)
            expected.push_back(100.0 / static_cast<double>(count) * static_cast<double>(i + 1));
        expected.push_back(0.0);
        EXPECT_EQ(r.progressValues, expected) << count << " entries";
    }
}

// A list of only empty paths counts as no files. Either refusal emits only the three closing
// events and touches no file.
TEST(ReplacementRun, NoRunWithoutAFileOrASearchText)
{
    TempDir dir;
    const std::string f = dir.write("f.txt", "fish\r\n");
    const struct {
        std::vector<std::string> paths;
        std::string find;
        RunOutcome::Kind kind;
    } cases[] = {
        {{}, "fish", RunOutcome::Kind::NoFiles},
        {{"", ""}, "fish", RunOutcome::Kind::NoFiles},
        {{f}, "", RunOutcome::Kind::EmptySearch},
    };
    for (const auto &c : cases) {
        Recorder r;
        const RunOutcome outcome = run(c.paths, c.find, "cat", r);
        EXPECT_EQ(outcome.kind, c.kind);
        EXPECT_EQ(r.events, (std::vector<std::string>{"finished", "progress:0", "status:Ready."}));
        EXPECT_EQ(readBytes(f), "fish\r\n");
    }
}

TEST(ReplacementRun, SaysWhyNothingRan)
{
    RunOutcome none;
    none.kind = RunOutcome::Kind::NoFiles;
    EXPECT_NE(outcomeMessage(none).find("file list names no file"), std::string::npos);
    none.kind = RunOutcome::Kind::EmptySearch;
    EXPECT_NE(outcomeMessage(none).find("text to replace is empty"), std::string::npos);
}

TEST(ReplacementRun, EmptyEntriesAreSkippedWhereverTheyStand)
{
    TempDir dir;
    const std::string f = dir.write("f.txt", "fish\r\n");
    Recorder r;
    const RunOutcome outcome = run({"", f, ""}, "fish", "cat", r);
    EXPECT_EQ(outcome.kind, RunOutcome::Kind::Completed);
    EXPECT_EQ(outcome.replacements, 1);
    EXPECT_TRUE(outcome.failures.empty());
    EXPECT_EQ(readBytes(f), "cat\r\n");
    // Empty entries still advance progress, so three entries give three values before the reset.
    EXPECT_EQ(r.progressValues.size(), 4u); // three entries, then the reset
}

TEST(ReplacementRun, UnchangedFilesAreNotWritten)
{
    TempDir dir;
    const std::string a = dir.write("a.txt", "no match here\r\n");
    const std::string b = dir.write("b.txt", "nor here");
    // Access and modification times set far in the past. An unchanged mtime afterwards shows the
    // run never rewrote the file.
    const timeval past[2] = {{1000000000, 0}, {1000000000, 0}};
    ::utimes(a.c_str(), past);
    ::utimes(b.c_str(), past);
    Recorder r;
    const RunOutcome outcome = run({a, b}, "fish", "cat", r);
    EXPECT_EQ(outcomeMessage(outcome), "Replacement process completed. 0 replacement(s) made.");
    for (const std::string &path : {a, b}) {
        struct stat info {};
        ::stat(path.c_str(), &info);
        EXPECT_EQ(info.st_mtime, 1000000000) << path;
    }
    EXPECT_EQ(readBytes(a), "no match here\r\n");
    EXPECT_EQ(readBytes(b), "nor here");
}

// Each listing reads what the last left: "a" to "aa" is 1 replacement, "aa" to "aaaa" is 2, so 3
// in all.
TEST(ReplacementRun, SamePathTwiceIsProcessedTwice)
{
    TempDir dir;
    const std::string f = dir.write("f.txt", "a\r\n");
    Recorder r;
    const RunOutcome outcome = run({f, f}, "a", "aa", r);
    EXPECT_EQ(readBytes(f), "aaaa\r\n");
    EXPECT_EQ(outcome.replacements, 3);
}

TEST(ReplacementRun, AFileListedAgainIsReadAsTheRunLeftIt)
{
    TempDir dir;
    const std::string f = dir.write("f.txt", "a\r\n");
    const std::string link = dir.file("link.txt");
    ASSERT_EQ(::symlink("f.txt", link.c_str()), 0);
    Recorder r;
    // Under its own name, under a link, and through a longer path to the same file.
    const RunOutcome outcome = run({f, link, dir.path() + "/./f.txt"}, "a", "aa", r);
    EXPECT_EQ(readBytes(f), "aaaaaaaa\r\n");
    EXPECT_EQ(outcome.replacements, 7);
    EXPECT_TRUE(outcome.failures.empty());
}

TEST(ReplacementRun, OneMultiLineSearchMatchesCrLfAndLfFiles)
{
    TempDir dir;
    const std::string dos = dir.write("dos.txt", "<p>\r\nold\r\n</p>\r\n");
    const std::string lf = dir.write("unix.txt", "<p>\nold\n</p>\n");
    const std::string mac = dir.write("mac.txt", "<p>\rold\r</p>\r");
    Recorder r;
    // One LF-written search and replacement take each file's own break, CR LF, LF or CR, both to
    // match and to write.
    const RunOutcome outcome = run({dos, lf, mac}, "<p>\nold", "<p>\nnew\nline", r);
    EXPECT_EQ(outcome.replacements, 3);
    EXPECT_EQ(readBytes(dos), "<p>\r\nnew\r\nline\r\n</p>\r\n");
    EXPECT_EQ(readBytes(lf), "<p>\nnew\nline\n</p>\n");
    EXPECT_EQ(readBytes(mac), "<p>\rnew\rline\r</p>\r");
}

TEST(ReplacementRun, FailedFilesAreReportedAndTheRunGoesOn)
{
    TempDir dir;
    const std::string good1 = dir.write("good1.txt", "fish\r\n");
    const std::string good2 = dir.write("good2.txt", "fish fish\r\n");
    ::mkdir(dir.file("folder").c_str(), 0755);
    Recorder r;
    const RunOutcome outcome =
        run({good1, dir.file("missing.txt"), dir.file("folder"), good2}, "fish", "cat", r);
    EXPECT_EQ(outcome.replacements, 3);
    EXPECT_EQ(readBytes(good1), "cat\r\n");
    EXPECT_EQ(readBytes(good2), "cat cat\r\n");
    // Failed entries are listed after the count, each with its path and reason, and the files
    // around them still change.
    EXPECT_EQ(outcomeMessage(outcome), "Replacement process completed. 3 replacement(s) made.\n\n"
                                       "2 files were not changed:\n" +
                                           dir.file("missing.txt") +
                                           ": cannot read: no such file or folder\n" +
                                           dir.file("folder") + ": cannot read: it is a folder");
}

TEST(ReplacementRun, ReplacementsOfAFileThatCannotBeWrittenAreNotCounted)
{
    // Permission bits do not stop root, so without dropping that the read-only file could be
    // written.
    if (!test::permissionsApply())
        GTEST_SKIP() << "running as root without a way to give that up";
    TempDir dir;
    const std::string ro = dir.write("ro.txt", "fish fish\r\n");
    const std::string ok = dir.write("ok.txt", "fish\r\n");
    ::chmod(ro.c_str(), 0444);
    test::giveToChildUser(ro);
    test::giveToChildUser(ok);
    const auto result = test::inChild(
        [&] {
            Recorder r;
            const RunOutcome outcome = run({ro, ok}, "fish", "cat", r);
            // The third-from-last status is the last running count before saving and "Ready.". It
            // shows 1, so the two replacements made in memory for the unwritable file were not
            // counted.
            return outcomeMessage(outcome) + "|" + r.statuses[r.statuses.size() - 3];
        },
        true);
    EXPECT_EQ(result.output, "Replacement process completed. 1 replacement(s) made.\n\n"
                             "1 file was not changed:\n" +
                                 ro + ": cannot write: permission denied" +
                                 "|Finding and replacing instances 1...");
    EXPECT_EQ(readBytes(ro), "fish fish\r\n");
    EXPECT_EQ(readBytes(ok), "cat\r\n");
}

// Thirteen failures: only /f0 to /f9 are listed, then a line giving the three left out.
TEST(ReplacementRun, ListsTenFailuresThenHowManyMore)
{
    RunOutcome outcome;
    for (int i = 0; i < 13; ++i)
        outcome.failures.push_back(
            {"/f" + std::to_string(i), "cannot read: no such file or folder"});
    const std::string message = outcomeMessage(outcome);
    EXPECT_NE(message.find("13 files were not changed:"), std::string::npos);
    EXPECT_NE(message.find("/f9: cannot read"), std::string::npos);
    EXPECT_EQ(message.find("/f10:"), std::string::npos);
    EXPECT_NE(message.find("\n... and 3 more."), std::string::npos);
}

TEST(Preview, ShowsTheChangedTextAndWritesNothing)
{
    TempDir dir;
    const std::string f = dir.write("f.txt", "one fish two fish\r\n");
    for (int time = 0; time < 2; ++time) { // every preview counts from 0
        Recorder r;
        const PreviewResult result = previewFile(f, {"fish", "cat"}, r);
        EXPECT_FALSE(result.error);
        EXPECT_EQ(result.text, "one cat two cat\r\n");
        EXPECT_EQ(result.spans.starts, (std::vector<std::size_t>{4, 12}));
        // The counter starts at 0 in each preview, and the statuses are the same human text the
        // run reports.
        EXPECT_EQ(r.statuses, (std::vector<std::string>{
                                  "Loading file into memory...", "Scanning file for instances...",
                                  "Finding and replacing instances 0...",
                                  "Finding and replacing instances 1...",
                                  "Finding and replacing instances 2...", "Ready."}));
    }
    EXPECT_EQ(readBytes(f), "one fish two fish\r\n");
}

TEST(Preview, ReportsAFileThatCannotBeRead)
{
    TempDir dir;
    Recorder r;
    const PreviewResult result = previewFile(dir.file("gone.txt"), {"fish", "cat"}, r);
    // A failed read gives a reason string in place of text, and only "Ready." is reported.
    EXPECT_EQ(result.error.value_or(""), "cannot read: no such file or folder");
    EXPECT_EQ(r.statuses, std::vector<std::string>{"Ready."});
}

} // namespace
} // namespace qvext
