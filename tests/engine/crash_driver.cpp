// The engine as a small program for the kill test, which runs it under strace and kills it
// at a chosen system call:
//   crash_driver UNDO_FOLDER run FIND REPLACE PATH...
//   crash_driver UNDO_FOLDER noundo FIND REPLACE PATH...
//   crash_driver UNDO_FOLDER undo
//   crash_driver UNDO_FOLDER recover
// Exits with 0 when every file was handled, 1 when some failed, 3 when there was nothing to
// undo, 2 on bad usage.
#include "recovery.h"
#include "replacement_run.h"
#include "undo.h"

#include <cstdio>
#include <string>
#include <vector>

namespace {

int report(const std::vector<qvext::FileFailure> &failures)
{
    for (const qvext::FileFailure &f : failures)
        std::fprintf(stderr, "%s: cause %d errno %d\n", f.path.c_str(), static_cast<int>(f.cause),
                     f.error);
    return failures.empty() ? 0 : 1;
}

} // namespace

int main(int argc, char *argv[])
{
    if (argc < 3)
        return 2;
    const std::string folder = argv[1];
    const std::string command = argv[2];
    if ((command == "run" || command == "noundo") && argc >= 5) {
        qvext::RunRequest request;
        request.texts = {argv[3], argv[4]};
        request.undoFolder = folder;
        request.keepUndo = command == "run";
        for (int i = 5; i < argc; ++i)
            request.paths.emplace_back(argv[i]);
        qvext::SilentObserver quiet;
        const qvext::RunOutcome outcome = qvext::runReplacement(request, quiet);
        if (outcome.kind != qvext::RunOutcome::Kind::Completed)
            return 1;
        return report(outcome.failures);
    }
    if (command == "undo") {
        const qvext::UndoOutcome outcome = qvext::undoLastRun(folder);
        if (outcome.kind == qvext::UndoOutcome::Kind::NothingToUndo)
            return 3;
        if (outcome.kind != qvext::UndoOutcome::Kind::Completed)
            return 1;
        return report(outcome.failures);
    }
    if (command == "recover") {
        const std::optional<qvext::RecoveryReport> found = qvext::recoverInterrupted(folder);
        return found ? report(found->failures) : 0;
    }
    return 2;
}
