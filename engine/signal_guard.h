#pragma once

namespace qvext {

// While one lives, SIGINT and SIGTERM ask the run, undo or recovery under way to stop
// instead of killing the process in the middle of a file. When the last one goes, a signal
// that came meanwhile is raised again with its former effect: by then every file is whole,
// temporary files are gone and the journal is closed.
class SignalGuard {
public:
    SignalGuard();
    ~SignalGuard();
    SignalGuard(const SignalGuard &) = delete;
    SignalGuard &operator=(const SignalGuard &) = delete;

    // Whether a signal has asked the work to stop.
    static bool stopRequested();
};

} // namespace qvext
