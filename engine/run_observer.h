#pragma once

#include "status.h"

#include <cstdint>
#include <string>
#include <vector>

namespace qvext {

struct FileFailure {
    std::string path;
    std::string reason;
};

struct RunOutcome {
    enum class Kind {
        Completed,   // the run went over the list
        NoFiles,     // no entry names a file: nothing was run
        EmptySearch, // nothing to search for: nothing was run
    };
    Kind kind = Kind::Completed;
    std::int64_t replacements = 0;
    std::vector<FileFailure> failures;
};

// What a run or a preview reports while it works. Calls arrive in the order the status
// line and progress bar should show them; status(Replaced) comes once per replacement,
// so implementations must keep it cheap.
class RunObserver {
public:
    virtual ~RunObserver() = default;
    virtual void status(StatusRow row, std::int64_t counter) = 0;
    virtual void progress(double value) = 0;
    // Called once a run has ended and everything it wrote is on disk, before the
    // progress bar and status line are reset: the place for the completion message.
    virtual void finished(const RunOutcome &outcome) { (void)outcome; }
};

// Ignores everything; for callers that only want the outcome.
class SilentObserver final : public RunObserver {
public:
    void status(StatusRow, std::int64_t) override {}
    void progress(double) override {}
};

} // namespace qvext
