#pragma once

#include "line_breaks.h"
#include "replacement_run.h"
#include "run_hooks.h"
#include "system_calls.h"
#include "test_support.h"
#include "undo.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace qvext::test {

// The plain meaning of a replacement, written to be obviously right: each '\n' marker
// becomes the text's first line break (CR LF when it has none), then every occurrence is
// replaced left to right, the search going on after each one.
std::string referenceReplace(const std::string &text, const ExchangeTexts &texts,
                             std::int64_t *count = nullptr);

// As referenceReplace, making only the occurrences chosen by their order (0 for the first);
// count: the ones made.
std::string referenceReplaceChosen(const std::string &text, const ExchangeTexts &texts,
                                   const std::function<bool(std::size_t)> &chosen,
                                   std::int64_t *count = nullptr);

// Every match replaced as the search options say, left to right: the text (valid UTF-8)
// decoded and each character folded by Qt, a whole word having no letter, decimal digit or
// '_' on either side. One-line texts only.
std::string referenceWithOptions(const std::string &text, const ExchangeTexts &texts);

// What `perl -0777 -pe 's/PATTERN/REPLACEMENT/g'` makes of the file, the replacement
// written as the program takes it ($1, ${name}, $0, $$).
std::string perlReplace(const std::string &path, const std::string &pattern,
                        const std::string &replace);

// Where each occurrence begins, as referenceReplace finds them.
std::vector<std::size_t> referenceOccurrences(const std::string &text, const ExchangeTexts &texts);

// How many times needle occurs in text, left to right without overlap.
std::int64_t countOf(const std::string &text, const std::string &needle);

// Random bytes from an alphabet; a small alphabet makes occurrences dense.
std::string randomText(std::mt19937_64 &random, std::size_t size, std::string_view alphabet);

// A run with an undo folder of its own, removed afterwards.
class RunHarness {
public:
    RunOutcome run(const std::vector<std::string> &paths, const std::string &find,
                   const std::string &replace, bool keepUndo = true);
    RunOutcome run(const std::vector<std::string> &paths, const ExchangeTexts &texts);
    RunOutcome run(const std::vector<std::string> &paths, const std::string &find,
                   const std::string &replace, Recorder &recorder, bool keepUndo = true);
    // After a review: one choice per path (none: the path is left alone).
    RunOutcome runReviewed(const std::vector<std::string> &paths, const std::string &find,
                           const std::string &replace,
                           std::vector<std::optional<ReviewedChoice>> reviewed);
    UndoOutcome undo() { return undoLastRun(undoFolder()); }
    std::string undoFolder() const { return m_state.path() + "/undo"; }

private:
    TempDir m_state;
};

// While it lives, the chosen call fails with error after the first `after` calls succeed;
// with onlyFile, only calls on that file (by inode) count and fail.
class FailingCall {
public:
    // FileFlush: any flush of files (fsync, syncfs), not the journal's (fdatasync).
    enum Call {
        Write,
        Pwrite,
        Fdatasync,
        Syncfs,
        Renameat,
        Linkat,
        Ftruncate,
        Fsync,
        SyncFileRange,
        FileFlush
    };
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

// While it lives, action runs once, just before a new file takes the place of the file named
// name (by a rename or an exchange of names): another program acting at that very moment.
class BeforeSwitch {
public:
    BeforeSwitch(std::string name, std::function<void()> action);
    ~BeforeSwitch();
    BeforeSwitch(const BeforeSwitch &) = delete;
    BeforeSwitch &operator=(const BeforeSwitch &) = delete;
    bool acted() const;
};

// While it lives, action runs once, just before the first write to the file at path (found
// by its inode): another program acting between the run's last look at the file and its write.
// letThrough: writes to the file that go first (the journal's records before a given one).
class BeforeFirstWrite {
public:
    BeforeFirstWrite(const std::string &path, std::function<void()> action, int letThrough = 0);
    ~BeforeFirstWrite();
    BeforeFirstWrite(const BeforeFirstWrite &) = delete;
    BeforeFirstWrite &operator=(const BeforeFirstWrite &) = delete;
    bool acted() const;
};

// While it lives, no file takes a lease, as on a file system that keeps none.
class NoLeases {
public:
    NoLeases();
    ~NoLeases();
    NoLeases(const NoLeases &) = delete;
    NoLeases &operator=(const NoLeases &) = delete;
};

// Another program acting on a file from a process of its own. It starts at once; the
// constructor returns once it has ended, or once it waits for the file (held off by the
// lease of a run writing it), so the test knows which of the two happened.
class OtherProgram {
public:
    OtherProgram(const std::string &path, const std::function<void()> &action);
    ~OtherProgram() { waitForEnd(); }
    OtherProgram(const OtherProgram &) = delete;
    OtherProgram &operator=(const OtherProgram &) = delete;
    bool waitedForTheFile() const { return m_waited; }
    void waitForEnd();

private:
    pid_t m_pid = -1;
    bool m_waited = false;
};

// Hidden files a run left in folder, as it names them.
std::vector<std::string> temporariesIn(const std::string &folder);

// A shell command's standard output and exit code (127 when the command is missing).
std::string commandOutput(const std::string &command, int &exitCode);

// The text in another character set, by iconv's names; the test fails where it cannot be.
std::string convert(const std::string &from, const char *fromSet, const char *toSet);

// Why a test that gives files to another user cannot run here, or nullptr when it can.
const char *whyNoOtherUser(bool runsUnprivileged);

struct FileTimes {
    std::int64_t modifiedSec;
    std::int64_t modifiedNsec;
};
FileTimes timesOf(const std::string &path);

} // namespace qvext::test
