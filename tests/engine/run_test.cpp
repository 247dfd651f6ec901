/*
 * Runs replacements over real files in temporary folders and checks what each run reports and
 * leaves on disk. Most tests go through the shared harness's run or call runReplacement directly
 * with a paths list, find and replace texts, an undo folder and an optional cancel token. A
 * Recorder or custom observer captures status, progress and file progress in call order. Step
 * hooks act at named RunStep points to cancel, edit or truncate a file mid-run, and child
 * processes carry limits on open files or address space, or run as another user so that file
 * permissions apply.
 */
#include "engine_support.h"
#include "sizes.h"

#include <fcntl.h>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

namespace qvext {
namespace {

using test::readBytes;
using test::Recorder;
using test::RunHarness;
using test::TempDir;

using test::MiB;

TEST(ReplacementRun, ReportsStatusProgressAndCountInOrder)
{
    TempDir dir;
    const std::string a = dir.write("a.txt", "fish fish fish\r\n");
    const std::string b = dir.write("b.txt", "fish\r\nfish\r\n");
    RunHarness harness;
    Recorder r;
    // Only the bytes of "fish" change, so each "\r\n" survives as it was, as the two read-backs
    // below show.
    const RunOutcome outcome = harness.run({a, b}, "fish", "cat", r);
    const std::vector<std::string> expected = {
        "progress 1/2", "Loading",          "Scanning",   "ReplacingStarted", "Replaced 1",
        "Replaced 2",   "Replaced 3",       "Saving",     "progress 2/2",     "Loading",
        "Scanning",     "ReplacingStarted", "Replaced 4", "Replaced 5",       "Saving",
        "finished",     "progress 0/2",     "Ready",
    };
    EXPECT_EQ(r.events, expected);
    EXPECT_EQ(outcome.kind, RunOutcome::Kind::Completed);
    EXPECT_EQ(outcome.replacements, 5);
    EXPECT_EQ(outcome.filesChanged, 2);
    // True here because files changed; UnchangedFilesAreNotWritten shows it is false when nothing
    // does.
    EXPECT_TRUE(outcome.undoKept);
    EXPECT_EQ(readBytes(a), "cat cat cat\r\n");
    EXPECT_EQ(readBytes(b), "cat\r\ncat\r\n");
}

TEST(ReplacementRun, ALargeFileReportsTheSameStatuses)
{
    TempDir dir;
    // 3 MiB, with occurrences at offset 10 and at 2 MiB, far apart in one large file; the event
    // list must still have the same shape as for a small file.
    std::string text(3 * MiB, 'x');
    text.replace(10, 4, "fish");
    text.replace(2 * MiB, 4, "fish");
    const std::string big = dir.write("big.txt", text);
    RunHarness harness;
    Recorder r;
    harness.run({big}, "fish", "cat", r);
    EXPECT_EQ(r.events, (std::vector<std::string>{"progress 1/1", "Loading", "Scanning",
                                                  "ReplacingStarted", "Replaced 1", "Replaced 2",
                                                  "Saving", "finished", "progress 0/1", "Ready"}));
}

// How far into each large file the work has got, as reported.
class ProgressWithin final : public RunObserver {
public:
    void status(Phase, std::int64_t) override {}
    void progress(std::size_t fileNumber, std::size_t) override
    {
        if (fileNumber > 0)
            reports.emplace_back();
    }
    // Relies on a progress report having come first, since it appends to the list opened last.
    void fileProgress(std::int64_t done, std::int64_t total) override
    {
        reports.back().emplace_back(done, total);
    }
    // One entry per file, in run order; each holds (done, total) pairs as reported.
    std::vector<std::vector<std::pair<std::int64_t, std::int64_t>>> reports; // per file
};

// A large file's progress moves through its bytes, whichever way it is changed, so a bar
// over one large file does not stand still; a small one reports none.
TEST(ReplacementRun, ALargeFilesProgressMovesThroughItsBytes)
{
    TempDir dir;
    const std::string text(9 * MiB, 'x');
    // Copies the 9 MiB of 'x' and puts "fish" at the given offset; 9 MiB - 4 places it in the last
    // four bytes.
    const auto withFish = [&](std::size_t at) { return std::string(text).replace(at, 4, "fish"); };
    const std::string newFile = dir.write("new.txt", withFish(10));
    const std::string inPlace = dir.write("in-place.txt", withFish(5 * MiB));
    // A second name for in-place.txt, so this file is changed in place rather than through a new
    // file.
    ASSERT_EQ(::link(inPlace.c_str(), dir.file("in-place-too.txt").c_str()), 0);
    const std::string late = dir.write("late.txt", withFish(9 * MiB - 4));
    const std::string none = dir.write("none.txt", text);
    const std::string small = dir.write("small.txt", "a fish\n");
    const std::vector<std::string> paths{newFile, inPlace, late, none, small};
    ProgressWithin r;
    RunHarness harness;
    const RunOutcome outcome =
        runReplacement({paths, {"fish", "cat"}, harness.undoFolder(), true, nullptr}, r);
    // Every file but none.txt has one "fish", so four change out of five tried.
    EXPECT_EQ(outcome.filesChanged, 4);
    EXPECT_EQ(outcome.filesTried, 5);
    // One list per listed path, because each path gets its own progress report.
    ASSERT_EQ(r.reports.size(), paths.size());
    // Checks the four 9 MiB files; the small one, last, is checked after the loop.
    for (std::size_t i = 0; i + 1 < paths.size(); ++i) {
        SCOPED_TRACE(paths[i]);
        const auto &within = r.reports[i];
        ASSERT_GE(within.size(), 3u); // a 9 MiB file is read in more than two windows
        std::int64_t before = 0;
        for (const auto &[done, total] : within) {
            EXPECT_EQ(total, static_cast<std::int64_t>(text.size()));
            // Each report must be at least the one before and no more than the total, ending
            // exactly at the file's size.
            EXPECT_GE(done, before);
            EXPECT_LE(done, total);
            before = done;
        }
        EXPECT_EQ(within.back().first, static_cast<std::int64_t>(text.size()));
    }
    // A 7-byte file gets no per-file progress at all.
    EXPECT_TRUE(r.reports.back().empty());
}

// Cancel stops a large file's search for its first occurrence too, window by window.
TEST(ReplacementRun, CancelStopsTheSearchThroughALargeFile)
{
    TempDir dir;
    // 20 MiB with no occurrence, so the whole run is a search for a first match.
    const std::string none = dir.write("none.txt", std::string(20 * MiB, 'x'));
    CancelToken cancel;
    int windows = 0;
    test::StepHook hook([&](RunStep step, const std::string &) {
        // Cancels as soon as the first window has been read; fewer than five windows then shows
        // the search stopped soon after, not at the end of the file.
        if (step == RunStep::WindowRead && ++windows == 1)
            cancel.cancel();
    });
    RunHarness harness;
    SilentObserver quiet;
    const RunOutcome outcome =
        runReplacement({{none}, {"fish", "cat"}, harness.undoFolder(), true, &cancel}, quiet);
    EXPECT_TRUE(outcome.cancelled);
    EXPECT_LT(windows, 5);
}

// The run ends at once, so the first event is "finished" with no progress before it; the file
// stays untouched in every case.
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
        RunHarness harness;
        Recorder r;
        const RunOutcome outcome = harness.run(c.paths, c.find, "cat", r);
        EXPECT_EQ(outcome.kind, c.kind);
        EXPECT_EQ(r.events.front(), "finished");
        EXPECT_EQ(r.events.back(), "Ready");
        EXPECT_EQ(readBytes(f), "fish\r\n");
    }
}

TEST(ReplacementRun, EmptyEntriesAreSkippedWhereverTheyStand)
{
    TempDir dir;
    const std::string f = dir.write("f.txt", "fish\r\n");
    RunHarness harness;
    Recorder r;
    // Empty entries still count in the total, so the first report is "progress 1/3", yet only f is
    // loaded.
    const RunOutcome outcome = harness.run({"", f, ""}, "fish", "cat", r);
    EXPECT_EQ(outcome.kind, RunOutcome::Kind::Completed);
    EXPECT_EQ(outcome.replacements, 1);
    EXPECT_TRUE(outcome.failures.empty());
    EXPECT_EQ(readBytes(f), "cat\r\n");
    EXPECT_EQ(std::count(r.events.begin(), r.events.end(), "Loading"), 1);
    EXPECT_EQ(r.events[0], "progress 1/3");
}

TEST(ReplacementRun, UnchangedFilesAreNotWritten)
{
    TempDir dir;
    const std::string a = dir.write("a.txt", "no match here\r\n");
    std::string big(2 * MiB, 'y');
    // 2 MiB, so the large-file path is covered too.
    const std::string b = dir.write("b.txt", big);
    // Sets both access and modification times to 1000000000 seconds; an unchanged modification
    // time afterwards shows neither file was written.
    const timeval past[2] = {{1000000000, 0}, {1000000000, 0}};
    ::utimes(a.c_str(), past);
    ::utimes(b.c_str(), past);
    RunHarness harness;
    const RunOutcome outcome = harness.run({a, b}, "fish", "cat");
    EXPECT_EQ(outcome.replacements, 0);
    EXPECT_EQ(outcome.filesChanged, 0);
    EXPECT_FALSE(outcome.undoKept);
    for (const std::string &path : {a, b})
        EXPECT_EQ(test::timesOf(path).modifiedSec, 1000000000) << path;
    // No undo journal is kept when nothing changed.
    EXPECT_FALSE(canUndo(harness.undoFolder()));
}

TEST(ReplacementRun, AFileListedAgainIsReadAsTheRunLeftIt)
{
    // One byte gives a small file, 2 MiB a large one; both end with a single "a".
    for (const std::size_t size : {std::size_t{1}, 2 * MiB}) {
        TempDir dir;
        const std::string f = dir.write("f.txt", std::string(size - 1, '-') + "a");
        const std::string link = dir.file("link.txt");
        const std::string hard = dir.file("hard.txt");
        // A relative target, resolved against the folder that holds the link.
        ASSERT_EQ(::symlink("f.txt", link.c_str()), 0);
        ASSERT_EQ(::link(f.c_str(), hard.c_str()), 0);
        RunHarness harness;
        // Under its own name, a symbolic link, another path and a second hard link.
        const RunOutcome outcome =
            harness.run({f, link, dir.path() + "/./f.txt", hard, f}, "a", "aa");
        EXPECT_EQ(readBytes(f), std::string(size - 1, '-') + std::string(32, 'a')) << size;
        EXPECT_EQ(readBytes(hard), readBytes(f));
        EXPECT_EQ(outcome.replacements, 31);
        EXPECT_TRUE(outcome.failures.empty());
        // Undo takes the file back to before the first listing, not just before the last.
        EXPECT_EQ(harness.undo().failures.size(), 0u);
        EXPECT_EQ(readBytes(f), std::string(size - 1, '-') + "a");
    }
}

TEST(ReplacementRun, OneMultiLineSearchMatchesCrLfLfAndCrFiles)
{
    TempDir dir;
    const std::string dos = dir.write("dos.txt", "<p>\r\nold\r\n</p>\r\n");
    const std::string lf = dir.write("unix.txt", "<p>\nold\n</p>\n");
    const std::string mac = dir.write("mac.txt", "<p>\rold\r</p>\r");
    // A large file whose first line break comes only after the first read window.
    const std::string late = dir.write("late.txt", std::string(5 * MiB, 'x') + "\n<p>\nold\n");
    RunHarness harness;
    // The "\n" in both texts stands for a line break of any kind. Each match is written with the
    // file's own breaks: "\r\n" in dos.txt, "\n" in unix.txt, "\r" in mac.txt.
    const RunOutcome outcome = harness.run({dos, lf, mac, late}, "<p>\nold", "<p>\nnew\nline");
    EXPECT_EQ(outcome.replacements, 4);
    EXPECT_EQ(readBytes(dos), "<p>\r\nnew\r\nline\r\n</p>\r\n");
    EXPECT_EQ(readBytes(lf), "<p>\nnew\nline\n</p>\n");
    EXPECT_EQ(readBytes(mac), "<p>\rnew\rline\r</p>\r");
    EXPECT_EQ(readBytes(late), std::string(5 * MiB, 'x') + "\n<p>\nnew\nline\n");
}

TEST(ReplacementRun, FailedFilesAreReportedAndTheRunGoesOn)
{
    TempDir dir;
    const std::string good1 = dir.write("good1.txt", "fish\r\n");
    const std::string good2 = dir.write("good2.txt", "fish fish\r\n");
    ::mkdir(dir.file("folder").c_str(), 0755);
    ::mkfifo(dir.file("pipe").c_str(), 0644);
    // A path with a NUL inside it; a C call would see only its ".../a" prefix, so the run has to
    // reject it as InvalidPath.
    const std::string withNul = dir.file("a") + std::string(1, '\0') + "b";
    RunHarness harness;
    const RunOutcome outcome = harness.run(
        {good1, dir.file("missing.txt"), dir.file("folder"), dir.file("pipe"), withNul, good2},
        "fish", "cat");
    // 1 from good1 and 2 from good2; the four bad entries fail without stopping the run.
    EXPECT_EQ(outcome.replacements, 3);
    EXPECT_EQ(readBytes(good1), "cat\r\n");
    EXPECT_EQ(readBytes(good2), "cat cat\r\n");
    // Failures come in list order, each with its step, cause and errno; causes that are not system
    // errors carry errno 0.
    const std::vector<FileFailure> expected = {
        {dir.file("missing.txt"), FileStep::Read, Cause::System, ENOENT},
        {dir.file("folder"), FileStep::Read, Cause::System, EISDIR},
        {dir.file("pipe"), FileStep::Read, Cause::NotRegularFile, 0},
        {withNul, FileStep::Read, Cause::InvalidPath, 0},
    };
    EXPECT_EQ(outcome.failures, expected);
}

TEST(ReplacementRun, ReplacementsOfAFileThatCannotBeWrittenAreNotCounted)
{
    // Root ignores file modes, so the test needs a user that the permissions bind.
    if (!test::permissionsApply())
        GTEST_SKIP() << "running as root without a way to give that up";
    TempDir dir;
    const std::string ro = dir.write("ro.txt", "fish fish\r\n");
    const std::string ok = dir.write("ok.txt", "fish\r\n");
    ::chmod(ro.c_str(), 0444);
    test::giveToChildUser(ro);
    test::giveToChildUser(ok);
    TempDir state;
    test::giveToChildUser(state.path());
    const auto result = test::inChild(
        [&] {
            SilentObserver quiet;
            const RunOutcome outcome = runReplacement(
                {{ro, ok}, {"fish", "cat"}, state.path() + "/undo", true, nullptr}, quiet);
            // Any other count is returned as text, so the comparison below shows it.
            if (outcome.failures.size() != 1)
                return std::string("failures: ") + std::to_string(outcome.failures.size());
            const FileFailure &f = outcome.failures[0];
            return std::to_string(outcome.replacements) + " " + f.path + " " +
                   std::to_string(static_cast<int>(f.step)) + " " + std::to_string(f.error);
        },
        true);
    // Only ok.txt's one replacement counts; ro.txt's two are dropped, and it fails at the Write
    // step with EACCES.
    EXPECT_EQ(result.output, "1 " + ro + " " + std::to_string(static_cast<int>(FileStep::Write)) +
                                 " " + std::to_string(EACCES));
    EXPECT_EQ(readBytes(ro), "fish fish\r\n");
    EXPECT_EQ(readBytes(ok), "cat\r\n");
}

// A batch of small files is written once its old contents are safe; a run over more files
// than a batch holds must not keep them all waiting.
TEST(ReplacementRun, SmallFilesAreWrittenBatchByBatch)
{
    TempDir dir;
    std::vector<std::string> paths;
    // About a tenth more files than one batch holds, so at least two batches are needed.
    const std::size_t count = kMostBatchFiles + kMostBatchFiles / 10;
    for (std::size_t i = 0; i < count; ++i)
        paths.push_back(dir.write(test::numberedName(i, ".txt"), "fish\n"));
    std::string firstWhenLastRead;
    test::StepHook hook([&](RunStep step, const std::string &path) {
        // When the last file is read, the first must already hold "cat\n", so the first batch was
        // written before the last one began.
        if (step == RunStep::FileRead && path == paths.back())
            firstWhenLastRead = readBytes(paths.front());
    });
    RunHarness harness;
    const RunOutcome outcome = harness.run(paths, "fish", "cat");
    EXPECT_EQ(outcome.filesChanged, static_cast<std::int64_t>(count));
    EXPECT_EQ(firstWhenLastRead, "cat\n");
}

// A run holds files open while their batch waits for its flush: with few descriptors to spare,
// every file is still written, and put back by undo.
TEST(ReplacementRun, AProcessThatMayOpenFewFilesStillWritesAndUndoesEveryOne)
{
    // The limit is set in a child so that it does not bind the test process. Any problem is
    // returned as text, and empty output means every file changed and came back.
    const test::ChildResult child = test::inChild([] {
        TempDir dir;
        std::vector<std::string> paths;
        for (std::size_t i = 0; i < 200; ++i)
            paths.push_back(dir.write(test::numberedName(i, ".txt"), "a fish\n"));
        // 64 open files for 200 listed files, so they cannot all be held open at once.
        const struct rlimit few = {64, 64};
        if (::setrlimit(RLIMIT_NOFILE, &few) != 0)
            return std::string("no limit set");
        RunHarness harness;
        const RunOutcome outcome = harness.run(paths, "fish", "cat");
        std::string said;
        if (outcome.filesChanged != 200 || !outcome.failures.empty())
            said += "run changed " + std::to_string(outcome.filesChanged) + " with " +
                    std::to_string(outcome.failures.size()) + " failures; ";
        const UndoOutcome undone = harness.undo();
        if (undone.restored != 200 || !undone.failures.empty())
            said += "undo restored " + std::to_string(undone.restored) + " with " +
                    std::to_string(undone.failures.size()) + " failures; ";
        for (const std::string &path : paths) {
            if (readBytes(path) != "a fish\n")
                return said + path + " not back";
        }
        return said;
    });
    EXPECT_EQ(child.exitCode, 0);
    EXPECT_EQ(child.output, "");
}

TEST(ReplacementRun, CancelStopsBetweenFiles)
{
    TempDir dir;
    std::vector<std::string> paths;
    for (int i = 0; i < 6; ++i)
        paths.push_back(dir.write(test::numberedName(i, ".txt"), "fish\n"));
    // A 2 MiB file last, so a large file also lies beyond the cancel.
    paths.push_back(dir.write("big.txt", std::string(2 * MiB, 'x') + "fish"));
    CancelToken cancel;
    test::StepHook hook([&](RunStep step, const std::string &path) {
        // Cancels while paths[2] is read, yet that file is still finished: files 0 to 2 change and
        // the rest keep "fish".
        if (step == RunStep::FileRead && path == paths[2])
            cancel.cancel();
    });
    RunHarness harness;
    SilentObserver quiet;
    const RunOutcome outcome =
        runReplacement({paths, {"fish", "cat"}, harness.undoFolder(), true, &cancel}, quiet);
    EXPECT_TRUE(outcome.cancelled);
    EXPECT_EQ(outcome.filesChanged, 3);
    EXPECT_EQ(outcome.replacements, 3);
    for (std::size_t i = 0; i < paths.size(); ++i)
        EXPECT_EQ(readBytes(paths[i]).substr(0, 3) == "cat", i < 3) << i;
    // What was changed before the cancel can be undone.
    EXPECT_TRUE(harness.undo().failures.empty());
    EXPECT_EQ(readBytes(paths[0]), "fish\n");
}

// Another program changes a file between the run's read and its write: its change stays,
// the file is reported and its replacements are not counted.
TEST(ReplacementRun, AFileChangedBeforeItsSaveKeepsTheOtherProgramsChange)
{
    // Each case edits the file at one RunStep of its kind of write.
    const struct {
        const char *name;
        std::size_t size;
        bool hardLinked; // written in place
        RunStep when;
        bool sameSize;
    } cases[] = {
        {"small, longer", 100, false, RunStep::FileRead, false},
        {"small, same size at once", 100, false, RunStep::FileRead, true},
        {"large new file", 3 * MiB, false, RunStep::TemporaryWritten, false},
        {"large in place", 3 * MiB, true, RunStep::JournalSynced, false},
    };
    for (const auto &c : cases) {
        TempDir dir;
        // "fish" followed by dots up to c.size bytes, so there is one occurrence.
        const std::string text = "fish" + std::string(c.size - 4, '.');
        const std::string victim = dir.write("victim.txt", text);
        const std::string other = dir.write("other.txt", "fish\n");
        if (c.hardLinked)
            ::link(victim.c_str(), dir.file("second").c_str());
        // Either "FISH" over the first four bytes, at the same size, or "edit" appended.
        const std::string edited = c.sameSize ? "FISH" + text.substr(4) : text + "edit";
        test::StepHook hook([&](RunStep step, const std::string &path) {
            if (step == c.when && path == victim)
                test::writeBytes(victim, edited);
        });
        RunHarness harness;
        const RunOutcome outcome = harness.run({victim, other}, "fish", "cat");
        EXPECT_EQ(readBytes(victim), edited) << c.name;
        EXPECT_EQ(readBytes(other), "cat\n") << c.name;
        // Only other.txt's one replacement counts; the victim's is dropped.
        EXPECT_EQ(outcome.replacements, 1) << c.name;
        ASSERT_EQ(outcome.failures.size(), 1u) << c.name;
        EXPECT_EQ(outcome.failures[0].cause, Cause::ChangedDuringRun) << c.name;
        // No temporary file may be left behind, whichever step the edit came at.
        EXPECT_TRUE(test::temporariesIn(dir.path()).empty()) << c.name;
    }
}

// The program's own undo data named in a list (the journal the run is writing, anything else
// in the undo folder) is reported as what it is and never changed.
TEST(ReplacementRun, ItsOwnUndoDataIsReportedAsSuchAndNeverChanged)
{
    TempDir dir;
    const std::string text = "fish\n";
    const std::string a = dir.write("a.txt", text);
    const std::string big = dir.write("big.txt", "fish" + std::string(2 * MiB, '.'));
    RunHarness harness;
    // A first run, to leave a journal and the rest of the undo folder behind.
    ASSERT_TRUE(harness.run({a, big}, "fish", "cat").failures.empty());
    const std::string folder = harness.undoFolder();
    const std::string journal = folder + "/last-run/journal";
    ::symlink(journal.c_str(), dir.file("journal link").c_str());
    // The journal itself, a symbolic link to it, and the lock in the undo folder.
    const std::vector<std::string> own = {journal, dir.file("journal link"), folder + "/lock"};
    std::vector<std::string> listed = own;
    listed.push_back(a);
    // Swaps the texts back, so a returns to "fish\n" while the three entries of own fail first, in
    // list order.
    const RunOutcome outcome = harness.run(listed, "cat", "fish");
    ASSERT_EQ(outcome.failures.size(), own.size());
    for (std::size_t i = 0; i < own.size(); ++i) {
        EXPECT_EQ(outcome.failures[i].path, own[i]);
        EXPECT_EQ(outcome.failures[i].cause, Cause::OwnUndoData) << own[i];
    }
    EXPECT_EQ(readBytes(a), text);
    // The journal still undoes the run that wrote it.
    EXPECT_TRUE(harness.undo().failures.empty());
    // The undo restores a to "cat\n", as it was before the second run.
    EXPECT_EQ(readBytes(a), "cat\n");
}

// The journal names files by absolute paths: undo and recovery work from any folder.
TEST(ReplacementRun, RelativePathsAreUndoneFromAnyWorkingFolder)
{
    TempDir here;
    TempDir elsewhere;
    const std::string small = here.write("a.txt", "fish\n");
    const std::string large = here.write("b.txt", "fish" + std::string(2 * MiB, '.'));
    // A file with the same relative name, where undo runs, so a path kept relative would resolve
    // to it.
    elsewhere.write("a.txt", "fish\n"); // the same name, where undo will be asked for
    RunHarness harness;
    // A chdir in a child leaves the test process's working folder alone.
    const auto child = test::inChild([&] {
        if (::chdir(here.path().c_str()) != 0)
            return std::string("no chdir");
        const RunOutcome outcome = harness.run({"a.txt", "./b.txt"}, "fish", "cat");
        return std::to_string(outcome.filesChanged);
    });
    EXPECT_EQ(child.output, "2");
    const auto undo = test::inChild([&] {
        if (::chdir(elsewhere.path().c_str()) != 0)
            return std::string("no chdir");
        return std::to_string(harness.undo().restored);
    });
    EXPECT_EQ(undo.output, "2");
    EXPECT_EQ(readBytes(small), "fish\n");
    EXPECT_EQ(readBytes(large), "fish" + std::string(2 * MiB, '.'));
    // The files in here are back, and elsewhere's a.txt is as it was written.
    EXPECT_EQ(readBytes(elsewhere.file("a.txt")), "fish\n");
}

// A large file that another program cuts short while the run reads it: no crash, the file is
// left as that program left it, and the rest of the run goes on.
TEST(ReplacementRun, ALargeFileCutShortWhileReadIsReportedNotFatal)
{
    // false takes the new-file path; a hard link takes the in-place path.
    for (const bool hardLinked : {false, true}) {
        TempDir dir;
        const std::string big = dir.write("big.txt", std::string(9 * MiB, 'z') + "fish");
        if (hardLinked)
            ::link(big.c_str(), dir.file("second").c_str());
        const std::string after = dir.write("after.txt", "fish\n");
        int windows = 0;
        test::StepHook hook([&](RunStep step, const std::string &) {
            // At the second window read, cuts the file to 1 MiB, so the run meets an end earlier
            // than the size it started with.
            if (step == RunStep::WindowRead && ++windows == 2)
                ::truncate(big.c_str(), MiB);
        });
        RunHarness harness;
        const RunOutcome outcome = harness.run({big, after}, "fish", "cat");
        // The file stays as the truncate left it: 1 MiB of 'z', not touched again by the run.
        EXPECT_EQ(readBytes(big), std::string(MiB, 'z'));
        EXPECT_EQ(readBytes(after), "cat\n");
        ASSERT_EQ(outcome.failures.size(), 1u);
        EXPECT_EQ(outcome.failures[0].path, big);
        EXPECT_EQ(outcome.failures[0].cause, Cause::ChangedDuringRun);
        EXPECT_TRUE(test::temporariesIn(dir.path()).empty());
    }
}

// A large file in a folder that takes no new file is written in place, window by window.
TEST(ReplacementRun, ALargeFileInAFolderThatTakesNoNewFile)
{
    if (!test::permissionsApply())
        GTEST_SKIP() << "running as root without a way to give that up";
    TempDir dir;
    const std::string folder = dir.file("locked");
    ::mkdir(folder.c_str(), 0755);
    std::string text;
    // Repeats a phrase until it is at least 6 MiB, so it is a large file with many occurrences.
    while (text.size() < 6 * MiB)
        text += "a fish and a fish\n";
    const std::string big = folder + "/big.txt";
    test::writeBytes(big, text);
    test::giveToChildUser(big);
    TempDir state;
    test::giveToChildUser(state.path());
    ::chmod(folder.c_str(), 0555);
    const auto result = test::inChild(
        [&] {
            SilentObserver quiet;
            const RunOutcome outcome = runReplacement(
                {{big}, {"fish", "salmon"}, state.path() + "/undo", true, nullptr}, quiet);
            std::string said = std::to_string(outcome.failures.size()) + " " +
                               std::to_string(outcome.filesChanged);
            for (const FileFailure &f : outcome.failures)
                said += " (cause " + std::to_string(static_cast<int>(f.cause)) + " errno " +
                        std::to_string(f.error) + ")";
            return said;
        },
        true);
    // "0 1" means no failures and one file changed, so the in-place write succeeded.
    EXPECT_EQ(result.output, "0 1");
    EXPECT_EQ(readBytes(big), test::referenceReplace(text, {"fish", "salmon"}));
}

// A batch of large files holds each one open, with its folder and its new file: under a low
// limit on open files the batches end sooner, and every file still changes, with undo and
// without.
TEST(ReplacementRun, LargeFilesAllChangeUnderALowLimitOfOpenFiles)
{
    // kWholeFile plus 4096 bytes of 'x', then one "alpha" line, so every file is larger than
    // kWholeFile.
    std::string text(static_cast<std::size_t>(kWholeFile) + 4096, 'x');
    text += "\nalpha\n";
    const std::string changed = test::referenceReplace(text, {"alpha", "BETA"});
    for (const bool keepUndo : {true, false}) {
        TempDir dir;
        std::vector<std::string> paths;
        for (std::size_t i = 0; i < 80; ++i)
            paths.push_back(dir.write(test::numberedName(i, ".txt"), text));
        RunHarness harness;
        const auto child = test::inChild([&] {
            struct rlimit limit {};
            ::getrlimit(RLIMIT_NOFILE, &limit);
            // Only the soft limit is lowered, to 40 open files for 80 listed ones.
            limit.rlim_cur = 40;
            if (::setrlimit(RLIMIT_NOFILE, &limit) != 0)
                return std::string("no limit");
            const RunOutcome outcome = harness.run(paths, "alpha", "BETA", keepUndo);
            std::string said = std::to_string(outcome.filesChanged);
            for (const FileFailure &f : outcome.failures)
                said += " (" + f.path + " errno " + std::to_string(f.error) + ")";
            return said;
        });
        // Each failure would be appended with its path and errno, so exactly "80" means every file
        // changed with none failing.
        EXPECT_EQ(child.output, "80") << (keepUndo ? "with undo" : "without undo");
        for (const std::string &path : paths)
            EXPECT_TRUE(readBytes(path) == changed) << path;
    }
}

// Memory stays bounded whatever the file's size: under an address-space limit far below the
// file's size, a run over it still completes, in place and by a new file alike.
TEST(ReplacementRun, ALargeFileNeedsNoMemoryOfItsSize)
{
    // The sanitizer's own reservations would exceed the limit set below.
    if (test::kProgramSanitized)
        GTEST_SKIP() << "the address sanitizer reserves more address space than the limit allows";
    for (const bool hardLinked : {false, true}) {
        TempDir dir;
        std::string text;
        while (text.size() < 8 * MiB)
            text += "a fish in the sea, ";
        const std::string big = dir.file("big.txt");
        {
            std::ofstream out(big, std::ios::binary);
            // 40 copies of at least 8 MiB each, so the file is at least 320 MiB.
            for (int i = 0; i < 40; ++i) // 320 MiB
                out << text;
        }
        if (hardLinked)
            ::link(big.c_str(), dir.file("second").c_str());
        RunHarness harness;
        const auto child = test::inChild([&] {
            struct rlimit limit {};
            ::getrlimit(RLIMIT_AS, &limit);
            // 256u << 20 is 256 MiB, less than the file's size.
            limit.rlim_cur = 256u << 20;
            if (::setrlimit(RLIMIT_AS, &limit) != 0)
                return std::string("no limit");
            const RunOutcome outcome = harness.run({big}, "fish", "whale");
            return std::to_string(outcome.failures.size()) + " " +
                   std::to_string(outcome.replacements);
        });
        // Every "fish" in the 40 copies must be replaced with no failures, and the child must not
        // be stopped by a signal.
        EXPECT_EQ(child.output, "0 " + std::to_string(40 * test::countOf(text, "fish")))
            << (hardLinked ? "in place" : "new file");
        EXPECT_EQ(child.signal, 0);
    }
}

} // namespace
} // namespace qvext
