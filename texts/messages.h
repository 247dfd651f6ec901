#pragma once

#include "run_types.h"
#include "undo.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QString>

namespace qvext {

// The words the user reads about a run, an undo and a preview, made from the engine's data.
// Qt Core only, so the batch mode prints the same sentences as the windows show.
class Messages {
    Q_DECLARE_TR_FUNCTIONS(Messages)

public:
    // Which command takes the last run back, as the sentences name it.
    enum class UndoCommand {
        Button, // the window's "Undo Last Replace"
        Option, // the batch mode's --undo-last
    };
    // Set once at start, before any sentence is made.
    static void setUndoCommand(UndoCommand command);

    // The title of every message box.
    static QString title();
    // The status line's text.
    static QString status(Phase phase, std::int64_t counter);
    // Why one file failed: "cannot read: no such file or folder".
    static QString reason(const FileFailure &failure);
    // "PATH: reason" lines for the first ten failures, then how many more; with all, for
    // every failure.
    static QString failureList(const std::vector<FileFailure> &failures, bool all = false);
    // The message that ends a run: when files were not changed, a first line that says how
    // many of how many, then the completion sentence and the first ten failures (all of
    // them with listAll).
    static QString runOutcome(const RunOutcome &outcome, bool listAll = false);
    // Every file the run could not change, or changed but not wholly as it was, one a line;
    // empty when there is none.
    static QString runDetails(const RunOutcome &outcome);
    // The status line once a cancelled run has stopped.
    static QString cancelledStatus(const RunOutcome &outcome);
    // The status line while work stops after Cancel, and while it stops for the program
    // to end.
    static QString stopping();
    static QString stoppingToClose();
    // The question asked when the undo data would not fit, or cannot be kept at all.
    static QString noUndoQuestion(const RunOutcome &outcome);
    static QString undoOutcome(const UndoOutcome &outcome);
    // Every file an undo or a recovery could not put back, one a line.
    static QString failureDetails(const std::vector<FileFailure> &failures);

    // The last run as undo would take it back: '"fish" replaced by "cat" today at 14:05 in
    // 3 file(s)'. The texts are shortened, a line break shown as an arrow.
    static QString runSummary(const RunDescription &run,
                              const QDateTime &now = QDateTime::currentDateTime());
    // How the texts were matched, where it is not exactly: ' (ignoring case, whole words
    // only)'; empty for the exact search.
    static QString searchOptions(const SearchOptions &options);
    // A regular expression refused before anything is read: the library's words and the
    // character (from 0) where it failed.
    static QString badPattern(const QString &why, std::size_t offset);
    // The question asked before undoing, and its two answers (the second the default).
    static QString undoQuestion(const RunDescription &run);
    static QString undoAnswer();
    static QString keepAnswer();
    // What the undo command will take back, shown on it; and the batch mode's line before
    // it starts.
    static QString undoTip(const RunDescription &run);
    static QString undoing(const RunDescription &run);

    // What the start found of a run or an undo cut short, and what it did; with lastRun,
    // the run undo would now take back (read after the recovery), whether it is the run cut
    // short or an earlier one.
    static QString recovery(const RecoveryReport &report,
                            const std::optional<RunDescription> &lastRun = std::nullopt);

    // A preview being built, and why a preview of no file or with nothing to find is not.
    static QString buildingPreview(const QString &file);
    static QString noFilePreview();
    static QString emptySearchPreview();
    static QString noFileReview();
    static QString emptySearchReview();
    // Which change of a preview was gone to: "change 3 of 12" (number counts from 1; 0 for
    // none yet, which gives the count alone).
    static QString previewChange(std::size_t number, std::size_t count);
    // "3 of 40 files were not changed.": the first line of a run that left files unchanged.
    static QString notChanged(std::int64_t failed, std::int64_t tried);

private:
    static QString errorWords(int error);
    // Why the undo folder is not used, when another user could use it against the user, and
    // what to do about it; empty for UndoFolderProblem::None.
    static QString undoFolderRefused(const std::string &folder, UndoFolderProblem problem);
    static QString undoCommand();
    static QString when(std::int64_t startedAt, const QDateTime &now);
};

} // namespace qvext
