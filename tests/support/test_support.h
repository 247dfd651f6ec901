#pragma once

#include "run_types.h"

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

namespace qvext::test {

// What the tests drive, which tests/CMakeLists.txt gives each build of them (the tests' own
// code is compiled once, for the program as it ships and for its sanitized twin): the batch
// program, and whether the program's code runs under AddressSanitizer.
extern const char *const kBatchProgram;
extern const bool kProgramSanitized;

inline constexpr std::size_t KiB = 1024;
inline constexpr std::size_t MiB = 1024 * KiB;

// The user and group "nobody": the other user of the tests that need one.
constexpr uid_t kNobody = 65534;
constexpr gid_t kNoGroup = 65534;

// A fresh folder under the system's temporary folder, removed with everything in it.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;

    const std::string &path() const { return m_path; }
    std::string file(const std::string &name) const { return m_path + "/" + name; }
    // Writes name with the given bytes and returns its path.
    std::string write(const std::string &name, const std::string &bytes) const;
    std::vector<std::string> names() const;

private:
    std::string m_path;
};

// The name of the n-th of many test files: "f12.txt" for (12, ".txt").
std::string numberedName(std::size_t n, std::string_view suffix = {});

std::string readBytes(const std::string &path);
void writeBytes(const std::string &path, const std::string &bytes);
mode_t modeOf(const std::string &path);

// The phase's name, for readable expectations and failure messages.
std::string phaseName(Phase phase);

// Records what a run reports, as "Loading", "Replaced 3", "progress 2/5" and "finished".
class Recorder final : public RunObserver {
public:
    void status(Phase phase, std::int64_t counter) override;
    void progress(std::size_t fileNumber, std::size_t fileCount) override;
    void finished(const RunOutcome &outcome) override;

    std::vector<std::string> events;
    std::vector<std::string> statuses;
    std::optional<RunOutcome> outcome;
};

struct ChildResult {
    int exitCode = -1;  // -1 when killed
    int signal = 0;     // the signal that killed it
    std::string output; // what the body returned
};

// Runs body in a child process and returns what it returned. With unprivileged, a child
// started as root first becomes the user "nobody", so permission checks apply to it.
ChildResult inChild(const std::function<std::string()> &body, bool unprivileged = false);

// Whether an unprivileged child is held to file permissions: false only where the tests run
// as root and cannot give that up (then permission tests are skipped, not passed).
bool permissionsApply();

// Hands a path to the user the unprivileged child runs as (a no-op when not root).
void giveToChildUser(const std::string &path);

} // namespace qvext::test
