// The engine killed at every writing system call of a run, an undo, a run that finds
// nothing and a recovery, one call at a time (strace's fault injection kills the process as
// the call is made), and the same with the power cut there instead (every write not yet
// flushed is lost): afterwards the next start leaves every file wholly old or wholly new,
// and undo takes back the right run.
#include "engine_support.h"
#include "recovery.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

namespace qvext {
namespace {

using test::readBytes;
using test::TempDir;

using test::MiB;

// Every call that writes, names, removes or flushes, and openat (which creates).
const char *const kCalls[] = {
    "openat", "write",    "pwrite64",  "ftruncate", "fsync",     "fdatasync", "syncfs",
    "rename", "renameat", "renameat2", "link",      "linkat",    "unlink",    "unlinkat",
    "mkdir",  "mkdirat",  "symlinkat", "fchmod",    "fsetxattr",
};

// The engine's commands, run by the driver, killed at the n-th call named (n 0: never).
struct Ran {
    bool killed;
    int exitCode; // the driver's: 0 handled, 1 failed, 3 nothing to undo
};
Ran driver(const std::string &call, int n, const std::vector<std::string> &args);

// The files, once replaced by an earlier run ("two" by "2") that the run under test follows
// ("fish" by "salmon"): small files written in place, a large file with a second name
// written in place window by window, two large files new files replace. With byDriver, every
// command the test gives the engine goes through the driver, so another build's driver is
// checked as a whole; else they run in this process.
struct Scene {
    bool byDriver;
    TempDir dir;
    TempDir state;
    std::vector<std::string> paths;
    // The texts are the same in every scene, so they are made once: several hundred scenes
    // are set up, and the reference replacements of their 9 MiB took two fifths of the
    // test's processor time.
    struct Texts {
        std::vector<std::string> names;
        std::vector<std::string> original; // before the earlier run
        std::vector<std::string> before;   // after it: before the run under test
        std::vector<std::string> after;    // after the run under test
    };
    const Texts &shared = made();
    const std::vector<std::string> &original = shared.original;
    const std::vector<std::string> &before = shared.before;
    const std::vector<std::string> &after = shared.after;

    explicit Scene(bool commandsByDriver)
        : byDriver(commandsByDriver)
    {
        for (std::size_t i = 0; i < shared.names.size(); ++i) {
            paths.push_back(dir.write(shared.names[i], original[i]));
            if (shared.names[i] == "in-place.txt")
                ::link(paths.back().c_str(), dir.file("in-place-too.txt").c_str());
        }
        EXPECT_EQ(run("two", "2"), 0);
    }
    static const Texts &made()
    {
        static const Texts texts = [] {
            Texts t;
            const auto add = [&t](const std::string &name, const std::string &text) {
                t.names.push_back(name);
                t.original.push_back(text);
                t.before.push_back(test::referenceReplace(text, {"two", "2"}));
                t.after.push_back(test::referenceReplace(t.before.back(), {"fish", "salmon"}));
            };
            add("small1.txt", "a fish, two\n");
            add("small2.txt", "two fish and fish\n");
            add("in-place.txt", many(6 * MiB)); // with a second name
            add("small3.txt", "two\r\nfish\r\n");
            add("new-file.txt", many(MiB + MiB / 2));
            add("small4.txt", "last fish, two");
            add("new-file-too.txt", many(MiB + MiB / 4)); // one batch of new files with the first
            return t;
        }();
        return texts;
    }
    // The engine's commands; each returns the driver's exit code.
    int run(const std::string &find, const std::string &replace) const
    {
        if (byDriver) {
            std::vector<std::string> args = {folder(), "run", find, replace};
            args.insert(args.end(), paths.begin(), paths.end());
            return driver("", 0, args).exitCode;
        }
        SilentObserver quiet;
        const RunOutcome outcome =
            runReplacement({paths, {find, replace}, folder(), true, nullptr}, quiet);
        return outcome.kind == RunOutcome::Kind::Completed && outcome.failures.empty() ? 0 : 1;
    }
    int recover() const
    {
        if (byDriver)
            return driver("", 0, {folder(), "recover"}).exitCode;
        const std::optional<RecoveryReport> report = recoverInterrupted(folder());
        return report && !report->failures.empty() ? 1 : 0;
    }
    int undo() const
    {
        if (byDriver)
            return driver("", 0, {folder(), "undo"}).exitCode;
        const UndoOutcome undone = undoLastRun(folder());
        if (undone.kind == UndoOutcome::Kind::NothingToUndo)
            return 3;
        return undone.kind == UndoOutcome::Kind::Completed && undone.failures.empty() ? 0 : 1;
    }
    std::string folder() const { return state.file("undo"); }
    static std::string many(std::size_t size)
    {
        std::string text;
        while (text.size() < size)
            text += "one fish, two fish, ";
        return text;
    }
    // How many files are new, or -1 with what is wrong when one is neither old nor new.
    int changed(std::string &wrong) const
    {
        int count = 0;
        for (std::size_t i = 0; i < paths.size(); ++i) {
            const std::string now = readBytes(paths[i]);
            if (now == after[i])
                ++count;
            else if (now != before[i])
                wrong += paths[i] + " is torn; ";
        }
        if (!test::temporariesIn(dir.path()).empty())
            wrong += "a temporary file is left; ";
        return wrong.empty() ? count : -1;
    }
    bool all(const std::vector<std::string> &texts) const
    {
        for (std::size_t i = 0; i < paths.size(); ++i) {
            if (readBytes(paths[i]) != texts[i])
                return false;
        }
        return true;
    }
};

Ran driver(const std::string &call, int n, const std::vector<std::string> &args)
{
    std::vector<std::string> command;
    if (n > 0)
        command = {"strace",
                   "-f",
                   "-qq",
                   "-o",
                   "/dev/null",
                   "-e",
                   "trace=" + call,
                   "-e",
                   "inject=" + call + ":signal=SIGKILL:when=" + std::to_string(n)};
    const char *driver = std::getenv("QVEXT_CRASH_DRIVER"); // another build's, to compare
    command.emplace_back(driver ? driver : QVEXT_CRASH_DRIVER);
    command.insert(command.end(), args.begin(), args.end());
    std::vector<char *> argv;
    for (std::string &a : command)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    // Spawned, not forked: a fork copied the page tables of this process and its texts for
    // each of the thousand or so commands.
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    ::posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid = 0;
    const int failed = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    ::posix_spawn_file_actions_destroy(&actions);
    if (failed != 0)
        throw std::runtime_error("cannot start " + command[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    // strace ends as its tracee did: killed by the signal, or with 128 + its number.
    const bool killed =
        WIFSIGNALED(status) || (n > 0 && WIFEXITED(status) && WEXITSTATUS(status) == 128 + SIGKILL);
    return {killed, WIFEXITED(status) ? WEXITSTATUS(status) : -1};
}

bool killedAt(const std::string &call, int n, const std::vector<std::string> &args)
{
    return driver(call, n, args).killed;
}

std::vector<std::string> runArgs(const Scene &scene, const std::string &find,
                                 const std::string &replace)
{
    std::vector<std::string> args = {scene.folder(), "run", find, replace};
    args.insert(args.end(), scene.paths.begin(), scene.paths.end());
    return args;
}

// What the next start and an undo make of the files after the kill; empty when right.
// Recovery settles the run; undo then takes back the run cut short when it changed a file,
// else the earlier run.
std::string settleRun(const Scene &scene)
{
    if (scene.recover() != 0)
        return "recovery failed";
    std::string wrong;
    const int changed = scene.changed(wrong);
    if (changed < 0)
        return wrong;
    if (scene.undo() != 0)
        return changed > 0 ? "the run cut short cannot be undone" : "the earlier run is lost";
    if (!scene.all(changed > 0 ? scene.before : scene.original))
        return changed > 0 ? "undo did not take back the run cut short"
                           : "undo did not take back the earlier run";
    return {};
}

// After an undo cut short: the next start finishes it, or finds it never began.
std::string settleUndo(const Scene &scene)
{
    if (scene.recover() != 0)
        return "recovery failed";
    std::string wrong;
    const int changed = scene.changed(wrong);
    if (changed < 0)
        return wrong;
    const int undone = scene.undo();
    if (undone != (changed > 0 ? 0 : 3) || !scene.all(scene.before))
        return "undo did not end with every file as before the run";
    return {};
}

// After a run without undo cut short: the next start leaves every file wholly old or new
// and no temporary file, and so does an undo after it, which takes back the run before only
// when the run cut short changed nothing.
std::string settleRunWithoutUndo(const Scene &scene)
{
    if (scene.recover() != 0)
        return "recovery failed";
    std::string wrong;
    const int changed = scene.changed(wrong);
    if (changed < 0)
        return wrong;
    // Once the run cut short changed a file, the run before is not the last run any more:
    // undo has nothing to take back.
    if (scene.undo() != 3 && changed > 0)
        return "undo took back the run before the run cut short";
    for (std::size_t i = 0; i < scene.paths.size(); ++i) {
        const std::string now = readBytes(scene.paths[i]);
        if (now != scene.original[i] && now != scene.before[i] && now != scene.after[i])
            return scene.paths[i] + " is torn after undo";
    }
    if (!test::temporariesIn(scene.dir.path()).empty())
        return "a temporary file is left after undo";
    return {};
}

struct Figures {
    int points = 0;
    std::vector<std::string> failures;
};

// For each call and each n until the driver runs to its end: prepare, kill, check.
Figures killEverywhere(const std::function<void(Scene &)> &prepare,
                       const std::function<std::vector<std::string>(const Scene &)> &args,
                       const std::function<std::string(const Scene &)> &check)
{
    Figures figures;
    for (const char *call : kCalls) {
        for (int n = 1;; ++n) {
            Scene scene(true);
            prepare(scene);
            const bool killed = killedAt(call, n, args(scene));
            if (!killed)
                break;
            ++figures.points;
            if (std::string wrong = check(scene); !wrong.empty())
                figures.failures.push_back(std::string(call) + " #" + std::to_string(n) + ": " +
                                           wrong);
        }
    }
    return figures;
}

void expectNone(const Figures &figures, const char *what)
{
    std::printf("%s: %d points tried, %zu failed\n", what, figures.points, figures.failures.size());
    EXPECT_GT(figures.points, 0);
    for (std::size_t i = 0; i < figures.failures.size() && i < 20; ++i)
        ADD_FAILURE() << figures.failures[i];
    EXPECT_TRUE(figures.failures.empty()) << figures.failures.size() << " points failed";
}

TEST(Kill, ARunKilledAtAnyCallLeavesFilesWholeAndTheRightRunUndoable)
{
    const Figures figures = killEverywhere(
        [](Scene &) {}, [](const Scene &s) { return runArgs(s, "fish", "salmon"); }, settleRun);
    expectNone(figures, "run");
}

// Without undo the journal is settled once at the run's end (or after a file written in place
// window by window), and a replaced file's old self is freed only after the run.
TEST(Kill, ARunWithoutUndoKilledAtAnyCallLeavesEveryFileWhole)
{
    const Figures figures = killEverywhere([](Scene &) {},
                                           [](const Scene &s) {
                                               std::vector<std::string> args =
                                                   runArgs(s, "fish", "salmon");
                                               args[1] = "noundo";
                                               return args;
                                           },
                                           settleRunWithoutUndo);
    expectNone(figures, "run without undo");
}

TEST(Kill, ARunThatFindsNothingKilledAtAnyCallKeepsTheRunBeforeUndoable)
{
    const Figures figures = killEverywhere(
        [](Scene &) {}, [](const Scene &s) { return runArgs(s, "whale", "shark"); }, settleRun);
    expectNone(figures, "run that finds nothing");
}

TEST(Kill, AnUndoKilledAtAnyCallIsFinishedByTheNextStart)
{
    const Figures figures = killEverywhere(
        [](Scene &s) {
            ASSERT_EQ(s.run("fish", "salmon"), 0);
            ASSERT_TRUE(s.all(s.after));
        },
        [](const Scene &s) {
            return std::vector<std::string>{s.folder(), "undo"};
        },
        settleUndo);
    expectNone(figures, "undo");
}

// Files the run changes twice, so undo takes each back through its middle state: a small file
// listed twice, one listed under two names, a large file listed twice (two new files), and a
// large one the first change makes small (a new file, then a change in place). An undo killed
// at any call is finished by the next start, which reports nothing: every file is back.
TEST(Kill, AnUndoOfFilesChangedTwiceKilledAtAnyCallIsFinishedByTheNextStart)
{
    Figures figures;
    for (const char *call : kCalls) {
        for (int n = 1;; ++n) {
            TempDir dir;
            TempDir state;
            const std::string folder = state.file("undo");
            const std::vector<std::pair<std::string, std::string>> files = {
                {"twice.txt", "xxxx\n"},
                {"linked.txt", "xxxx\n"},
                {"large.txt", std::string(4 * MiB + 8, 'x')},
                {"shrinks.txt", std::string(3 * MiB / 2, 'x')},
            };
            std::vector<std::string> args = {folder, "run", "xx", "x"};
            for (const auto &[name, text] : files) {
                const std::string path = dir.write(name, text);
                args.push_back(path);
                args.push_back(path);
            }
            ASSERT_EQ(::link(args[6].c_str(), dir.file("linked-too.txt").c_str()), 0);
            args[7] = dir.file("linked-too.txt");
            ASSERT_EQ(driver("", 0, args).exitCode, 0);
            const auto all = [&](bool old) {
                for (std::size_t i = 0; i < files.size(); ++i) {
                    std::string text = files[i].second;
                    if (!old)
                        text = test::referenceReplace(test::referenceReplace(text, {"xx", "x"}),
                                                      {"xx", "x"});
                    if (readBytes(dir.file(files[i].first)) != text)
                        return false;
                }
                return true;
            };
            if (!killedAt(call, n, {folder, "undo"}))
                break;
            ++figures.points;
            std::string wrong;
            if (driver("", 0, {folder, "recover"}).exitCode != 0)
                wrong = "recovery failed";
            else if (!all(true) && !all(false))
                wrong = "a file is neither as before the run nor as after it";
            else if (const int nothingLeft = all(true) ? 3 : 0;
                     driver("", 0, {folder, "undo"}).exitCode != nothingLeft || !all(true))
                wrong = "undo did not end with every file as before the run";
            if (!wrong.empty())
                figures.failures.push_back(std::string(call) + " #" + std::to_string(n) + ": " +
                                           wrong);
        }
    }
    expectNone(figures, "undo of files changed twice");
}

// The last write of the run at which a kill leaves the large file written in place torn: the
// tear reaches past the first window recovery writes back.
int tearingWrite()
{
    static int tearing = 0;
    for (int n = 1; tearing == 0; ++n) {
        Scene scene(true);
        if (!killedAt("pwrite64", n, runArgs(scene, "fish", "salmon")))
            break;
        const std::string now = readBytes(scene.paths[2]);
        const std::size_t past = 4 * MiB + MiB / 2;
        if (now != scene.before[2] && now != scene.after[2] &&
            now.compare(0, past, scene.after[2], 0, past) == 0)
            tearing = n;
    }
    if (tearing == 0)
        throw std::runtime_error("the large file was never torn past its first 4.5 MiB");
    return tearing;
}

void tearTheRun(Scene &scene)
{
    ASSERT_TRUE(killedAt("pwrite64", tearingWrite(), runArgs(scene, "fish", "salmon")));
}

// The run is killed where it leaves the large file written in place torn; then the start
// that recovers it is killed at each of its calls, and the one after that must still put it
// back whole.
TEST(Kill, ARecoveryKilledAtAnyCallIsFinishedByTheNextStart)
{
    const Figures figures = killEverywhere(
        tearTheRun,
        [](const Scene &s) {
            return std::vector<std::string>{s.folder(), "recover"};
        },
        settleRun);
    expectNone(figures, "recovery");
}

// For each n until the work runs to its end: prepare, cut the power at the n-th call of the
// system-call table that writes, names, removes or flushes, check.
Figures cutEverywhere(const std::function<void(Scene &)> &prepare,
                      const std::function<void(const Scene &)> &work,
                      const std::function<std::string(const Scene &)> &check)
{
    Figures figures;
    for (int n = 1;; ++n) {
        Scene scene(false);
        prepare(scene);
        const test::ChildResult child = test::inChild([&] {
            sys::cutPowerAt(n, {scene.dir.path(), scene.state.path()});
            work(scene);
            return std::string();
        });
        if (child.exitCode != sys::kPowerCutExit)
            break;
        ++figures.points;
        if (std::string wrong = check(scene); !wrong.empty())
            figures.failures.push_back("call #" + std::to_string(n) + ": " + wrong);
    }
    return figures;
}

void runFish(const Scene &s)
{
    s.run("fish", "salmon");
}

TEST(PowerCut, ARunLeavesFilesWholeAndTheRightRunUndoable)
{
    expectNone(cutEverywhere([](Scene &) {}, runFish, settleRun), "power cut in a run");
}

TEST(PowerCut, ARunThatFindsNothingKeepsTheRunBeforeUndoable)
{
    const auto whale = [](const Scene &s) { s.run("whale", "shark"); };
    expectNone(cutEverywhere([](Scene &) {}, whale, settleRun),
               "power cut in a run that finds nothing");
}

TEST(PowerCut, AnUndoIsFinishedByTheNextStart)
{
    const auto ranFish = [](Scene &s) {
        ASSERT_EQ(s.run("fish", "salmon"), 0);
        ASSERT_TRUE(s.all(s.after));
    };
    const auto undo = [](const Scene &s) { s.undo(); };
    expectNone(cutEverywhere(ranFish, undo, settleUndo), "power cut in an undo");
}

TEST(PowerCut, ARecoveryIsFinishedByTheNextStart)
{
    const auto recover = [](const Scene &s) { s.recover(); };
    expectNone(cutEverywhere(tearTheRun, recover, settleRun), "power cut in a recovery");
}

} // namespace
} // namespace qvext
