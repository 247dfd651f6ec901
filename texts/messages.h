#pragma once

#include "run_types.h"
#include "undo.h"

#include <QCoreApplication>
#include <QString>

namespace qvext {

// The words the user reads about a run, an undo and a preview, made from the engine's data.
// Qt Core only, so the batch mode prints the same sentences as the windows show.
class Messages {
    Q_DECLARE_TR_FUNCTIONS(Messages)

public:
    // The title of every message box.
    static QString title();
    // The status line's text.
    static QString status(Phase phase, std::int64_t counter);
    // Why one file failed: "cannot read: no such file or folder".
    static QString reason(const FileFailure &failure);
    // "PATH: reason" lines for the first ten failures, then how many more.
    static QString failureList(const std::vector<FileFailure> &failures);
    // The message that ends a run.
    static QString runOutcome(const RunOutcome &outcome);
    // The question asked when the undo data would not fit, or cannot be kept at all.
    static QString noUndoQuestion(const RunOutcome &outcome);
    static QString undoOutcome(const UndoOutcome &outcome);
    // What the start found of a run or an undo cut short, and what it did.
    static QString recovery(const RecoveryReport &report);
    // Which change of a preview was gone to: "change 3 of 12" (number counts from 1; 0 for
    // none yet, which gives the count alone).
    static QString previewChange(std::size_t number, std::size_t count);

private:
    static QString errorWords(int error);
};

} // namespace qvext
