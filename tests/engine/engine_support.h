#pragma once

#include "line_breaks.h"
#include "replacement_run.h"
#include "run_hooks.h"
#include "system_calls.h"
#include "test_support.h"
#include "undo.h"

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace qvext::test {

// The plain meaning of a replacement, written to be obviously right: each '\n' marker
// becomes the text's first line break (CR LF when it has none), then every occurrence is
// replaced left to right, the search going on after each one.
std::string referenceReplace(const std::string &text, const ExchangeTexts &texts,
                             std::int64_t *count = nullptr);

// How many times needle occurs in text, left to right without overlap.
std::int64_t countOf(const std::string &text, const std::string &needle);

// Random bytes from an alphabet; a small alphabet makes occurrences dense.
std::string randomText(std::mt19937_64 &random, std::size_t size, std::string_view alphabet);

// A run with an undo folder of its own, removed afterwards.
class RunHarness {
public:
    RunOutcome run(const std::vector<std::string> &paths, const std::string &find,
                   const std::string &replace, bool keepUndo = true);
    RunOutcome run(const std::vector<std::string> &paths, const std::string &find,
                   const std::string &replace, Recorder &recorder, bool keepUndo = true);
    UndoOutcome undo() { return undoLastRun(undoFolder()); }
    std::string undoFolder() const { return m_state.path() + "/undo"; }

private:
    TempDir m_state;
};

// While it lives, the chosen call fails with error after the first `after` calls succeed;
// with onlyFile, only calls on that file (by inode) count and fail.
class FailingCall {
public:
    enum Call { Write, Pwrite, Fdatasync, Syncfs, Renameat, Linkat, Ftruncate };
    FailingCall(Call call, int error, int after = 0, int times = 1 << 30,
                const std::string &onlyFile = {});
    ~FailingCall();
    FailingCall(const FailingCall &) = delete;
    FailingCall &operator=(const FailingCall &) = delete;
    int failures() const;
};

// While it lives, the undo folder's file system says it has only that many bytes free.
class FakeFreeSpace {
public:
    explicit FakeFreeSpace(std::uint64_t bytes);
    ~FakeFreeSpace();
    FakeFreeSpace(const FakeFreeSpace &) = delete;
    FakeFreeSpace &operator=(const FakeFreeSpace &) = delete;
};

// While it lives, hook runs at every step of a run, an undo or a recovery.
class StepHook {
public:
    explicit StepHook(RunStepHook hook) { runStepHook() = std::move(hook); }
    ~StepHook() { runStepHook() = nullptr; }
    StepHook(const StepHook &) = delete;
    StepHook &operator=(const StepHook &) = delete;
};

// Hidden files a run left in folder, as it names them.
std::vector<std::string> temporariesIn(const std::string &folder);

// A shell command's standard output and exit code (127 when the command is missing).
std::string commandOutput(const std::string &command, int &exitCode);

// Why a test that gives files to another user cannot run here, or nullptr when it can.
const char *whyNoOtherUser(bool runsUnprivileged);

struct FileTimes {
    std::int64_t modifiedSec;
    std::int64_t modifiedNsec;
};
FileTimes timesOf(const std::string &path);

} // namespace qvext::test
