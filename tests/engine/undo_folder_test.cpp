// The undo folder is the user's alone: one another user could write in, or plant, is refused
// before anything changes, it is made for the user alone, and undo never writes through a
// symbolic link that took a file's place after the run.
#include "engine_support.h"
#include "recovery.h"
#include "undo_store.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qvext {
namespace {

using test::readBytes;
using test::RunHarness;
using test::TempDir;

using test::MiB;

// Replaces "fish" by "cat" in paths with undo asked for and folder as the undo folder, so each
// case below turns only on how that folder is judged.
RunOutcome runIn(const std::string &folder, const std::vector<std::string> &paths)
{
    SilentObserver quiet;
    return runReplacement({paths, {"fish", "cat"}, folder, true, nullptr}, quiet);
}

TEST(UndoFolder, OneAnotherUserCouldUseIsRefusedAndNothingChanges)
{
    // Each case builds the undo folder in one bad shape and names the problem that both the run
    // and undo must report; make returns false when the shape could not be built.
    const struct {
        const char *name;
        std::function<bool(const std::string &folder, const std::string &elsewhere)> make;
        UndoFolderProblem problem;
    } cases[] = {
        {"a symbolic link",
         [](const std::string &folder, const std::string &elsewhere) {
             // The link points at a folder of the user's own with mode 0700, so only the link
             // itself is at fault, not what it leads to.
             return ::mkdir(elsewhere.c_str(), 0700) == 0 &&
                    ::symlink(elsewhere.c_str(), folder.c_str()) == 0;
         },
         UndoFolderProblem::SymbolicLink},
        {"another user's",
         [](const std::string &folder, const std::string &) {
             return ::mkdir(folder.c_str(), 0700) == 0 &&
                    ::chown(folder.c_str(), test::kNobody, test::kNoGroup) == 0;
         },
         UndoFolderProblem::NotOwned},
        {"writable by its group",
         [](const std::string &folder, const std::string &) {
             // Group write alone is enough to refuse; the next case adds the sticky bit to world
             // write and is still refused.
             return ::mkdir(folder.c_str(), 0700) == 0 && ::chmod(folder.c_str(), 0770) == 0;
         },
         UndoFolderProblem::OpenToOthers},
        {"writable by others",
         [](const std::string &folder, const std::string &) {
             return ::mkdir(folder.c_str(), 0700) == 0 && ::chmod(folder.c_str(), 01777) == 0;
         },
         UndoFolderProblem::OpenToOthers},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Fresh folders for each case, so no folder or file from the case before is there to be
        // judged.
        TempDir dir;
        TempDir state;
        const std::string folder = state.file("undo");
        if (!c.make(folder, state.file("elsewhere"))) {
            // A shape that could not be built is only passed over when not running as root; as
            // root every case must be built and tested.
            ASSERT_NE(::geteuid(), 0u) << "cannot make the folder";
            continue; // only root gives a folder to another user
        }
        const std::string f = dir.write("f.txt", "fish\n");
        const RunOutcome outcome = runIn(folder, {f});
        EXPECT_EQ(outcome.kind, RunOutcome::Kind::UndoUnavailable);
        EXPECT_EQ(outcome.undoProblem, c.problem);
        EXPECT_EQ(outcome.undoFolder, folder);
        EXPECT_EQ(readBytes(f), "fish\n");
        // Undo, recovery and canUndo must judge the folder as the run did and refuse it too, so no
        // entry point reaches the folder.
        const UndoOutcome undone = undoLastRun(folder);
        EXPECT_EQ(undone.kind, UndoOutcome::Kind::Unavailable);
        EXPECT_EQ(undone.undoProblem, c.problem);
        EXPECT_FALSE(recoverInterrupted(folder).has_value());
        EXPECT_FALSE(canUndo(folder));
    }
}

TEST(UndoFolder, WithoutAHomeNoFolderIsMadeAndTheRunSaysWhy)
{
    TempDir dir;
    const std::string f = dir.write("f.txt", "fish\n");
    // In a child process, so unsetting HOME and XDG_STATE_HOME and changing folder leave the test
    // process as it was; the child returns the text of each failed check, and an empty output
    // means both checks held.
    const test::ChildResult child = test::inChild([&] {
        ::unsetenv("XDG_STATE_HOME");
        ::unsetenv("HOME");
        // Working from dir, so a folder made relative to the current folder would show up in
        // dir.names() below.
        if (::chdir(dir.path().c_str()) != 0)
            return std::string("chdir failed");
        const std::string folder = defaultUndoFolder();
        const RunOutcome outcome = runIn(folder, {f});
        std::string wrong;
        if (outcome.kind != RunOutcome::Kind::UndoUnavailable ||
            outcome.undoProblem != UndoFolderProblem::NoHome)
            wrong += "the run went on in '" + folder + "'; ";
        if (undoLastRun(folder).undoProblem != UndoFolderProblem::NoHome)
            wrong += "undo did not say why; ";
        return wrong;
    });
    EXPECT_EQ(child.exitCode, 0);
    EXPECT_EQ(child.output, "");
    EXPECT_EQ(readBytes(f), "fish\n");
    // Only f.txt may be in dir.
    EXPECT_EQ(dir.names().size(), 1u) << "a folder was made in the current folder";
}

TEST(UndoFolder, IsMadeForTheUserAloneWhateverTheUmask)
{
    TempDir dir;
    TempDir state;
    const std::string f = dir.write("f.txt", "fish\n");
    const test::ChildResult child = test::inChild([&] {
        ::umask(0);
        ::setenv("XDG_STATE_HOME", state.file("a/b").c_str(), 1);
        const RunOutcome outcome = runIn(defaultUndoFolder(), {f});
        return outcome.failures.empty() && outcome.kind == RunOutcome::Kind::Completed
                   ? std::string()
                   : std::string("the run failed");
    });
    EXPECT_EQ(child.output, "");
    EXPECT_EQ(readBytes(f), "cat\n");
    for (const char *made : {"a", "a/b", "a/b/quillfen-vext"})
        EXPECT_EQ(test::modeOf(state.file(made)), 0700u) << made;
}

// Another user replaces a file the run changed, in a folder both may write in, by a link to
// a file of the user's that holds what the run wrote: undo must not write the old bytes there.
TEST(Undo, NeverWritesThroughASymbolicLinkThatTookAFilesPlace)
{
    const struct {
        const char *name;
        std::string text;
        bool secondName; // a large file with a second name is written in place too
    } cases[] = {
        {"small", "one fish\n", false},
        {"large", "one fish\n" + std::string(2 * MiB, '.'), true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        TempDir shared;
        TempDir mine;
        const std::string path = shared.write("notes.txt", c.text);
        if (c.secondName) {
            // The second name makes the large file written in place too, so both ways of writing
            // meet the planted link.
            ASSERT_EQ(::link(path.c_str(), shared.file("second").c_str()), 0);
        }
        RunHarness harness;
        ASSERT_TRUE(harness.run({path}, "fish", "cat").failures.empty());
        const std::string written = readBytes(path);
        // The user's file holds exactly what the run wrote, so comparing bytes alone would not
        // tell it from the run's file; only the link gives it away.
        const std::string victim = mine.write("notes.txt", written);
        ASSERT_EQ(::unlink(path.c_str()), 0);
        ASSERT_EQ(::symlink(victim.c_str(), path.c_str()), 0);
        // Undo must refuse that one file with ChangedSinceRun and put nothing back, leaving victim
        // as it was.
        const UndoOutcome undone = harness.undo();
        EXPECT_TRUE(readBytes(victim) == written) << "undo wrote through the link";
        ASSERT_EQ(undone.failures.size(), 1u);
        EXPECT_EQ(undone.failures[0].cause, Cause::ChangedSinceRun);
        EXPECT_EQ(undone.restored, 0);
    }
}

} // namespace
} // namespace qvext
