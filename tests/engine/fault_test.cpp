// Each file-system call that can fail once a change has begun, made to fail: what is left on
// the disk, and what the run says.
#include "content_hash.h"
#include "engine_support.h"

#include <gtest/gtest.h>

namespace qvext {
namespace {

using test::FailingCall;
using test::readBytes;
using test::RunHarness;
using test::TempDir;

constexpr std::size_t MiB = 1 << 20;

std::string largeText()
{
    std::string text;
    while (text.size() < 3 * MiB)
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
    const std::string text = c.large ? largeText() : "a fish and a fish\n";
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
        FaultCase{"JournalFlushFails", FailingCall::Fdatasync, EIO, 1, 1, false, false, false,
                  FileStep::KeepUndo, Cause::System},
        FaultCase{"WriteOverFails", FailingCall::Pwrite, EIO, 0, 1, true, false, false,
                  FileStep::Write, Cause::System},
        FaultCase{"TruncateFails", FailingCall::Ftruncate, EIO, 0, 1, true, false, false,
                  FileStep::Write, Cause::System},
        // Large files: a new file beside the old one, flushed, then renamed over it.
        FaultCase{"NewFileWriteFails", FailingCall::Pwrite, EIO, 3, 1, false, true, false,
                  FileStep::Write, Cause::System},
        FaultCase{"NewFileFlushFails", FailingCall::Fdatasync, EIO, 2, 1, false, true, false,
                  FileStep::Write, Cause::System},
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

} // namespace
} // namespace qvext
