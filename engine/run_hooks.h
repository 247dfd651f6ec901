#pragma once

#include <functional>
#include <string>

namespace qvext {

// Points in a run, an undo or a recovery where a test may step in: to change a file behind
// the engine's back, or to kill the process there and check what the next start finds.
enum class RunStep {
    FileRead,         // a file's old content has been read and its new content worked out
    WindowRead,       // a window of a large file has been read (no path given)
    JournalSynced,    // a batch's old contents are on the disk; no file of it is written yet
    WindowWritten,    // a piece of a new content has been written (a large file: no path)
    TemporaryWritten, // a new file is complete and on the disk, not yet in place
    FileWritten,      // one file's new content is in place
    UndoFileRestored, // undo has put one file back
};

using RunStepHook = std::function<void(RunStep step, const std::string &path)>;

// Tests only; empty otherwise.
RunStepHook &runStepHook();

inline void reachStep(RunStep step, const std::string &path)
{
    if (const RunStepHook &hook = runStepHook())
        hook(step, path);
}

} // namespace qvext
