// A run or an undo killed at chosen points (kill -9, or SIGTERM / SIGINT as at logout or
// Ctrl+C): afterwards every listed file is wholly old or wholly new, no temporary file is
// left, and the undo data still puts everything back.
#include "content_hash.h"
#include "engine_support.h"
#include "recovery.h"

#include <csignal>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qvext {
namespace {

using test::readBytes;
using test::RunHarness;
using test::TempDir;

using test::MiB;

// Small files, written in place in batches; a large file with a second name, written in
// place window by window; two large files that new files replace, in one batch.
// With everyOther, a review chose every other occurrence of each file.
struct Files {
    TempDir dir;
    bool everyOther;
    std::vector<std::string> paths;
    std::vector<std::string> before;
    std::vector<std::string> after;
    std::vector<std::optional<ReviewedChoice>> reviewed;

    explicit Files(bool chooseEveryOther = false)
        : everyOther(chooseEveryOther)
    {
        add("small1.txt", "a fish\n");
        add("small2.txt", "fish and fish\n");
        add("in-place.txt", many(3 * MiB));
        ::link(paths.back().c_str(), dir.file("in-place-too.txt").c_str());
        add("small3.txt", "fish\r\nfish\r\n");
        add("new-file.txt", many(3 * MiB + 17));
        add("small4.txt", "last fish");
        add("new-file-too.txt", many(2 * MiB + 5)); // in one batch of new files with the first
    }
    static std::string many(std::size_t size)
    {
        std::string text;
        while (text.size() < size)
            text += "one fish, two fish, ";
        return text;
    }
    void add(const std::string &name, const std::string &text)
    {
        paths.push_back(dir.write(name, text));
        before.push_back(text);
        const auto chosen = [this](std::size_t i) { return !everyOther || i % 2 == 0; };
        after.push_back(test::referenceReplaceChosen(text, {"fish", "salmon"}, chosen));
        const std::size_t count = test::referenceOccurrences(text, {"fish", "salmon"}).size();
        OccurrenceChoice choice(count, false);
        for (std::size_t i = 0; i < count; ++i)
            choice.choose(i, chosen(i));
        reviewed.push_back(ReviewedChoice{static_cast<std::int64_t>(text.size()),
                                          ContentHash::of(text), std::move(choice)});
    }
    RunOutcome run(RunHarness &harness) const
    {
        return everyOther ? harness.runReviewed(paths, "fish", "salmon", reviewed)
                          : harness.run(paths, "fish", "salmon");
    }
    // Each file wholly old or wholly new; returns how many are new.
    int expectWhole() const
    {
        int changed = 0;
        for (std::size_t i = 0; i < paths.size(); ++i) {
            const std::string now = readBytes(paths[i]);
            EXPECT_TRUE(now == before[i] || now == after[i]) << paths[i] << " is torn";
            changed += now == after[i] ? 1 : 0;
        }
        EXPECT_TRUE(test::temporariesIn(dir.path()).empty());
        return changed;
    }
    void expectAllOld() const
    {
        for (std::size_t i = 0; i < paths.size(); ++i)
            EXPECT_EQ(readBytes(paths[i]), before[i]) << paths[i];
    }
};

// Runs body in a child that raises signal at the count-th time the run reaches step.
test::ChildResult stoppedAt(RunStep step, int count, int signal, const std::function<void()> &body)
{
    return test::inChild([&] {
        int seen = 0;
        test::StepHook hook([&](RunStep reached, const std::string &) {
            if (reached == step && ++seen == count)
                std::raise(signal);
        });
        body();
        return std::string("ran to the end");
    });
}

// Runs body in a child killed half way through its writes-th write to the file at path.
test::ChildResult killedWhileWriting(const std::string &path, int writes,
                                     const std::function<void()> &body)
{
    struct stat info {};
    ::stat(path.c_str(), &info);
    static ino_t victim;
    static int left;
    victim = info.st_ino;
    left = writes;
    return test::inChild([&] {
        sys::calls().pwrite = [](int fd, const void *data, size_t size, off_t at) -> ssize_t {
            struct stat of {};
            ::fstat(fd, &of);
            if (of.st_ino == victim && --left == 0) {
                sys::realCalls().pwrite(fd, data, size / 2, at);
                std::raise(SIGKILL);
            }
            return sys::realCalls().pwrite(fd, data, size, at);
        };
        body();
        return std::string("ran to the end");
    });
}

struct KillPoint {
    RunStep step;
    int count;
};

void killAtEveryPoint(bool everyOther)
{
    // TemporaryWritten #1: the batch of new files flushed, none in its place yet; #2: between
    // the batch's two renames.
    const KillPoint points[] = {
        {RunStep::FileRead, 1},         {RunStep::FileRead, 3},      {RunStep::JournalSynced, 1},
        {RunStep::FileWritten, 1},      {RunStep::JournalSynced, 2}, {RunStep::WindowWritten, 2},
        {RunStep::FileWritten, 3},      {RunStep::WindowWritten, 5}, {RunStep::TemporaryWritten, 1},
        {RunStep::FileWritten, 5},      {RunStep::WindowRead, 4},    {RunStep::FileWritten, 6},
        {RunStep::TemporaryWritten, 2}, {RunStep::FileWritten, 7},
    };
    for (const KillPoint &point : points) {
        SCOPED_TRACE("killed at step " + std::to_string(static_cast<int>(point.step)) + " #" +
                     std::to_string(point.count));
        Files files(everyOther);
        RunHarness harness;
        const test::ChildResult child =
            stoppedAt(point.step, point.count, SIGKILL, [&] { files.run(harness); });
        ASSERT_EQ(child.signal, SIGKILL) << child.output;
        const std::optional<RecoveryReport> report = recoverInterrupted(harness.undoFolder());
        ASSERT_TRUE(report.has_value());
        EXPECT_FALSE(report->undo);
        EXPECT_TRUE(report->failures.empty());
        const int changed = files.expectWhole();
        EXPECT_EQ(report->keptNew, changed);
        EXPECT_EQ(report->undoable, changed > 0); // what the start offers to take back
        // Undo would take back the run cut short, and says so.
        const std::optional<RunDescription> last = describeLastRun(harness.undoFolder());
        ASSERT_EQ(last.has_value(), changed > 0);
        if (last) {
            EXPECT_EQ(last->texts.find, "fish");
            EXPECT_EQ(last->filesChanged, changed);
            EXPECT_TRUE(last->startedAt.has_value());
        }
        // Found and finished once: the next start finds nothing to do.
        EXPECT_FALSE(recoverInterrupted(harness.undoFolder()).has_value());
        const UndoOutcome undone = harness.undo();
        EXPECT_TRUE(undone.failures.empty());
        files.expectAllOld();
    }
}

TEST(Crash, AKilledRunLeavesEveryFileOldOrNewAndTheNextStartTidiesUp)
{
    killAtEveryPoint(false);
}

// Recovery and undo work out what the run wrote from the old bytes: with only the chosen
// occurrences made, as the journal notes them.
TEST(Crash, AKilledRunOfChosenOccurrencesLeavesEveryFileOldOrNewAsChosen)
{
    killAtEveryPoint(true);
}

// A file that someone changes after the crash and before the next start is theirs: the next
// start leaves it as it is, and says so.
TEST(Crash, TheNextStartLeavesAFileChangedSinceTheCrashAlone)
{
    Files files;
    RunHarness harness;
    // Killed when the first batch file is written: the second is still old.
    const test::ChildResult child = stoppedAt(RunStep::FileWritten, 1, SIGKILL,
                                              [&] { harness.run(files.paths, "fish", "salmon"); });
    ASSERT_EQ(child.signal, SIGKILL);
    ASSERT_EQ(readBytes(files.paths[0]), files.after[0]);
    ASSERT_EQ(readBytes(files.paths[1]), files.before[1]);
    const std::string edited0 = files.after[0] + "their line\n";
    const std::string edited1 = files.before[1] + "their line\n";
    test::writeBytes(files.paths[0], edited0);
    test::writeBytes(files.paths[1], edited1);
    const std::optional<RecoveryReport> report = recoverInterrupted(harness.undoFolder());
    ASSERT_TRUE(report.has_value());
    EXPECT_EQ(readBytes(files.paths[0]), edited0);
    EXPECT_EQ(readBytes(files.paths[1]), edited1);
    ASSERT_EQ(report->failures.size(), 2u);
    for (const FileFailure &f : report->failures)
        EXPECT_EQ(f.cause, Cause::ChangedSinceRun);
}

TEST(Crash, AKilledUndoIsFinishedByTheNextStart)
{
    for (const int count : {1, 3, 5}) {
        SCOPED_TRACE("killed after " + std::to_string(count) + " files were put back");
        Files files;
        RunHarness harness;
        harness.run(files.paths, "fish", "salmon");
        const test::ChildResult child =
            stoppedAt(RunStep::UndoFileRestored, count, SIGKILL, [&] { harness.undo(); });
        ASSERT_EQ(child.signal, SIGKILL) << child.output;
        const std::optional<RecoveryReport> report = recoverInterrupted(harness.undoFolder());
        ASSERT_TRUE(report.has_value());
        EXPECT_TRUE(report->undo);
        EXPECT_TRUE(report->failures.empty());
        files.expectAllOld();
        EXPECT_FALSE(canUndo(harness.undoFolder()));
    }
}

// A file the run changed twice goes back through its middle state: an undo killed after it put
// back the later change, or both, leaves the file as the earlier change left it, or as it was.
// The next start takes that for the undo's own work and finishes it, not for another
// program's change (which would keep the undo data for good, the file already back).
TEST(Crash, AKilledUndoOfAFileChangedTwiceIsFinishedByTheNextStart)
{
    struct Case {
        const char *name;
        std::string text;
        bool secondName; // listed the second time under a hard link's name
        const char *find;
        const char *replace;
    };
    const auto repeated = [](const std::string &unit, std::size_t size) {
        std::string text;
        while (text.size() < size)
            text += unit;
        return text;
    };
    const Case cases[] = {
        {"small, listed twice", "x\n", false, "x", "xx"},
        {"small, under two names", "x\n", true, "x", "xx"},
        {"large, listed twice: new files replace it twice", std::string(MiB + 1, 'x'), false, "x",
         "xx"},
        {"in place, then a new file replaces it", std::string(3 * MiB / 4, 'x'), false, "x", "xx"},
        // A sixth shorter: no longer large the second time.
        {"a new file replaces it, then in place", repeated("aaaaab", MiB + MiB / 10), false, "ab",
         "b"},
    };
    for (const Case &c : cases) {
        for (const int count : {1, 2}) {
            SCOPED_TRACE(std::string(c.name) + ", killed after " + std::to_string(count) +
                         " change(s) were put back");
            TempDir dir;
            const std::string path = dir.write("f.txt", c.text);
            const std::string other = dir.file("f-too.txt");
            if (c.secondName) {
                ASSERT_EQ(::link(path.c_str(), other.c_str()), 0);
            }
            RunHarness harness;
            const RunOutcome ran =
                harness.run({path, c.secondName ? other : path}, c.find, c.replace);
            ASSERT_TRUE(ran.failures.empty());
            ASSERT_EQ(readBytes(path),
                      test::referenceReplace(test::referenceReplace(c.text, {c.find, c.replace}),
                                             {c.find, c.replace}));
            const test::ChildResult child =
                stoppedAt(RunStep::UndoFileRestored, count, SIGKILL, [&] { harness.undo(); });
            ASSERT_EQ(child.signal, SIGKILL) << child.output;
            const std::optional<RecoveryReport> report = recoverInterrupted(harness.undoFolder());
            ASSERT_TRUE(report.has_value());
            EXPECT_TRUE(report->undo);
            for (const FileFailure &f : report->failures)
                ADD_FAILURE() << f.path << ": cause " << static_cast<int>(f.cause);
            EXPECT_TRUE(readBytes(path) == c.text);
            EXPECT_FALSE(canUndo(harness.undoFolder()));
        }
    }
}

// An undo killed in the middle of writing a file back leaves it torn; the next start puts it
// back whole.
TEST(Crash, AFileTornByAKilledUndoIsPutBackWhole)
{
    Files files;
    RunHarness harness;
    harness.run(files.paths, "fish", "salmon");
    const std::string &inPlace = files.paths[2];
    struct stat info {};
    ::stat(inPlace.c_str(), &info);
    static ino_t victim;
    victim = info.st_ino;
    const test::ChildResult child = test::inChild([&] {
        // Stop undo half way through writing the in-place file back.
        sys::calls().pwrite = [](int fd, const void *data, size_t size, off_t at) -> ssize_t {
            struct stat of {};
            ::fstat(fd, &of);
            if (of.st_ino == victim) {
                sys::realCalls().pwrite(fd, data, size / 2, at);
                std::raise(SIGKILL);
            }
            return sys::realCalls().pwrite(fd, data, size, at);
        };
        harness.undo();
        return std::string("ran to the end");
    });
    ASSERT_EQ(child.signal, SIGKILL);
    EXPECT_NE(readBytes(inPlace), files.before[2]);
    const std::optional<RecoveryReport> report = recoverInterrupted(harness.undoFolder());
    ASSERT_TRUE(report.has_value());
    files.expectAllOld();
}

// A file larger than a read window, written in place (it has a second name), killed before
// and part way through its write: the next start finds it old, or torn and puts it back.
TEST(Crash, ALargeFileKilledWhileWrittenInPlaceIsSettledWhole)
{
    for (const int pieces : {1, 2, 5}) {
        SCOPED_TRACE("killed at written piece " + std::to_string(pieces));
        TempDir dir;
        std::string text;
        while (text.size() < 9u << 20)
            text += "one fish, two fish, ";
        const std::string path = dir.write("big.txt", text);
        ASSERT_EQ(::link(path.c_str(), dir.file("big-too.txt").c_str()), 0);
        RunHarness harness;
        const test::ChildResult child = stoppedAt(RunStep::WindowWritten, pieces, SIGKILL,
                                                  [&] { harness.run({path}, "fish", "salmon"); });
        ASSERT_EQ(child.signal, SIGKILL) << child.output;
        const std::optional<RecoveryReport> report = recoverInterrupted(harness.undoFolder());
        ASSERT_TRUE(report.has_value());
        for (const FileFailure &f : report->failures)
            ADD_FAILURE() << f.path << " cause " << static_cast<int>(f.cause);
        EXPECT_TRUE(readBytes(path) == text);
    }
}

// A start killed while it puts back a file torn by a crash (a run's or an undo's) leaves it
// torn another way, old bytes in front of the torn mix; the start after that must still put it
// back whole from the journal, however many starts are killed on the way.
TEST(Crash, AFileTornAgainByAKilledRecoveryIsPutBackWhole)
{
    std::string text;
    while (text.size() < 9u << 20)
        text += "one fish, two fish, ";
    const std::string salmon = test::referenceReplace(text, {"fish", "salmon"});
    for (const bool byUndo : {false, true}) {
        for (const int killedRecoveries : {1, 2}) {
            SCOPED_TRACE(std::string(byUndo ? "undo" : "run") + " torn, then " +
                         std::to_string(killedRecoveries) + " recoveries killed");
            TempDir dir;
            const std::string path = dir.write("big.txt", text);
            ASSERT_EQ(::link(path.c_str(), dir.file("big-too.txt").c_str()), 0);
            RunHarness harness;
            if (byUndo) {
                ASSERT_TRUE(harness.run({path}, "fish", "salmon").failures.empty());
            }
            // The run's writes are smaller than recovery's: several go before the tear, so
            // the old bytes a killed recovery puts back end before the new ones do.
            const test::ChildResult torn =
                byUndo
                    ? killedWhileWriting(path, 2, [&] { harness.undo(); })
                    : killedWhileWriting(path, 6, [&] { harness.run({path}, "fish", "salmon"); });
            ASSERT_EQ(torn.signal, SIGKILL) << torn.output;
            ASSERT_TRUE(readBytes(path) != text && readBytes(path) != salmon);
            for (int k = 0; k < killedRecoveries; ++k) {
                const test::ChildResult again =
                    killedWhileWriting(path, 1, [&] { recoverInterrupted(harness.undoFolder()); });
                ASSERT_EQ(again.signal, SIGKILL) << again.output;
            }
            const std::optional<RecoveryReport> report = recoverInterrupted(harness.undoFolder());
            ASSERT_TRUE(report.has_value());
            for (const FileFailure &f : report->failures)
                ADD_FAILURE() << f.path << " cause " << static_cast<int>(f.cause);
            EXPECT_TRUE(readBytes(path) == text);
        }
    }
}

// A run that finds nothing to change keeps the run before undoable, even when it is killed
// part way and the next start settles it.
TEST(Crash, AKilledRunThatChangesNothingKeepsTheRunBeforeUndoable)
{
    for (const KillPoint point :
         {KillPoint{RunStep::WindowRead, 1}, KillPoint{RunStep::WindowRead, 2}}) {
        SCOPED_TRACE("killed at window " + std::to_string(point.count));
        Files files;
        RunHarness harness;
        harness.run(files.paths, "fish", "salmon");
        ASSERT_TRUE(canUndo(harness.undoFolder()));
        const test::ChildResult child = stoppedAt(
            point.step, point.count, SIGKILL, [&] { harness.run(files.paths, "whale", "shark"); });
        ASSERT_EQ(child.signal, SIGKILL) << child.output;
        const std::optional<RecoveryReport> report = recoverInterrupted(harness.undoFolder());
        ASSERT_TRUE(report.has_value());
        // Not the run cut short: the one before is what undo would take back.
        EXPECT_FALSE(report->undoable);
        const std::optional<RunDescription> last = describeLastRun(harness.undoFolder());
        ASSERT_TRUE(last.has_value());
        EXPECT_EQ(last->texts.find, "fish");
        EXPECT_EQ(last->texts.replace, "salmon");
        EXPECT_EQ(last->filesChanged, static_cast<std::int64_t>(files.paths.size()));
        const UndoOutcome undone = harness.undo();
        EXPECT_TRUE(undone.failures.empty());
        files.expectAllOld();
    }
}

// A run without undo lets each batch's records go once its files are on the disk; killed
// after that, it has still changed files, so the run before (whose files it changed) is no
// longer the one undo would take back.
TEST(Crash, AKilledRunWithoutUndoThatChangedFilesLetsTheRunBeforeGo)
{
    TempDir dir;
    const std::string small = dir.write("small.txt", "a fish\n");
    std::string large;
    while (large.size() < 3u << 20)
        large += "one fish, two fish, ";
    const std::string linked = dir.write("linked.txt", large);
    ASSERT_EQ(::link(linked.c_str(), dir.file("linked-too.txt").c_str()), 0);
    RunHarness harness;
    ASSERT_TRUE(harness.run({small}, "a", "one").failures.empty());
    ASSERT_TRUE(canUndo(harness.undoFolder()));
    // The small file's batch is written and let go before the large file's old bytes are kept.
    const test::ChildResult child = stoppedAt(RunStep::JournalSynced, 2, SIGKILL, [&] {
        harness.run({small, linked}, "fish", "salmon", false);
    });
    ASSERT_EQ(child.signal, SIGKILL) << child.output;
    ASSERT_EQ(readBytes(small), "one salmon\n");
    const std::optional<RecoveryReport> report = recoverInterrupted(harness.undoFolder());
    ASSERT_TRUE(report.has_value());
    EXPECT_TRUE(report->failures.empty());
    EXPECT_TRUE(readBytes(linked) == large);
    EXPECT_FALSE(canUndo(harness.undoFolder()));
}

TEST(Crash, TermAndIntFinishOrAbandonTheFileAtHandThenEndTheProgram)
{
    const struct {
        int signal;
        KillPoint point;
    } cases[] = {
        {SIGTERM, {RunStep::FileRead, 2}},      {SIGINT, {RunStep::FileWritten, 3}},
        {SIGTERM, {RunStep::WindowWritten, 2}}, {SIGTERM, {RunStep::WindowWritten, 5}},
        {SIGINT, {RunStep::WindowRead, 2}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE("signal " + std::to_string(c.signal) + " at step " +
                     std::to_string(static_cast<int>(c.point.step)) + " #" +
                     std::to_string(c.point.count));
        Files files;
        RunHarness harness;
        const test::ChildResult child = stoppedAt(c.point.step, c.point.count, c.signal, [&] {
            harness.run(files.paths, "fish", "salmon");
        });
        // The signal still ends the program, after the run has tidied up.
        EXPECT_EQ(child.signal, c.signal) << child.output;
        EXPECT_FALSE(recoverInterrupted(harness.undoFolder()).has_value());
        const int changed = files.expectWhole();
        EXPECT_LT(changed, static_cast<int>(files.paths.size()));
        EXPECT_EQ(readBytes(files.paths.back()), files.before.back());
        EXPECT_TRUE(harness.undo().failures.empty());
        files.expectAllOld();
    }
}

} // namespace
} // namespace qvext
