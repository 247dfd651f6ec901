// Another program that changes a file while a run works on it: its change is never lost or
// mangled. It either waits until the run's write is done (a lease holds it off), or its
// version stays and the run reports the file as changed by another program.
#include "engine_support.h"
#include "sizes.h"

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qvext {
namespace {

using test::readBytes;
using test::RunHarness;
using test::TempDir;

using test::MiB;

// Gives a file an old modification time, so that any later write shows in its times.
void makeOld(const std::string &path)
{
    const timespec times[2] = {{1000000000, 0}, {1000000000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

void writeAt(const std::string &path, off_t offset, const std::string &bytes)
{
    const int fd = ::open(path.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::pwrite(fd, bytes.data(), bytes.size(), offset), static_cast<ssize_t>(bytes.size()));
    ::close(fd);
}

void append(const std::string &path, const std::string &bytes)
{
    std::ofstream(path, std::ios::app | std::ios::binary) << bytes;
}

// Puts a new file in the place of path by rename, as an editor saves.
void replaceByRename(const std::string &path, const std::string &bytes)
{
    const std::string beside = path + ".new";
    test::writeBytes(beside, bytes);
    ASSERT_EQ(::rename(beside.c_str(), path.c_str()), 0);
}

std::string causes(const std::vector<FileFailure> &failures)
{
    std::string said;
    for (const FileFailure &f : failures)
        said += f.path + " cause " + std::to_string(static_cast<int>(f.cause)) + " errno " +
                std::to_string(f.error) + "; ";
    return said;
}

// What another program does to a file, and what it leaves of a file's bytes.
struct Change {
    const char *name;
    void (*act)(const std::string &path);
    std::string (*leaves)(const std::string &bytes);
};

const Change kChanges[] = {
    {"appends", [](const std::string &p) { append(p, "IMPORTANT\n"); },
     [](const std::string &b) { return b + "IMPORTANT\n"; }},
    {"cuts", [](const std::string &p) { ASSERT_EQ(::truncate(p.c_str(), 50), 0); },
     [](const std::string &b) { return b.substr(0, 50); }},
    {"rewrites at the same size", [](const std::string &p) { writeAt(p, 10, "XXXX"); },
     [](const std::string &b) { return b.substr(0, 10) + "XXXX" + b.substr(14); }},
};

// Between the run's last look at a large file and the moment its new file takes the file's
// place, another program replaces the file, adds to it, cuts it or rewrites part of it: its
// version is what stays, the file is reported, and no temporary file is left.
TEST(AnotherProgram, ALargeFileChangedAsItsNewFileTakesItsPlaceKeepsThatVersion)
{
    std::vector<Change> changes(std::begin(kChanges), std::end(kChanges));
    changes.push_back({"replaces it by rename",
                       [](const std::string &p) { replaceByRename(p, "another version\n"); },
                       [](const std::string &) { return std::string("another version\n"); }});
    for (const Change &change : changes) {
        TempDir dir;
        const std::string text = "fish" + std::string(3 * MiB, '.');
        const std::string victim = dir.write("victim.txt", text);
        makeOld(victim);
        const std::string other = dir.write("other.txt", "fish\n");
        const test::BeforeSwitch meanwhile("victim.txt", [&] { change.act(victim); });
        RunHarness harness;
        const RunOutcome outcome = harness.run({victim, other}, "fish", "cat");
        EXPECT_TRUE(meanwhile.acted()) << change.name;
        EXPECT_TRUE(readBytes(victim) == change.leaves(text)) << change.name;
        EXPECT_EQ(readBytes(other), "cat\n") << change.name;
        EXPECT_EQ(outcome.replacements, 1) << change.name;
        ASSERT_EQ(outcome.failures.size(), 1u) << change.name << ": " << causes(outcome.failures);
        EXPECT_EQ(outcome.failures[0].path, victim) << change.name;
        EXPECT_EQ(outcome.failures[0].cause, Cause::ChangedDuringRun) << change.name;
        EXPECT_TRUE(test::temporariesIn(dir.path()).empty()) << change.name;
        const UndoOutcome undone = harness.undo();
        EXPECT_EQ(causes(undone.failures), "") << change.name;
        EXPECT_EQ(readBytes(other), "fish\n") << change.name;
        EXPECT_TRUE(readBytes(victim) == change.leaves(text)) << change.name;
    }
}

// Where the file system cannot exchange two names, the new file is renamed over the old one.
TEST(AnotherProgram, AFileSystemThatCannotExchangeNamesStillTakesTheNewFile)
{
    TempDir dir;
    const std::string text = "fish" + std::string(3 * MiB, '.');
    const std::string big = dir.write("big.txt", text);
    sys::calls().renameat2 = [](int, const char *, int, const char *, unsigned int) {
        errno = EINVAL;
        return -1;
    };
    RunHarness harness;
    const RunOutcome outcome = harness.run({big}, "fish", "cat");
    sys::calls().renameat2 = sys::realCalls().renameat2;
    EXPECT_EQ(causes(outcome.failures), "");
    EXPECT_TRUE(readBytes(big) == "cat" + text.substr(4));
    EXPECT_TRUE(test::temporariesIn(dir.path()).empty());
    EXPECT_EQ(causes(harness.undo().failures), "");
    EXPECT_TRUE(readBytes(big) == text);
}

// Another program rewrites part of a large file without changing its size, at each moment of
// the run before the file is protected from it: the run sees it, leaves that version and
// reports the file.
TEST(AnotherProgram, ALargeFileRewrittenAtTheSameSizeDuringTheRunIsLeftAsThatProgramLeftIt)
{
    enum Moment { WhileRead, WhenNewFileIsWritten, AsNewFileTakesItsPlace, WhenOldBytesAreKept };
    const struct {
        const char *name;
        bool inPlace; // a second hard link makes the run write it in place
        Moment moment;
    } cases[] = {
        {"new file, while it is read", false, WhileRead},
        {"new file, once the new file is written", false, WhenNewFileIsWritten},
        {"new file, as the new file takes its place", false, AsNewFileTakesItsPlace},
        {"in place, while it is read", true, WhileRead},
        {"in place, once its old bytes are kept", true, WhenOldBytesAreKept},
    };
    for (const auto &c : cases) {
        TempDir dir;
        const std::string text = "fish" + std::string(9 * MiB, '.') + "fish";
        const std::string victim = dir.write("victim.txt", text);
        if (c.inPlace) {
            ASSERT_EQ(::link(victim.c_str(), dir.file("second").c_str()), 0);
        }
        makeOld(victim);
        const std::string edited = "FISH" + text.substr(4);
        int windows = 0;
        test::StepHook hook([&](RunStep step, const std::string &path) {
            const bool now =
                (c.moment == WhileRead && step == RunStep::WindowRead && ++windows == 2) ||
                (c.moment == WhenNewFileIsWritten && step == RunStep::TemporaryWritten &&
                 path == victim) ||
                (c.moment == WhenOldBytesAreKept && step == RunStep::JournalSynced &&
                 path == victim);
            if (now)
                writeAt(victim, 0, "FISH");
        });
        const test::BeforeSwitch meanwhile("victim.txt", [&] {
            if (c.moment == AsNewFileTakesItsPlace)
                writeAt(victim, 0, "FISH");
        });
        RunHarness harness;
        const RunOutcome outcome = harness.run({victim}, "fish", "cat");
        EXPECT_TRUE(readBytes(victim) == edited) << c.name;
        EXPECT_EQ(outcome.replacements, 0) << c.name;
        ASSERT_EQ(outcome.failures.size(), 1u) << c.name << ": " << causes(outcome.failures);
        EXPECT_EQ(outcome.failures[0].cause, Cause::ChangedDuringRun) << c.name;
        EXPECT_TRUE(test::temporariesIn(dir.path()).empty()) << c.name;
        EXPECT_EQ(harness.undo().kind, UndoOutcome::Kind::NothingToUndo) << c.name;
    }
}

// A file written over in place (small, or large with a second hard link) is held by a lease
// from the run's last look at it to the end of its write: another program that opens it to
// add to it, cut it or rewrite part of it then waits, and its change follows the run's.
TEST(AnotherProgram, WaitsForAFileWrittenOverInPlaceAndItsChangeFollowsTheRuns)
{
    for (const bool large : {false, true}) {
        for (const Change &change : kChanges) {
            const std::string name = std::string(large ? "large, " : "small, ") + change.name;
            TempDir dir;
            std::string text;
            while (text.size() < (large ? 3 * MiB : 100u))
                text += "a fish, ";
            const std::string path = dir.write("f.txt", text);
            if (large) {
                ASSERT_EQ(::link(path.c_str(), dir.file("second").c_str()), 0);
            }
            std::optional<test::OtherProgram> other;
            const test::BeforeFirstWrite meanwhile(
                path, [&] { other.emplace(path, [&] { change.act(path); }); });
            RunHarness harness;
            const RunOutcome outcome = harness.run({path}, "fish", "cod");
            ASSERT_TRUE(other.has_value()) << name;
            EXPECT_TRUE(other->waitedForTheFile()) << name;
            other->waitForEnd();
            const std::string made = test::referenceReplace(text, {"fish", "cod"});
            EXPECT_TRUE(readBytes(path) == change.leaves(made)) << name;
            EXPECT_EQ(causes(outcome.failures), "") << name;
            EXPECT_EQ(outcome.replacements, test::countOf(text, "fish")) << name;
        }
    }
}

// A file that another program has open (here, the test itself) cannot be held off while it
// is written: it is left as it is and reported, and the rest of the run goes on.
TEST(AnotherProgram, AFileAnotherProgramHasOpenIsLeftAloneAndReported)
{
    for (const bool large : {false, true}) {
        TempDir dir;
        const std::string text = "fish" + std::string(large ? 3 * MiB : 100, '.');
        const std::string busy = dir.write("busy.txt", text);
        if (large) {
            ASSERT_EQ(::link(busy.c_str(), dir.file("second").c_str()), 0);
        }
        const std::string free = dir.write("free.txt", "fish\n");
        const int opened = ::open(busy.c_str(), O_RDONLY);
        ASSERT_GE(opened, 0);
        RunHarness harness;
        const RunOutcome outcome = harness.run({busy, free}, "fish", "cat");
        ::close(opened);
        EXPECT_TRUE(readBytes(busy) == text) << large;
        EXPECT_EQ(readBytes(free), "cat\n") << large;
        EXPECT_EQ(outcome.replacements, 1) << large;
        ASSERT_EQ(outcome.failures.size(), 1u) << large << ": " << causes(outcome.failures);
        EXPECT_EQ(outcome.failures[0].path, busy) << large;
        EXPECT_EQ(outcome.failures[0].cause, Cause::InUse) << large;
    }
}

// A file the run does not change is only read, as any reader would: another program's read
// lease on it stays unbroken, and a watcher sees it closed unwritten.
TEST(AnotherProgram, AFileWithoutAnOccurrenceIsOnlyRead)
{
    for (const bool leased : {true, false}) {
        SCOPED_TRACE(leased ? "read lease" : "no lease");
        TempDir dir;
        const std::string untouched = dir.write("n.txt", "nothing to replace\n");
        const std::string changed = dir.write("y.txt", "fish\n");
        // The lease is the test's own: a break would signal the test, so that is ignored.
        const auto signalWas = std::signal(SIGIO, SIG_IGN);
        const int held = leased ? ::open(untouched.c_str(), O_RDONLY | O_CLOEXEC) : -1;
        if (leased) {
            ASSERT_GE(held, 0);
            ASSERT_EQ(::fcntl(held, F_SETLEASE, F_RDLCK), 0);
        }
        const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        ASSERT_GE(watch, 0);
        ASSERT_GE(::inotify_add_watch(watch, untouched.c_str(), IN_CLOSE_WRITE | IN_CLOSE_NOWRITE),
                  0);
        RunHarness harness;
        const RunOutcome outcome = harness.run({untouched, changed}, "fish", "cat");
        if (leased) {
            // A lease being broken reads as the type it is to become.
            EXPECT_EQ(::fcntl(held, F_GETLEASE), F_RDLCK);
            ::fcntl(held, F_SETLEASE, F_UNLCK);
            ::close(held);
        }
        std::signal(SIGIO, signalWas);
        alignas(inotify_event) char events[4096];
        const ssize_t got = ::read(watch, events, sizeof events);
        ::close(watch);
        std::uint32_t seen = 0;
        for (ssize_t at = 0; at < got;) {
            const auto *event = reinterpret_cast<const inotify_event *>(events + at);
            seen |= event->mask;
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
        EXPECT_EQ(seen & (IN_CLOSE_WRITE | IN_CLOSE_NOWRITE), IN_CLOSE_NOWRITE);
        EXPECT_EQ(readBytes(untouched), "nothing to replace\n");
        EXPECT_EQ(readBytes(changed), "cat\n");
        EXPECT_EQ(causes(outcome.failures), "");
    }
}

// Where no lease can be had (a file system that keeps none, another user's file), the file is
// written all the same, checked just before. Another program that adds to it or cuts it while
// it is written gets what it added after the old bytes again (or the old bytes as far as it
// cut), and the file is reported.
TEST(AnotherProgram, WithoutALeaseAFileWhoseSizeChangesWhileWrittenKeepsThatChange)
{
    const struct {
        const char *name;
        std::size_t size;
        const char *replace; // longer, or shorter, than "fish"
        bool cut;
    } cases[] = {
        {"small, appended, growing", 100, "salmon", false},
        {"small, appended, shrinking", 100, "cod", false},
        {"small, cut", 100, "cod", true},
        {"large, appended, growing", 3 * MiB, "salmon", false},
        {"large, appended, shrinking", 3 * MiB, "cod", false},
        {"large, cut", 3 * MiB, "cod", true},
    };
    const test::NoLeases noLeases;
    for (const auto &c : cases) {
        TempDir dir;
        std::string text;
        while (text.size() < c.size)
            text += "a fish, ";
        const std::string path = dir.write("f.txt", text);
        ::link(path.c_str(), dir.file("second").c_str()); // written in place
        bool done = false;
        test::StepHook hook([&](RunStep step, const std::string &) {
            if (step != RunStep::WindowWritten || done)
                return;
            done = true;
            if (c.cut)
                ::truncate(path.c_str(), 50);
            else
                append(path, "IMPORTANT\n");
        });
        RunHarness harness;
        const RunOutcome outcome = harness.run({path}, "fish", c.replace);
        const std::string expected = c.cut ? text.substr(0, 50) : text + "IMPORTANT\n";
        EXPECT_TRUE(readBytes(path) == expected) << c.name;
        ASSERT_EQ(outcome.failures.size(), 1u) << c.name;
        EXPECT_EQ(outcome.failures[0].cause, Cause::ChangedDuringRun) << c.name;
        EXPECT_EQ(outcome.replacements, 0) << c.name;
        EXPECT_EQ(harness.undo().kind, UndoOutcome::Kind::NothingToUndo) << c.name;
        EXPECT_TRUE(readBytes(path) == expected) << c.name;
    }
}

// Another program puts a new file in the place of one just before the run writes it over in
// place (a lease does not hold off a rename): the write lands in a file no longer named so.
// The file is reported, not counted, and the old file gets its old bytes back.
// The room check looks at every listed file before the run, and the run goes on from what it
// found; a file another program changes after that look and before the run reads it is taken
// as the run finds it, and undo gives back that version.
TEST(AnotherProgram, AFileChangedBeforeTheRunReadsItIsTakenAsItIsFound)
{
    const std::string was = "one fish, two fish\n";
    const struct {
        const char *name;
        std::function<void(const std::string &path)> change;
        std::string found; // what the file then holds
    } cases[] = {
        {"rewritten at the same size", [](const std::string &p) { writeAt(p, 0, "two"); },
         "two fish, two fish\n"},
        {"added to", [](const std::string &p) { append(p, "red fish\n"); }, was + "red fish\n"},
        {"cut short", [](const std::string &p) { ASSERT_EQ(::truncate(p.c_str(), 8), 0); },
         was.substr(0, 8)},
        {"replaced by rename", [](const std::string &p) { replaceByRename(p, "blue fish\n"); },
         "blue fish\n"},
        {"replaced by a large file",
         [](const std::string &p) { replaceByRename(p, std::string(2 * MiB, '.') + "fish"); },
         std::string(2 * MiB, '.') + "fish"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string first = dir.write("first.txt", "fish\n");
        const std::string second = dir.write("second.txt", was);
        makeOld(second);
        test::StepHook hook([&](RunStep step, const std::string &path) {
            if (step == RunStep::FileRead && path == first)
                c.change(second);
        });
        RunHarness harness;
        const RunOutcome outcome = harness.run({first, second}, "fish", "cat");
        EXPECT_TRUE(outcome.failures.empty()) << causes(outcome.failures);
        EXPECT_EQ(outcome.filesChanged, 2);
        EXPECT_TRUE(readBytes(second) == test::referenceReplace(c.found, {"fish", "cat"}));
        const UndoOutcome undone = harness.undo();
        EXPECT_TRUE(undone.failures.empty());
        EXPECT_TRUE(readBytes(second) == c.found);
    }
}

TEST(AnotherProgram, AFileReplacedByRenameJustBeforeItsWriteIsReported)
{
    for (const bool large : {false, true}) {
        TempDir dir;
        const std::string text = "fish" + std::string(large ? 3 * MiB : 100, '.');
        const std::string path = dir.write("f.txt", text);
        // The old file's second name finds it again (and has a large one written in place).
        const std::string old = dir.file("old name");
        ASSERT_EQ(::link(path.c_str(), old.c_str()), 0);
        const test::BeforeFirstWrite meanwhile(path,
                                               [&] { replaceByRename(path, "another version\n"); });
        RunHarness harness;
        const RunOutcome outcome = harness.run({path}, "fish", "cat");
        EXPECT_TRUE(meanwhile.acted()) << large;
        EXPECT_EQ(readBytes(path), "another version\n") << large;
        EXPECT_TRUE(readBytes(old) == text) << large;
        EXPECT_EQ(outcome.replacements, 0) << large;
        ASSERT_EQ(outcome.failures.size(), 1u) << large << ": " << causes(outcome.failures);
        EXPECT_EQ(outcome.failures[0].cause, Cause::ChangedDuringRun) << large;
        EXPECT_EQ(harness.undo().kind, UndoOutcome::Kind::NothingToUndo) << large;
    }
}

} // namespace
} // namespace qvext
