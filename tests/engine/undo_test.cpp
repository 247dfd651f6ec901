#include "descriptor.h"
#include "engine_support.h"

#include <algorithm>
#include <chrono>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qvext {
namespace {

using test::readBytes;
using test::RunHarness;
using test::TempDir;

using test::MiB;

ino_t inodeOf(const std::string &path)
{
    struct stat info {};
    ::stat(path.c_str(), &info);
    return info.st_ino;
}

// Files of each kind a run treats its own way: small (written in place), large (a new file
// takes its place), large with a second name (written in place), behind a symbolic link.
struct Sample {
    TempDir dir;
    std::vector<std::string> paths;
    std::vector<std::string> before;

    Sample()
    {
        add("small.txt", "one fish\n");
        add("empty-after.txt", "fish");
        add("large.txt", std::string(2 * MiB, '.') + "fish" + std::string(100, '.'));
        add("linked.txt", "fish" + std::string(3 * MiB, ','));
        ::link(paths.back().c_str(), dir.file("linked-too.txt").c_str());
        add("target.txt", "fish, fish\n");
        ::symlink("target.txt", dir.file("link.txt").c_str());
        paths.push_back(dir.file("link.txt"));
        before.push_back(before.back());
    }
    void add(const std::string &name, const std::string &text)
    {
        paths.push_back(dir.write(name, text));
        before.push_back(text);
    }
    void expectAsBefore() const
    {
        for (std::size_t i = 0; i < paths.size(); ++i)
            EXPECT_EQ(readBytes(paths[i]), before[i]) << paths[i];
    }
};

TEST(Undo, PutsEveryChangedFileBackAndKeepsWhatItIs)
{
    Sample sample;
    std::vector<ino_t> inodes;
    for (const std::string &path : sample.paths)
        inodes.push_back(inodeOf(path));
    ::chmod(sample.paths[0].c_str(), 0604);
    RunHarness harness;
    const RunOutcome outcome = harness.run(sample.paths, "fish", "");
    EXPECT_TRUE(outcome.undoKept);
    EXPECT_TRUE(canUndo(harness.undoFolder()));
    EXPECT_EQ(readBytes(sample.paths[1]), "");
    const UndoOutcome undone = harness.undo();
    EXPECT_EQ(undone.kind, UndoOutcome::Kind::Completed);
    EXPECT_TRUE(undone.failures.empty());
    EXPECT_EQ(undone.restored, 5); // the link and its target are one file
    sample.expectAsBefore();
    // The same files, not copies: inodes (also of the large file's old self), links, mode.
    for (std::size_t i = 0; i < sample.paths.size(); ++i)
        EXPECT_EQ(inodeOf(sample.paths[i]), inodes[i]) << sample.paths[i];
    EXPECT_EQ(readBytes(sample.dir.file("linked-too.txt")), sample.before[3]);
    EXPECT_EQ(test::modeOf(sample.paths[0]), 0604u);
    struct stat link {};
    ::lstat(sample.dir.file("link.txt").c_str(), &link);
    EXPECT_TRUE(S_ISLNK(link.st_mode));
    // Done once: the undo data is gone.
    EXPECT_FALSE(canUndo(harness.undoFolder()));
    EXPECT_EQ(harness.undo().kind, UndoOutcome::Kind::NothingToUndo);
}

TEST(Undo, LeavesAFileChangedSinceTheRunAndPutsBackTheOthers)
{
    for (const std::size_t size : {std::size_t{10}, 2 * MiB}) {
        TempDir dir;
        const std::string edited = dir.write("edited.txt", "fish" + std::string(size, '-'));
        const std::string kept = dir.write("kept.txt", "fish\n");
        RunHarness harness;
        harness.run({edited, kept}, "fish", "cat");
        // Same size and at once, so neither the size nor a coarse clock gives it away.
        const std::string theirs = "CAT" + std::string(size, '-');
        test::writeBytes(edited, theirs);
        const UndoOutcome undone = harness.undo();
        EXPECT_EQ(readBytes(edited), theirs);
        EXPECT_EQ(readBytes(kept), "fish\n");
        ASSERT_EQ(undone.failures.size(), 1u);
        EXPECT_EQ(undone.failures[0],
                  (FileFailure{edited, FileStep::Restore, Cause::ChangedSinceRun, 0}));
        EXPECT_EQ(undone.restored, 1);
        // Kept, so it can be tried again once the file is put right.
        EXPECT_TRUE(canUndo(harness.undoFolder()));
        test::writeBytes(edited, "cat" + std::string(size, '-'));
        if (size > MiB) // a new file took its place: only that very file is taken back
            continue;
        const UndoOutcome again = harness.undo();
        EXPECT_TRUE(again.failures.empty());
        EXPECT_EQ(again.restored, 1); // the file put right; the other was back already
        EXPECT_EQ(readBytes(edited), "fish" + std::string(size, '-'));
    }
}

// Something another program does to a file between two of undo's steps, and what the file
// then holds, from what the run made of it.
struct OtherProgramAct {
    const char *name;
    std::function<void(const std::string &path)> act;
    std::function<std::string(const std::string &made)> leaves;
    bool replaces = false; // the run's file keeps what it made, under its second name
};

OtherProgramAct newFileInItsPlace()
{
    return {"a new file put in its place",
            [](const std::string &path) {
                test::writeBytes(path + ".new", "theirs\n");
                ASSERT_EQ(::rename((path + ".new").c_str(), path.c_str()), 0);
            },
            [](const std::string &) { return std::string("theirs\n"); }, true};
}

// Its first byte rewritten, its time moved on as a coarse clock might leave it.
OtherProgramAct rewrittenAtTheSameSize()
{
    return {"rewritten at the same size",
            [](const std::string &path) {
                const int fd = ::open(path.c_str(), O_WRONLY);
                ASSERT_EQ(::pwrite(fd, "K", 1, 0), 1);
                const timespec later[2] = {{0, UTIME_OMIT}, {std::time(nullptr) + 5, 0}};
                ::futimens(fd, later);
                ::close(fd);
            },
            [](const std::string &made) { return "K" + made.substr(1); }};
}

// A new file put in its place, an append, a cut to nothing, a rewrite at the same size.
std::vector<OtherProgramAct> changesOfAFile()
{
    return {newFileInItsPlace(),
            {"appended",
             [](const std::string &path) {
                 std::ofstream(path, std::ios::binary | std::ios::app) << "theirs\n";
             },
             [](const std::string &made) { return made + "theirs\n"; }},
            {"cut to nothing",
             [](const std::string &path) { ASSERT_EQ(::truncate(path.c_str(), 0), 0); },
             [](const std::string &) { return std::string(); }},
            rewrittenAtTheSameSize()};
}

// Another program acts on a file after undo judged it and before its batch is written: it
// puts a new file in its place, appends, cuts or rewrites it at the same size. Undo leaves
// that file as the other program left it, says why, and puts back the rest.
TEST(Undo, AFileChangedByAnotherProgramAfterUndoJudgedItIsLeftAsItIs)
{
    for (const OtherProgramAct &a : changesOfAFile()) {
        for (const std::size_t size : {std::size_t{10}, 3 * MiB}) {
            SCOPED_TRACE(std::string(a.name) + ", " + std::to_string(size) + " bytes");
            TempDir dir;
            const std::string text = "fish" + std::string(size, '-');
            const std::string made = "cat" + std::string(size, '-');
            std::vector<std::string> paths;
            for (const char *name : {"s1.txt", "s2.txt", "s3.txt"}) {
                paths.push_back(dir.write(name, text));
                // The run's file under a second name (a large one is then written in place too).
                ::link(paths.back().c_str(), (paths.back() + ".old").c_str());
            }
            RunHarness harness;
            ASSERT_EQ(harness.run(paths, "fish", "cat").filesChanged, 3);
            // The undo's start is the journal's first write, the batch's files its second.
            const test::BeforeFirstWrite meanwhile(
                harness.undoFolder() + "/last-run/journal",
                [&] {
                    a.act(paths[0]);
                    a.act(paths[2]);
                },
                1);
            const UndoOutcome undone = harness.undo();
            ASSERT_TRUE(meanwhile.acted());
            EXPECT_EQ(undone.restored, 1);
            ASSERT_EQ(undone.failures.size(), 2u);
            EXPECT_EQ(undone.failures[0],
                      (FileFailure{paths[2], FileStep::Restore, Cause::ChangedSinceRun, 0}));
            EXPECT_EQ(undone.failures[1],
                      (FileFailure{paths[0], FileStep::Restore, Cause::ChangedSinceRun, 0}));
            EXPECT_TRUE(readBytes(paths[0]) == a.leaves(made));
            EXPECT_TRUE(readBytes(paths[1]) == text);
            EXPECT_TRUE(readBytes(paths[2]) == a.leaves(made));
            EXPECT_TRUE(readBytes(paths[0] + ".old") == (a.replaces ? made : a.leaves(made)));
            EXPECT_TRUE(canUndo(harness.undoFolder()));
        }
    }
}

// While it lives, action runs once, just after the first read of the file at path (found by
// its inode): another program acting while undo reads the file to judge it.
class AfterFirstRead {
public:
    AfterFirstRead(const std::string &path, std::function<void(const std::string &)> action)
    {
        s_path = path;
        s_inode = inodeOf(path);
        s_action = std::move(action);
        s_acted = false;
        sys::calls().pread = [](int fd, void *into, size_t size, off_t at) -> ssize_t {
            const ssize_t n = sys::realCalls().pread(fd, into, size, at);
            struct stat of {};
            if (!s_acted && ::fstat(fd, &of) == 0 && of.st_ino == s_inode) {
                s_acted = true;
                s_action(s_path);
            }
            return n;
        };
    }
    ~AfterFirstRead() { sys::calls().pread = sys::realCalls().pread; }
    AfterFirstRead(const AfterFirstRead &) = delete;
    AfterFirstRead &operator=(const AfterFirstRead &) = delete;
    bool acted() const { return s_acted; }

private:
    static inline std::string s_path;
    static inline ino_t s_inode = 0;
    static inline std::function<void(const std::string &)> s_action;
    static inline bool s_acted = false;
};

// Another program acts on a file written in place while undo reads it to judge it (a large
// file's read takes a while): undo leaves it as the other program left it and says why, its
// old bytes neither written over the change nor mixed with it.
TEST(Undo, AFileChangedByAnotherProgramWhileUndoJudgesItIsLeftAsItIs)
{
    for (const OtherProgramAct &a : changesOfAFile()) {
        for (const std::size_t size : {std::size_t{10}, 3 * MiB}) {
            SCOPED_TRACE(std::string(a.name) + ", " + std::to_string(size) + " bytes");
            TempDir dir;
            const std::string text = "fish" + std::string(size, '-');
            const std::string made = "cat" + std::string(size, '-');
            const std::string path = dir.write("f.txt", text);
            ::link(path.c_str(), (path + ".old").c_str()); // written in place, whatever its size
            RunHarness harness;
            ASSERT_EQ(harness.run({path}, "fish", "cat").filesChanged, 1);
            UndoOutcome undone;
            {
                const AfterFirstRead meanwhile(path, a.act);
                undone = harness.undo();
                ASSERT_TRUE(meanwhile.acted());
            }
            EXPECT_EQ(undone.restored, 0);
            EXPECT_EQ(undone.failures, (std::vector<FileFailure>{
                                           {path, FileStep::Restore, Cause::ChangedSinceRun, 0}}));
            EXPECT_TRUE(readBytes(path) == a.leaves(made));
            EXPECT_TRUE(readBytes(path + ".old") == (a.replaces ? made : a.leaves(made)));
            EXPECT_TRUE(canUndo(harness.undoFolder()));
        }
    }
}

// The same for large files that new files replaced, which undo judges before it notes its
// batch and puts back by a rename after the batch's flush: another program's new file,
// change in place, or symbolic link (to a file of its own, which must stay as it is) in that
// time is left as it is and reported, the run's file kept.
TEST(Undo, AFileANewFileReplacedChangedByAnotherProgramBeforeItsBatchIsWrittenIsLeftAsItIs)
{
    const OtherProgramAct acts[] = {
        newFileInItsPlace(),
        rewrittenAtTheSameSize(),
        {"a symbolic link to a file of its own put in its place",
         [](const std::string &path) {
             test::writeBytes(path + ".theirs", "theirs\n");
             ASSERT_EQ(::rename(path.c_str(), (path + ".moved").c_str()), 0);
             ASSERT_EQ(::symlink((path + ".theirs").c_str(), path.c_str()), 0);
         },
         [](const std::string &) { return std::string("theirs\n"); }},
    };
    for (const OtherProgramAct &a : acts) {
        SCOPED_TRACE(a.name);
        TempDir dir;
        const std::string text = "fish" + std::string(2 * MiB, '-');
        const std::string made = "cat" + std::string(2 * MiB, '-');
        std::vector<std::string> paths;
        for (const char *name : {"l1.txt", "l2.txt", "l3.txt"})
            paths.push_back(dir.write(name, text));
        RunHarness harness;
        ASSERT_EQ(harness.run(paths, "fish", "cat").filesChanged, 3);
        // The undo's start is the journal's first write, the batch's files its second.
        const test::BeforeFirstWrite meanwhile(
            harness.undoFolder() + "/last-run/journal",
            [&] {
                a.act(paths[0]);
                a.act(paths[2]);
            },
            1);
        const UndoOutcome undone = harness.undo();
        ASSERT_TRUE(meanwhile.acted());
        EXPECT_EQ(undone.restored, 1);
        ASSERT_EQ(undone.failures.size(), 2u);
        EXPECT_EQ(undone.failures[0],
                  (FileFailure{paths[2], FileStep::Restore, Cause::ChangedSinceRun, 0}));
        EXPECT_EQ(undone.failures[1],
                  (FileFailure{paths[0], FileStep::Restore, Cause::ChangedSinceRun, 0}));
        EXPECT_TRUE(readBytes(paths[0]) == a.leaves(made));
        EXPECT_TRUE(readBytes(paths[1]) == text);
        EXPECT_TRUE(readBytes(paths[2]) == a.leaves(made));
        EXPECT_TRUE(canUndo(harness.undoFolder()));
    }
}

// Changed before its first occurrence, which the run never writes: still a change.
TEST(Undo, LeavesAFileChangedBeforeWhereTheRunChangedIt)
{
    for (const std::size_t size : {std::size_t{100}, 3 * MiB}) {
        TempDir dir;
        std::string text = std::string(size, '-') + "fish";
        const std::string path = dir.write("f.txt", text);
        ::link(path.c_str(), dir.file("second").c_str()); // in place, whatever its size
        RunHarness harness;
        harness.run({path}, "fish", "cats");
        std::string theirs = readBytes(path);
        theirs[0] = '+';
        test::writeBytes(path, theirs);
        const UndoOutcome undone = harness.undo();
        ASSERT_EQ(undone.failures.size(), 1u) << size;
        EXPECT_EQ(undone.failures[0].cause, Cause::ChangedSinceRun) << size;
        EXPECT_EQ(readBytes(path), theirs) << size;
    }
}

// One file under several names in one run, each name listed in its own way.
TEST(Undo, AFileListedUnderSeveralNamesIsPutBackToItsFirstState)
{
    struct Case {
        std::string text;
        std::string find;
        std::string replace;
    };
    // Small and large files, and files that cross the in-place size between listings: written
    // in place first and replaced by a new file later, and the other way round.
    const Case cases[] = {
        {std::string(10, '.') + "fish", "fish", "fishy"},
        {std::string(2 * MiB, '.') + "fish", "fish", "fishy"},
        {std::string(MiB + 100, 'a'), "aa", "a"},
        {std::string(MiB - 100, 'a'), "a", "aa"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.text.size()) + " bytes, " + c.find + " -> " + c.replace);
        TempDir dir;
        const std::string path = dir.write("f.txt", c.text);
        std::string expected = c.text;
        for (int i = 0; i < 3; ++i)
            expected = test::referenceReplace(expected, {c.find, c.replace});
        RunHarness harness;
        harness.run({path, dir.path() + "/./f.txt", dir.path() + "//f.txt"}, c.find, c.replace);
        EXPECT_TRUE(readBytes(path) == expected);
        const UndoOutcome undone = harness.undo();
        for (const FileFailure &f : undone.failures)
            ADD_FAILURE() << f.path << " cause " << static_cast<int>(f.cause);
        EXPECT_TRUE(readBytes(path) == c.text);
        EXPECT_FALSE(canUndo(harness.undoFolder()));
    }
}

// Undo data damaged after the run: undo says so, puts back what it still can, and keeps the
// data for a closer look instead of claiming success.
TEST(Undo, DamagedUndoDataIsReportedAndKept)
{
    const struct {
        const char *name;
        std::function<void(const std::string &folder)> damage;
        bool stillRestoresTheLargeFile;
    } cases[] = {
        {"a byte flipped in the middle of the journal",
         [](const std::string &folder) {
             const std::string journal = folder + "/last-run/journal";
             std::string bytes = readBytes(journal);
             bytes[bytes.size() / 3] ^= 0x40;
             test::writeBytes(journal, bytes);
         },
         false},
        {"the journal cut to half",
         [](const std::string &folder) {
             const std::string journal = folder + "/last-run/journal";
             ::truncate(journal.c_str(), static_cast<off_t>(readBytes(journal).size() / 2));
         },
         false},
        {"the kept old file gone",
         [](const std::string &folder) { ::unlink((folder + "/last-run/stash/3").c_str()); },
         false},
        {"the kept old file written to",
         [](const std::string &folder) {
             const std::string kept = folder + "/last-run/stash/3";
             std::string bytes = readBytes(kept);
             bytes[bytes.size() / 2] ^= 0x40;
             test::writeBytes(kept, bytes);
         },
         false},
    };
    for (const auto &c : cases) {
        TempDir dir;
        const std::string a = dir.write("a.txt", "fish a\n");
        const std::string b = dir.write("b.txt", std::string(100000, 'b') + "fish");
        const std::string large = dir.write("large.txt", std::string(2 * MiB, 'l') + "fish");
        RunHarness harness;
        harness.run({a, b, large}, "fish", "cat");
        c.damage(harness.undoFolder());
        const UndoOutcome undone = harness.undo();
        const bool reported =
            std::any_of(undone.failures.begin(), undone.failures.end(),
                        [](const FileFailure &f) { return f.cause == Cause::UndoDataDamaged; });
        EXPECT_TRUE(reported) << c.name;
        // The user's files are as the run left them: damage is not a change of theirs.
        EXPECT_TRUE(
            std::none_of(undone.failures.begin(), undone.failures.end(),
                         [](const FileFailure &f) { return f.cause == Cause::ChangedSinceRun; }))
            << c.name;
        struct stat kept {};
        EXPECT_EQ(::stat((harness.undoFolder() + "/last-run").c_str(), &kept), 0) << c.name;
        EXPECT_EQ(readBytes(large) == std::string(2 * MiB, 'l') + "fish",
                  c.stillRestoresTheLargeFile)
            << c.name;
    }
}

TEST(Undo, DataSurvivesTheProgramAndIsReplacedByTheNextRun)
{
    TempDir dir;
    const std::string a = dir.write("a.txt", "fish a\n");
    const std::string b = dir.write("b.txt", "fish b\n");
    RunHarness harness;
    // Each run in a process of its own, as after closing and starting the program again.
    EXPECT_EQ(test::inChild([&] {
                  harness.run({a}, "fish", "cat");
                  return std::string("ran");
              }).output,
              "ran");
    EXPECT_EQ(test::inChild([&] {
                  harness.run({b}, "fish", "cat");
                  return std::string("ran");
              }).output,
              "ran");
    const UndoOutcome undone = harness.undo();
    EXPECT_EQ(undone.restored, 1);
    EXPECT_EQ(readBytes(a), "cat a\n");
    EXPECT_EQ(readBytes(b), "fish b\n");
}

// What the undo folder holds besides its lock, sorted.
std::vector<std::string> undoFolderEntries(const std::string &folder)
{
    std::vector<std::string> names;
    for (const auto &entry : std::filesystem::directory_iterator(folder)) {
        if (entry.path().filename() != "lock")
            names.push_back(entry.path().filename());
    }
    std::sort(names.begin(), names.end());
    return names;
}

// A run may start as soon as the run before ends, and once it changes a file the run before's
// data goes, whatever it holds: a little (removed at once) or old files of some size (removed
// by a process of its own, which takes a moment).
TEST(Undo, TheNextRunStartsAtOnceAndLetsTheRunBeforesDataGo)
{
    struct Case {
        const char *name;
        std::vector<std::size_t> sizes; // of the files the run before changes
        bool keepUndo;
    };
    const Case cases[] = {
        {"small files", {10, 20}, true},
        {"without undo", {10, 3 * MiB}, false},
        {"a large file", {3 * MiB}, true},
        {"small files of much old data", {900 * 1024, 900 * 1024}, true},
    };
    for (const Case &c : cases) {
        TempDir dir;
        std::vector<std::string> before;
        for (std::size_t i = 0; i < c.sizes.size(); ++i)
            before.push_back(
                dir.write(test::numberedName(i), std::string(c.sizes[i], 'x') + "fish"));
        const std::string next = dir.write("next.txt", "fish");
        RunHarness harness;
        ASSERT_EQ(harness.run(before, "fish", "cat", c.keepUndo).filesChanged,
                  static_cast<std::int64_t>(before.size()))
            << c.name;
        // At once, in the same process, as the window runs: what a run without undo left to
        // free in the background holds nothing of this process's, its lock above all.
        const RunOutcome second = harness.run({next}, "fish", "cat");
        ASSERT_EQ(second.kind, RunOutcome::Kind::Completed) << c.name;
        ASSERT_EQ(second.filesChanged, 1) << c.name;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (undoFolderEntries(harness.undoFolder()).size() > 1 &&
               std::chrono::steady_clock::now() < deadline)
            ::usleep(10000);
        EXPECT_EQ(undoFolderEntries(harness.undoFolder()), std::vector<std::string>{"last-run"})
            << c.name;
        EXPECT_EQ(harness.undo().restored, 1) << c.name;
        EXPECT_EQ(readBytes(next), "fish") << c.name;
        EXPECT_EQ(readBytes(before[0]), std::string(c.sizes[0], 'x') + "cat") << c.name;
    }
}

TEST(Undo, NothingToUndoAfterARunThatChangedNothingOrKeptNoUndo)
{
    TempDir dir;
    const std::string f = dir.write("f.txt", "fish\n");
    RunHarness harness;
    harness.run({f}, "bird", "cat");
    EXPECT_FALSE(canUndo(harness.undoFolder()));
    EXPECT_EQ(harness.undo().kind, UndoOutcome::Kind::NothingToUndo);
    const RunOutcome withoutUndo = harness.run({f}, "fish", "cat", false);
    EXPECT_FALSE(withoutUndo.undoKept);
    EXPECT_EQ(readBytes(f), "cat\n");
    EXPECT_EQ(harness.undo().kind, UndoOutcome::Kind::NothingToUndo);
    EXPECT_EQ(readBytes(f), "cat\n");
}

// Replace pressed again by mistake finds nothing left to change; the run before stays
// undoable.
TEST(Undo, ARunThatChangesNothingKeepsTheRunBeforeUndoable)
{
    TempDir dir;
    const std::string f = dir.write("f.txt", "fish\n");
    RunHarness harness;
    // With no run before, it keeps no undo data of its own either: its journal held nothing
    // to undo, and its old bytes would count against the next run's room.
    EXPECT_EQ(harness.run({f}, "whale", "cat").filesChanged, 0);
    EXPECT_NE(::access((harness.undoFolder() + "/last-run").c_str(), F_OK), 0);
    EXPECT_EQ(harness.run({f}, "fish", "cat").filesChanged, 1);
    const RunOutcome again = harness.run({f}, "fish", "cat");
    EXPECT_EQ(again.filesChanged, 0);
    EXPECT_FALSE(again.undoKept);
    EXPECT_TRUE(canUndo(harness.undoFolder()));
    const UndoOutcome undone = harness.undo();
    EXPECT_EQ(undone.kind, UndoOutcome::Kind::Completed);
    EXPECT_EQ(undone.restored, 1);
    EXPECT_EQ(readBytes(f), "fish\n");
}

// What undo would take back is said before it is done, and only that run is undone: one
// that changed nothing leaves the run before as the one described.
TEST(Undo, DescribesTheRunItWouldTakeBackAndTakesBackOnlyThatOne)
{
    const auto now = [] {
        return std::chrono::duration_cast<std::chrono::nanoseconds>(
                   std::chrono::system_clock::now().time_since_epoch())
            .count();
    };
    TempDir dir;
    const std::string a = dir.write("a.txt", "one fish\n");
    const std::string b = dir.write("b.txt", "two fish\n");
    const std::string none = dir.write("none.txt", "no such thing\n");
    RunHarness harness;
    EXPECT_FALSE(describeLastRun(harness.undoFolder()).has_value());

    const std::int64_t before = now();
    harness.run({a, b, none, a}, "fish", "");
    const std::int64_t after = now();
    const std::optional<RunDescription> first = describeLastRun(harness.undoFolder());
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(first->texts.find, "fish");
    EXPECT_EQ(first->texts.replace, "");
    EXPECT_EQ(first->filesChanged, 2); // a, listed twice, is one file
    ASSERT_TRUE(first->startedAt.has_value());
    EXPECT_LE(before, *first->startedAt);
    EXPECT_LE(*first->startedAt, after);

    harness.run({a, b}, "whale", "shark"); // changes nothing
    const std::optional<RunDescription> still = describeLastRun(harness.undoFolder());
    ASSERT_TRUE(still.has_value());
    EXPECT_TRUE(sameRun(*still, *first));

    test::writeBytes(none, "a fish after all\n");
    harness.run({none}, "fish", "cat");
    const std::optional<RunDescription> last = describeLastRun(harness.undoFolder());
    ASSERT_TRUE(last.has_value());
    EXPECT_FALSE(sameRun(*last, *first));
    EXPECT_EQ(last->filesChanged, 1);
    // The run the user was asked about is gone: nothing is taken back.
    EXPECT_EQ(undoLastRun(harness.undoFolder(), first).kind, UndoOutcome::Kind::Superseded);
    EXPECT_EQ(readBytes(none), "a cat after all\n");
    const UndoOutcome undone = undoLastRun(harness.undoFolder(), last);
    EXPECT_EQ(undone.kind, UndoOutcome::Kind::Completed);
    EXPECT_EQ(undone.restored, 1);
    EXPECT_EQ(readBytes(none), "a fish after all\n");
    EXPECT_FALSE(describeLastRun(harness.undoFolder()).has_value());
    EXPECT_EQ(undoLastRun(harness.undoFolder(), last).kind, UndoOutcome::Kind::Superseded);
}

TEST(Undo, OnlyOneRunAtATimeUsesTheUndoData)
{
    TempDir dir;
    const std::string f = dir.write("f.txt", "fish\n");
    RunHarness harness;
    harness.run({f}, "fish", "cat");
    const Descriptor lock(::open((harness.undoFolder() + "/lock").c_str(), O_RDWR));
    ASSERT_TRUE(lock.valid());
    ASSERT_EQ(::flock(lock.get(), LOCK_EX | LOCK_NB), 0);
    // Another process holds it: a run and an undo refuse and change nothing.
    const auto busy = test::inChild([&] {
        RunHarness &h = harness;
        const RunOutcome run = h.run({f}, "cat", "dog");
        const UndoOutcome undo = h.undo();
        return std::to_string(run.kind == RunOutcome::Kind::UndoBusy) +
               std::to_string(undo.kind == UndoOutcome::Kind::Busy);
    });
    EXPECT_EQ(busy.output, "11");
    EXPECT_EQ(readBytes(f), "cat\n");
    ::flock(lock.get(), LOCK_UN);
    EXPECT_TRUE(harness.undo().failures.empty());
    EXPECT_EQ(readBytes(f), "fish\n");
}

TEST(Undo, ARunWhoseUndoDataWouldNotFitChangesNothingUnlessToldToGoOnWithout)
{
    // A small file's old bytes go to the journal; a large one's old blocks stay under a second
    // name on the same disk while its new self takes as much room again.
    const struct {
        std::size_t size;
        std::uint64_t free;
    } cases[] = {{500000, 102400}, {8 * MiB, 5 * MiB}};
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.size) + " bytes, " + std::to_string(c.free) + " free");
        TempDir dir;
        const std::string f = dir.write("f.txt", "fish" + std::string(c.size, ' '));
        const std::string before = readBytes(f);
        RunHarness harness;
        {
            test::FakeFreeSpace full(c.free);
            const RunOutcome refused = harness.run({f}, "fish", "cat");
            EXPECT_EQ(refused.kind, RunOutcome::Kind::NoUndoRoom);
            EXPECT_GE(refused.undoBytesNeeded, c.size);
            EXPECT_EQ(refused.undoBytesFree, c.free);
            EXPECT_TRUE(readBytes(f) == before);
            const RunOutcome without = harness.run({f}, "fish", "cat", false);
            EXPECT_EQ(without.kind, RunOutcome::Kind::Completed);
            EXPECT_FALSE(without.undoKept);
        }
        EXPECT_TRUE(readBytes(f) == "cat" + std::string(c.size, ' '));
        EXPECT_FALSE(canUndo(harness.undoFolder()));
    }
}

// The room a run's undo data needs counts each file once, however many names the list gives
// it: a file listed under two names fits where two files of its size would not.
TEST(Undo, AFileListedUnderTwoNamesNeedsRoomForItsUndoDataOnce)
{
    const std::size_t size = 600000;
    struct Case {
        const char *name;
        bool secondIsALink;
        RunOutcome::Kind kind;
    };
    const Case cases[] = {{"a second name of the file", true, RunOutcome::Kind::Completed},
                          {"a copy of the file", false, RunOutcome::Kind::NoUndoRoom}};
    for (const Case &c : cases) {
        TempDir dir;
        const std::string first = dir.write("first.txt", "fish" + std::string(size, ' '));
        const std::string second = dir.file("second.txt");
        if (c.secondIsALink)
            ASSERT_EQ(::link(first.c_str(), second.c_str()), 0);
        else
            dir.write("second.txt", "fish" + std::string(size, ' '));
        RunHarness harness;
        std::uint64_t one = 0; // what the first file alone needs
        {
            test::FakeFreeSpace none(0);
            one = harness.run({first}, "fish", "cat").undoBytesNeeded;
        }
        ASSERT_GT(one, size) << c.name;
        test::FakeFreeSpace free(one + size / 2);
        const RunOutcome outcome = harness.run({first, second}, "fish", "cat");
        EXPECT_EQ(outcome.kind, c.kind) << c.name;
        EXPECT_EQ(test::readBytes(first).substr(0, 4),
                  c.kind == RunOutcome::Kind::Completed ? "cat " : "fish")
            << c.name;
    }
}

TEST(Undo, AFolderThatCannotHoldTheUndoDataIsReportedBeforeAnythingChanges)
{
    TempDir dir;
    const std::string f = dir.write("f.txt", "fish\n");
    const std::string notAFolder = dir.write("plain-file", "");
    SilentObserver quiet;
    const RunOutcome outcome =
        runReplacement({{f}, {"fish", "cat"}, notAFolder + "/undo", true, nullptr}, quiet);
    EXPECT_EQ(outcome.kind, RunOutcome::Kind::UndoUnavailable);
    EXPECT_EQ(outcome.undoFolder, notAFolder + "/undo");
    EXPECT_NE(outcome.undoError, 0);
    EXPECT_EQ(readBytes(f), "fish\n");
}

// Without undo a run goes on even where the undo folder cannot be used at all: a new file
// takes each file's place; only a file that would have to be written over in place, with its
// old bytes nowhere to go meanwhile, is left as it was.
TEST(Undo, WithoutUndoARunGoesOnWhenTheUndoFolderCannotBeUsed)
{
    TempDir dir;
    const std::string small = dir.write("small.txt", "fish\n");
    const std::string large = dir.write("large.txt", "fish" + std::string(2 * MiB, '.'));
    const std::string linked = dir.write("linked.txt", "fish\n");
    ::link(linked.c_str(), dir.file("second").c_str());
    const std::string notAFolder = dir.write("plain-file", "");
    SilentObserver quiet;
    const RunOutcome outcome = runReplacement(
        {{small, large, linked}, {"fish", "cat"}, notAFolder + "/undo", false, nullptr}, quiet);
    EXPECT_EQ(outcome.kind, RunOutcome::Kind::Completed);
    EXPECT_EQ(readBytes(small), "cat\n");
    EXPECT_TRUE(readBytes(large) == "cat" + std::string(2 * MiB, '.'));
    EXPECT_EQ(readBytes(linked), "fish\n");
    ASSERT_EQ(outcome.failures.size(), 1u);
    EXPECT_EQ(outcome.failures[0],
              (FileFailure{linked, FileStep::KeepUndo, Cause::System, ENOTDIR}));
    EXPECT_TRUE(test::temporariesIn(dir.path()).empty());
}

// Without undo, the journal holds old bytes only until the new ones are on the disk.
TEST(Undo, ARunWithoutUndoKeepsNoOldBytes)
{
    TempDir dir;
    std::vector<std::string> paths;
    for (int i = 0; i < 50; ++i)
        paths.push_back(dir.write(test::numberedName(i), std::string(200000, 'x') + "fish"));
    RunHarness harness;
    harness.run(paths, "fish", "cat", false);
    struct stat journal {};
    ASSERT_EQ(::stat((harness.undoFolder() + "/last-run/journal").c_str(), &journal), 0);
    EXPECT_LT(journal.st_size, 100000);
}

} // namespace
} // namespace qvext
