// Each file-system call that can fail once a change has begun, made to fail: what is left on
// the disk, and what the run says.
#include "content_hash.h"
#include "engine_support.h"
#include "recovery.h"
#include "sizes.h"

#include <csignal>
#include <gtest/gtest.h>
#include <set>
#include <unistd.h>

namespace qvext {
namespace {

using test::FailingCall;
using test::readBytes;
using test::RunHarness;
using test::TempDir;

using test::MiB;

std::string largeText(std::size_t mib = 3)
{
    std::string text;
    while (text.size() < mib * MiB)
        text += "a fish and a fish ";
    return text;
}

struct FaultCase {
    const char *name;
    FailingCall::Call call;
    int error;
    int after;        // calls that succeed first
    int times;        // failures in a row
    bool onlyTheFile; // only calls on the file itself (not on the journal) fail
    bool large;       // a file a new file replaces
    bool hardLinked;  // a large file written in place
    FileStep step;    // what the run says failed
    Cause cause;
    std::size_t largeMiB = 3;
};

void PrintTo(const FaultCase &c, std::ostream *out)
{
    *out << c.name;
}

class Fault : public ::testing::TestWithParam<FaultCase> {};

TEST_P(Fault, LeavesTheFileWholeAndSaysWhy)
{
    const FaultCase &c = GetParam();
    TempDir dir;
    const std::string text = c.large ? largeText(c.largeMiB) : "a fish and a fish\n";
    const std::string path = dir.write("file.txt", text);
    if (c.hardLinked)
        ::link(path.c_str(), dir.file("second.txt").c_str());
    RunHarness harness;
    RunOutcome outcome;
    {
        FailingCall fault(c.call, c.error, c.after, c.times, c.onlyTheFile ? path : std::string());
        // Shorter, so a file written in place is also cut to its new size.
        outcome = harness.run({path}, "fish", "cod");
        EXPECT_GT(fault.failures(), 0) << "the call never failed";
    }
    ASSERT_EQ(outcome.failures.size(), 1u);
    EXPECT_EQ(outcome.failures[0], (FileFailure{path, c.step, c.cause, c.error}));
    EXPECT_EQ(outcome.replacements, 0);
    EXPECT_EQ(outcome.filesChanged, 0);
    EXPECT_EQ(readBytes(path), text);
    EXPECT_TRUE(test::temporariesIn(dir.path()).empty());
}

INSTANTIATE_TEST_SUITE_P(
    Calls, Fault,
    ::testing::Values(
        // Small files: the old bytes go to the journal first, then the file is written over.
        FaultCase{"JournalWriteFails", FailingCall::Pwrite, ENOSPC, 1, 1, false, false, false,
                  FileStep::KeepUndo, Cause::System},
        // The first flush of the journal, which also takes its start to the disk.
        FaultCase{"JournalFlushFails", FailingCall::Fdatasync, EIO, 0, 1, false, false, false,
                  FileStep::KeepUndo, Cause::System},
        FaultCase{"WriteOverFails", FailingCall::Pwrite, EIO, 0, 1, true, false, false,
                  FileStep::Write, Cause::System},
        FaultCase{"TruncateFails", FailingCall::Ftruncate, EIO, 0, 1, true, false, false,
                  FileStep::Write, Cause::System},
        // Large files: a new file beside the old one, flushed with its file system, then
        // renamed over it.
        FaultCase{"NewFileWriteFails", FailingCall::Pwrite, EIO, 3, 1, false, true, false,
                  FileStep::Write, Cause::System},
        FaultCase{"NewFileFlushFails", FailingCall::Syncfs, EIO, 0, 1, false, true, false,
                  FileStep::Write, Cause::System},
        // Long enough to be written back as it goes: the final flush would not see a
        // write-back that failed before it.
        FaultCase{"NewFileWriteBackFails", FailingCall::SyncFileRange, EIO, 0, 1, false, true,
                  false, FileStep::Write, Cause::System, 40},
        FaultCase{"RenameFails", FailingCall::Renameat, EIO, 0, 1, false, true, false,
                  FileStep::Write, Cause::System},
        // Large files written in place window by window, once the journal holds the old ones:
        // a failure part way is undone at once from the journal.
        FaultCase{"InPlaceWindowFails", FailingCall::Pwrite, EIO, 1, 1, true, true, true,
                  FileStep::Write, Cause::System},
        FaultCase{"InPlaceTruncateFails", FailingCall::Ftruncate, EIO, 0, 1, true, true, true,
                  FileStep::Write, Cause::System}),
    [](const auto &tested) { return std::string(tested.param.name); });

// A large file that cannot have a new file take its place after all (its old self cannot be
// kept by a second name in the undo folder, as on a bind mount; the new file finds no room)
// is written in place instead; after a review, with the occurrences chosen counted again from
// the first.
TEST(FaultFallBack, ALargeFileIsWrittenInPlaceWhenANewFileCannotTakeItsPlace)
{
    const struct {
        const char *name;
        FailingCall::Call call;
        int error;
        int after;
    } cases[] = {
        {"no second name", FailingCall::Linkat, EXDEV, 0},
        {"no room for a new file", FailingCall::Pwrite, ENOSPC, 3},
    };
    for (const auto &c : cases) {
        for (const bool everyThird : {false, true}) {
            SCOPED_TRACE(everyThird ? "every third occurrence chosen" : "every occurrence");
            TempDir dir;
            const std::string text = largeText();
            const std::string path = dir.write("file.txt", text);
            const auto chosen = [everyThird](std::size_t i) { return !everyThird || i % 3 == 0; };
            const std::int64_t count = test::countOf(text, "fish");
            OccurrenceChoice choice(static_cast<std::uint64_t>(count), false);
            for (std::int64_t i = 0; i < count; ++i)
                choice.choose(static_cast<std::uint64_t>(i), chosen(static_cast<std::size_t>(i)));
            RunHarness harness;
            RunOutcome outcome;
            {
                FailingCall fault(c.call, c.error, c.after, 1);
                outcome = everyThird ? harness.runReviewed(
                                           {path}, "fish", "cod",
                                           {ReviewedChoice{static_cast<std::int64_t>(text.size()),
                                                           ContentHash::of(text), choice}})
                                     : harness.run({path}, "fish", "cod");
                EXPECT_EQ(fault.failures(), 1) << c.name;
            }
            EXPECT_TRUE(outcome.failures.empty()) << c.name;
            EXPECT_EQ(readBytes(path), test::referenceReplaceChosen(text, {"fish", "cod"}, chosen))
                << c.name;
            EXPECT_EQ(outcome.replacements, static_cast<std::int64_t>(choice.chosenCount()))
                << c.name;
            EXPECT_TRUE(test::temporariesIn(dir.path()).empty()) << c.name;
            EXPECT_TRUE(harness.undo().failures.empty()) << c.name;
            EXPECT_EQ(readBytes(path), text) << c.name;
        }
    }
}

// A write that fails part way, and whose old bytes cannot be put back at once either, is
// said to be incomplete; undo then puts it back from the journal.
TEST(FaultIncomplete, AFileThatCannotBePutBackAtOnceIsRestoredByUndo)
{
    TempDir dir;
    const std::string text = largeText();
    const std::string path = dir.write("file.txt", text);
    ::link(path.c_str(), dir.file("second.txt").c_str());
    RunHarness harness;
    RunOutcome outcome;
    {
        // The first window is written, then every write to the file fails.
        FailingCall fault(FailingCall::Pwrite, EIO, 1, 1 << 30, path);
        outcome = harness.run({path}, "fish", "f");
    }
    ASSERT_EQ(outcome.failures.size(), 1u);
    EXPECT_EQ(outcome.failures[0].cause, Cause::LeftIncomplete);
    EXPECT_NE(readBytes(path), text);
    const UndoOutcome undone = harness.undo();
    EXPECT_TRUE(undone.failures.empty());
    EXPECT_EQ(readBytes(path), text);
}

TEST(FaultFlush, AFileSystemThatCannotFlushIsReported)
{
    TempDir dir;
    const std::string path = dir.write("file.txt", "fish\n");
    RunHarness harness;
    FailingCall fault(FailingCall::Syncfs, EIO);
    const RunOutcome outcome = harness.run({path}, "fish", "cat");
    ASSERT_EQ(outcome.failures.size(), 1u);
    EXPECT_EQ(outcome.failures[0], (FileFailure{path, FileStep::Write, Cause::System, EIO}));
}

// A flush that fails is no success: undo names each file whose bytes it could not make sure
// of, and keeps the undo data, which a later undo uses to finish.
TEST(FaultFlush, AnUndoWhoseFlushFailsSaysSoAndKeepsTheUndoData)
{
    TempDir dir;
    const std::vector<std::string> texts = {"a fish\n", "fish" + std::string(2 * MiB, '.'),
                                            "fish" + std::string(2 * MiB, ',')};
    std::vector<std::string> paths;
    for (std::size_t i = 0; i < texts.size(); ++i)
        paths.push_back(dir.write(test::numberedName(i), texts[i]));
    ::link(paths[2].c_str(), dir.file("second").c_str()); // written in place
    RunHarness harness;
    ASSERT_TRUE(harness.run(paths, "fish", "cat").failures.empty());
    {
        FailingCall fault(FailingCall::FileFlush, EIO);
        const UndoOutcome undone = harness.undo();
        EXPECT_EQ(undone.restored, 0);
        ASSERT_EQ(undone.failures.size(), paths.size());
        for (const FileFailure &f : undone.failures)
            EXPECT_EQ(f, (FileFailure{f.path, FileStep::Restore, Cause::System, EIO}));
    }
    EXPECT_TRUE(canUndo(harness.undoFolder()));
    const UndoOutcome again = harness.undo();
    EXPECT_EQ(again.kind, UndoOutcome::Kind::Completed);
    EXPECT_TRUE(again.failures.empty());
    EXPECT_FALSE(canUndo(harness.undoFolder()));
    for (std::size_t i = 0; i < texts.size(); ++i)
        EXPECT_TRUE(readBytes(paths[i]) == texts[i]) << paths[i];
}

// Undo flushes once, after its last file: when that flush fails, every file it put back in
// place is named, those of its first batches as well as of its last, and none counts as back.
TEST(FaultFlush, AnUndoOfManyBatchesWhoseFlushFailsNamesEveryFile)
{
    TempDir dir;
    std::vector<std::string> paths;
    for (std::size_t i = 0; i < kMostUndoFiles + 5; ++i)
        paths.push_back(dir.write(test::numberedName(i), "a fish\n"));
    RunHarness harness;
    ASSERT_EQ(harness.run(paths, "fish", "cat").filesChanged,
              static_cast<std::int64_t>(paths.size()));
    {
        FailingCall fault(FailingCall::FileFlush, EIO);
        const UndoOutcome undone = harness.undo();
        EXPECT_EQ(undone.restored, 0);
        std::set<std::string> named;
        for (const FileFailure &f : undone.failures) {
            EXPECT_EQ(f, (FileFailure{f.path, FileStep::Restore, Cause::System, EIO}));
            named.insert(f.path);
        }
        EXPECT_EQ(named, std::set<std::string>(paths.begin(), paths.end()));
    }
    EXPECT_TRUE(canUndo(harness.undoFolder()));
    EXPECT_TRUE(harness.undo().failures.empty());
    for (const std::string &path : paths)
        EXPECT_EQ(readBytes(path), "a fish\n");
}

// A large file with a second name, so it is written in place, and a run killed part way
// through writing it: torn, for the next start to put back. Returns its old text.
std::string tornInPlace(TempDir &dir, RunHarness &harness, std::string &path)
{
    std::string text;
    while (text.size() < 9 * MiB)
        text += "one fish, two fish, ";
    path = dir.write("big.txt", text);
    EXPECT_EQ(::link(path.c_str(), dir.file("big-too.txt").c_str()), 0);
    const test::ChildResult child = test::inChild([&] {
        int seen = 0;
        test::StepHook hook([&](RunStep step, const std::string &) {
            if (step == RunStep::WindowWritten && ++seen == 2)
                std::raise(SIGKILL);
        });
        harness.run({path}, "fish", "salmon");
        return std::string("ran to the end");
    });
    EXPECT_EQ(child.signal, SIGKILL);
    return text;
}

// The start that puts back a file torn by a crash checks its flush too: failed, it says so
// and keeps the journal, so the start after checks the file again.
TEST(FaultFlush, ARecoveryWhoseFlushFailsSaysSoAndKeepsTheJournal)
{
    TempDir dir;
    RunHarness harness;
    std::string path;
    const std::string text = tornInPlace(dir, harness, path);
    ASSERT_FALSE(::testing::Test::HasFailure());
    {
        FailingCall fault(FailingCall::Fsync, EIO);
        const std::optional<RecoveryReport> report = recoverInterrupted(harness.undoFolder());
        ASSERT_TRUE(report.has_value());
        ASSERT_EQ(report->failures.size(), 1u);
        EXPECT_EQ(report->failures[0], (FileFailure{path, FileStep::Restore, Cause::System, EIO}));
    }
    const std::optional<RecoveryReport> again = recoverInterrupted(harness.undoFolder());
    ASSERT_TRUE(again.has_value()) << "the journal was let go";
    EXPECT_TRUE(again->failures.empty());
    EXPECT_TRUE(readBytes(path) == text);
}

// A file the start cannot put back (its write fails) keeps the journal as holding a change,
// so undo can still put it back once the disk takes writes again.
TEST(FaultFlush, AFileRecoveryCannotPutBackIsLeftToUndo)
{
    TempDir dir;
    RunHarness harness;
    std::string path;
    const std::string text = tornInPlace(dir, harness, path);
    ASSERT_FALSE(::testing::Test::HasFailure());
    {
        FailingCall fault(FailingCall::Pwrite, EIO, 0, 1 << 30, path);
        const std::optional<RecoveryReport> report = recoverInterrupted(harness.undoFolder());
        ASSERT_TRUE(report.has_value());
        ASSERT_EQ(report->failures.size(), 1u);
        EXPECT_EQ(report->failures[0], (FileFailure{path, FileStep::Restore, Cause::System, EIO}));
    }
    ASSERT_TRUE(canUndo(harness.undoFolder()));
    const UndoOutcome undone = harness.undo();
    EXPECT_TRUE(undone.failures.empty());
    EXPECT_TRUE(readBytes(path) == text);
}

// Without undo the journal holds the old bytes until the new ones are on the disk: when the
// flush fails it keeps them, and the next start checks each file against them.
TEST(FaultFlush, ARunWithoutUndoKeepsItsJournalWhenTheFlushFails)
{
    TempDir dir;
    const std::string path = dir.write("file.txt", "fish\n");
    RunHarness harness;
    {
        FailingCall fault(FailingCall::Syncfs, EIO);
        const RunOutcome outcome = harness.run({path}, "fish", "cat", false);
        ASSERT_EQ(outcome.failures.size(), 1u);
        EXPECT_EQ(outcome.failures[0], (FileFailure{path, FileStep::Write, Cause::System, EIO}));
    }
    const std::optional<RecoveryReport> report = recoverInterrupted(harness.undoFolder());
    ASSERT_TRUE(report.has_value()) << "the journal was cut";
    EXPECT_TRUE(report->failures.empty());
    EXPECT_EQ(report->keptNew, 1);
    EXPECT_EQ(readBytes(path), "cat\n");
}

} // namespace
} // namespace qvext
