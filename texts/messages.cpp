/*
 * Builds the texts the program shows around replacement runs, previews, reviews and undo. These
 * cover status-line phases, words for errno codes and failure causes, and the reports after a run,
 * an undo or a recovery. The larger reports are made from smaller builders: reason turns one
 * FileFailure into words, failureList joins failures with a path each, and runSummary describes a
 * run through shownText, searchOptions and when. One file-scope setting, chosen with
 * setUndoCommand, decides how every text names the undo command, so it should be set before any
 * such text is built. All wording passes through tr.
 */
#include "messages.h"

#include "path_text.h"

#include <QByteArray>
#include <QLocale>
#include <QStringList>
#include <cerrno>
#include <cstring>

namespace qvext {
namespace {

// At most this many failures are listed when a report does not ask for all; the rest are counted
// in a single closing line.
constexpr qsizetype kListedFailures = 10;
// Characters of a text shown in a summary of the run.
constexpr qsizetype kShownTextLength = 30;

// Shared by every text that names the undo command; it stays the button until setUndoCommand
// changes it.
Messages::UndoCommand undoCommandUsed = Messages::UndoCommand::Button;

QString shownPath(const std::string &path)
{
    // Paths are held as bytes and turned into display text by displayPath.
    return displayPath(QByteArray::fromStdString(path));
}

QString megabytes(std::uint64_t bytes)
{
    // Rounds up to whole mebibytes: 1 byte shows as 1, 1048576 as 1 and 1048577 as 2, while 0
    // stays 0.
    return QString::number((bytes + (1u << 20) - 1) >> 20);
}

// A search or replacement text as a summary shows it: on one line, a line break as an
// arrow and other control characters as escapes, cut short with an ellipsis.
QString shownText(const std::string &bytes)
{
    // The bytes are decoded in the local 8-bit encoding before any escaping.
    const QString text = QString::fromLocal8Bit(QByteArray::fromStdString(bytes));
    QString shown;
    for (const QChar c : text) {
        // Control characters become a backslash, x and two upper-case hex digits, so a tab shows
        // as \x09 and DEL as \x7F.
        if (c == QLatin1Char('\n'))
            shown += QChar(0x21b5);
        else if (c.unicode() < 0x20 || c.unicode() == 0x7f)
            shown += QStringLiteral("\\x") +
                     QStringLiteral("%1").arg(c.unicode(), 2, 16, QLatin1Char('0')).toUpper();
        else
            shown += c;
    }
    // The limit counts shown characters, escapes included: a 31-character result keeps its first
    // 29 plus the ellipsis, making 30, and the quotes added after do not count.
    if (shown.size() > kShownTextLength)
        shown = shown.left(kShownTextLength - 1) + QChar(0x2026);
    return QLatin1Char('"') + shown + QLatin1Char('"');
}

} // namespace

void Messages::setUndoCommand(UndoCommand command)
{
    // Only texts built after this call use the new name; texts already built keep the old one.
    undoCommandUsed = command;
}

QString Messages::undoCommand()
{
    // The quoted button name when Button is chosen, otherwise the command-line form.
    return undoCommandUsed == UndoCommand::Button ? tr("\"Undo Last Replace\"")
                                                  : tr("quillfen-vext --undo-last");
}

QString Messages::title()
{
    return QStringLiteral("Q-VEXT");
}

QString Messages::status(Phase phase, std::int64_t counter)
{
    // ReplacingStarted shows a count of 0 before any Replaced report arrives. Ready, and any value
    // outside the switch, falls through to the ready text.
    switch (phase) {
    case Phase::Loading:
        return tr("Loading file into memory...");
    case Phase::Scanning:
        return tr("Scanning file for instances...");
    case Phase::ReplacingStarted:
        return tr("Finding and replacing instances 0...");
    case Phase::Replaced:
        return tr("Finding and replacing instances %1...").arg(counter);
    case Phase::Saving:
        return tr("Saving corrected file(s). Please wait, this may take a moment...");
    case Phase::Ready:
        break;
    }
    return tr("Ready.");
}

QString Messages::errorWords(int error)
{
    // Common codes get their own short words; these are meant to read on after a colon, as in
    // cannot read: permission denied.
    switch (error) {
    case ENOENT:
        return tr("no such file or folder");
    case EACCES:
    case EPERM:
        return tr("permission denied");
    case EISDIR:
        return tr("it is a folder");
    case ENOTDIR:
        return tr("a part of the path is not a folder");
    case ENAMETOOLONG:
        return tr("the path is too long");
    case ENOSPC:
    case EDQUOT:
        return tr("the disk is full");
    case EROFS:
        return tr("the disk is read-only");
    case EFBIG:
        return tr("the file is too large");
    case ENOMEM:
        return tr("not enough memory to hold it");
    case ELOOP:
        return tr("too many symbolic links in the path");
    case EIO:
        return tr("an input/output error on the disk");
    case ETXTBSY:
        return tr("a running program uses it");
    default:
        break;
    }
    // Any other code falls back to strerror, with its first letter lowered so it still reads on
    // after a colon.
    QString words = QString::fromLocal8Bit(std::strerror(error));
    // Guards the first-letter change against an empty string.
    if (!words.isEmpty())
        words[0] = words[0].toLower();
    return words;
}

QString Messages::undoFolderRefused(const std::string &folder, UndoFolderProblem problem)
{
    // None gives an empty string, which is why callers check that the problem is not None before
    // adding their own closing sentence.
    switch (problem) {
    case UndoFolderProblem::None:
        break;
    case UndoFolderProblem::NoHome:
        return tr("There is no folder to keep the undo data in: neither HOME nor XDG_STATE_HOME "
                  "names one, and the current folder is not used. Set HOME to your home folder "
                  "and try again.");
    case UndoFolderProblem::SymbolicLink:
        return tr("The undo folder %1 is a symbolic link, which another user may have put "
                  "there, so it is not used. Remove the link (the folder is made again, for you "
                  "alone) and try again.")
            .arg(shownPath(folder));
    case UndoFolderProblem::NotOwned:
        return tr("The undo folder %1 belongs to another user, so it is not used. Remove it, or "
                  "set XDG_STATE_HOME to a folder of your own, and try again.")
            .arg(shownPath(folder));
    case UndoFolderProblem::OpenToOthers:
        return tr("Other users may write in the undo folder %1, so it is not used. Make it yours "
                  "alone (chmod 700 %1) and try again.")
            .arg(shownPath(folder));
    }
    return {};
}

QString Messages::reason(const FileFailure &failure)
{
    // Causes with their own wording ignore errno; only System, and LeftIncomplete through its
    // embedded words, use failure.error.
    switch (failure.cause) {
    case Cause::EmptyPath:
        return tr("no file name was given");
    case Cause::InvalidPath:
        return tr("not a valid path");
    case Cause::NotRegularFile:
        // Any step other than Read gets the write wording.
        return failure.step == FileStep::Read ? tr("cannot read: it is not a regular file")
                                              : tr("cannot write: it is not a regular file");
    case Cause::ChangedDuringRun:
        return tr("changed by another program during the run");
    case Cause::ChangedSinceRun:
        return tr("changed since the run, so it was left as it is");
    case Cause::ChangedSinceReview:
        return tr("changed since the review, so it was left as it is");
    case Cause::NotReviewed:
        return tr("not reviewed, as the review was stopped before it, so it was left as it is");
    case Cause::UndoDataDamaged:
        return tr("what is needed to put it back is damaged or missing");
    case Cause::LeftIncomplete:
        // Names the undo command chosen with setUndoCommand, so the advice matches how the user
        // can take the run back.
        return tr("cannot write: %1; its old content is kept, and %2 puts it back")
            .arg(errorWords(failure.error), undoCommand());
    case Cause::SetIdBitsDropped:
        return tr("its set-user-ID or set-group-ID bit was dropped by the system, as only "
                  "the file's owner may set it");
    case Cause::CapabilitiesDropped:
        return tr("its file capabilities were dropped by the system, as only a privileged "
                  "user may set them");
    case Cause::InUse:
        return tr("another program has it open, so it was left as it is; close it there and "
                  "run again");
    case Cause::OwnUndoData:
        return tr("it is this program's own undo data, which a run never changes");
    case Cause::PatternTooCostly:
        return tr("the pattern needs too much work on this file, so it was left as it is");
    case Cause::NotEncodable:
        return tr("the replacement holds characters that the file's encoding cannot hold, "
                  "so it was left as it is");
    case Cause::System:
        break;
    }
    // For a System failure the step picks the verb: step Write with ENOSPC gives cannot write: the
    // disk is full. Restore, and any step outside the switch, reads as putting it back.
    const QString words = errorWords(failure.error);
    switch (failure.step) {
    case FileStep::Read:
        return tr("cannot read: %1").arg(words);
    case FileStep::Write:
        return tr("cannot write: %1").arg(words);
    case FileStep::KeepUndo:
        return tr("cannot keep what undo needs: %1").arg(words);
    case FileStep::Restore:
        break;
    }
    return tr("cannot put it back: %1").arg(words);
}

QString Messages::failureList(const std::vector<FileFailure> &failures, bool all)
{
    QString list;
    const auto count = static_cast<qsizetype>(failures.size());
    // With all false, 13 failures give 10 entries and then ... and 3 more. Each entry starts with
    // a line break, so the list can follow a heading directly.
    const qsizetype listed = all ? count : std::min(count, kListedFailures);
    for (qsizetype i = 0; i < listed; ++i) {
        const FileFailure &f = failures[static_cast<std::size_t>(i)];
        list += QLatin1Char('\n') + shownPath(f.path) + QStringLiteral(": ") + reason(f);
    }
    if (count > listed)
        list += QLatin1Char('\n') + tr("... and %1 more.").arg(count - listed);
    return list;
}

QString Messages::failureDetails(const std::vector<FileFailure> &failures)
{
    // An empty failure list gives an empty string.
    return failureList(failures, true).mid(1); // without the first line break
}

QString Messages::runOutcome(const RunOutcome &outcome, bool listAll)
{
    // Every kind but Completed ends with one sentence; Completed builds a report from the
    // failures, the count line and notKept.
    switch (outcome.kind) {
    case RunOutcome::Kind::NoFiles:
        return tr("The file list names no file, so nothing was replaced. Add files with "
                  "\"Edit List...\" or \"Open File List...\" first.");
    case RunOutcome::Kind::EmptySearch:
        return tr("The text to replace is empty, so nothing was replaced. Type it in the upper "
                  "box of the \"Text/Code\" tab first.");
    case RunOutcome::Kind::UndoBusy:
        return tr("Another replacement run or undo is using the undo data right now, so "
                  "nothing was replaced. Try again when it has finished.");
    case RunOutcome::Kind::UndoUnavailable:
        if (outcome.undoProblem != UndoFolderProblem::None)
            return undoFolderRefused(outcome.undoFolder, outcome.undoProblem) +
                   QStringLiteral(" ") + tr("Nothing was replaced.");
        return tr("The undo data cannot be kept in %1: %2. Nothing was replaced.")
            .arg(shownPath(outcome.undoFolder), errorWords(outcome.undoError));
    case RunOutcome::Kind::NoUndoRoom:
        return tr("The undo data for this run may need %1 MB, but only %2 MB are free where it "
                  "is kept. Nothing was replaced.")
            .arg(megabytes(outcome.undoBytesNeeded), megabytes(outcome.undoBytesFree));
    case RunOutcome::Kind::NoMemory:
        return tr("There is not enough memory for this run, so nothing was replaced.");
    case RunOutcome::Kind::Completed:
        break;
    }
    const auto failed = static_cast<qsizetype>(outcome.failures.size());
    QString message;
    // Said first, so a run that left files unchanged never reads as a plain success.
    if (failed > 0)
        message = notChanged(failed, std::max<std::int64_t>(outcome.filesTried, failed)) +
                  QStringLiteral("\n\n");
    // A cancelled run also names how many files it changed before it stopped.
    message += outcome.cancelled
                   ? tr("Replacement process cancelled after %1 file(s) had been changed. %2 "
                        "replacement(s) made.")
                         .arg(outcome.filesChanged)
                         .arg(outcome.replacements)
                   : tr("Replacement process completed. %1 replacement(s) made.")
                         .arg(outcome.replacements);
    if (failed > 0)
        message += QStringLiteral("\n\n") + tr("Files not changed:") +
                   failureList(outcome.failures, listAll);
    // notKept files were changed yet have a failure reported; listAll decides whether this list
    // and the one above are cut at ten entries.
    const auto changedLess = static_cast<qsizetype>(outcome.notKept.size());
    if (changedLess > 0)
        message +=
            QStringLiteral("\n\n") +
            (changedLess == 1
                 ? tr("1 file was changed but could not keep all it was:")
                 : tr("%1 files were changed but could not keep all they were:").arg(changedLess)) +
            failureList(outcome.notKept, listAll);
    return message;
}

QString Messages::notChanged(std::int64_t failed, std::int64_t tried)
{
    // tried 1 is checked first, so one failure among one file reads 1 of 1 file. One failure among
    // 5 takes the next form, and 3 among 5 the plural.
    if (tried == 1)
        return tr("1 of 1 file was not changed.");
    if (failed == 1)
        return tr("1 of %1 files was not changed.").arg(tried);
    return tr("%1 of %2 files were not changed.").arg(failed).arg(tried);
}

QString Messages::runDetails(const RunOutcome &outcome)
{
    // Gives full, uncut lists for a details view. A blank line separates the two parts only when
    // both exist, and an outcome with neither gives an empty string.
    QString details;
    if (!outcome.failures.empty())
        details = tr("Files not changed:") + failureList(outcome.failures, true);
    if (!outcome.notKept.empty()) {
        if (!details.isEmpty())
            details += QStringLiteral("\n\n");
        details +=
            tr("Files changed but not keeping all they were:") + failureList(outcome.notKept, true);
    }
    return details;
}

QString Messages::cancelledStatus(const RunOutcome &outcome)
{
    return tr("Cancelled. %1 replacement(s) made in %2 file(s).")
        .arg(outcome.replacements)
        .arg(outcome.filesChanged);
}

QString Messages::stopping()
{
    return tr("Cancelling: the file at hand is finished first...");
}

QString Messages::stoppingToClose()
{
    return tr("Stopping before the program ends: the file at hand is finished first...");
}

QString Messages::noUndoQuestion(const RunOutcome &outcome)
{
    // Three wordings: a refused undo folder, any other failure to keep undo data with its errno
    // words, and, for every other kind, the free-space shortfall.
    if (outcome.kind == RunOutcome::Kind::UndoUnavailable &&
        outcome.undoProblem != UndoFolderProblem::None)
        return undoFolderRefused(outcome.undoFolder, outcome.undoProblem) + QStringLiteral(" ") +
               tr("Replace anyway, without undo?");
    if (outcome.kind == RunOutcome::Kind::UndoUnavailable)
        return tr("The undo data cannot be kept in %1: %2, so this run could not be undone. "
                  "Replace anyway, without undo?")
            .arg(shownPath(outcome.undoFolder), errorWords(outcome.undoError));
    return tr("The undo data for this run may need %1 MB, but only %2 MB are free where it is "
              "kept, so this run could not be undone. Replace anyway, without undo?")
        .arg(megabytes(outcome.undoBytesNeeded), megabytes(outcome.undoBytesFree));
}

QString Messages::undoOutcome(const UndoOutcome &outcome)
{
    // As in runOutcome, only Completed goes on to the restored count and the lists of files not
    // restored and files restored without all they were.
    switch (outcome.kind) {
    case UndoOutcome::Kind::NothingToUndo:
        return tr("There is no replacement run to undo.");
    case UndoOutcome::Kind::Busy:
        return tr("Another replacement run or undo is using the undo data right now. Try again "
                  "when it has finished.");
    case UndoOutcome::Kind::Unavailable:
        if (outcome.undoProblem != UndoFolderProblem::None)
            return undoFolderRefused(outcome.undoFolder, outcome.undoProblem) +
                   QStringLiteral(" ") + tr("Nothing was undone.");
        return tr("The undo data in %1 cannot be used: %2.")
            .arg(shownPath(outcome.undoFolder), errorWords(outcome.undoError));
    case UndoOutcome::Kind::Superseded:
        return tr("The replacement run you chose to undo is no longer the last one: another run "
                  "or undo has used the undo data since. Nothing was undone.");
    case UndoOutcome::Kind::Completed:
        break;
    }
    QString message = tr("Undo completed. %1 file(s) restored.").arg(outcome.restored);
    const auto failed = static_cast<qsizetype>(outcome.failures.size());
    if (failed > 0)
        message += QStringLiteral("\n\n") +
                   (failed == 1 ? tr("1 file could not be restored:")
                                : tr("%1 files could not be restored:").arg(failed)) +
                   failureList(outcome.failures);
    const auto backLess = static_cast<qsizetype>(outcome.notKept.size());
    if (backLess > 0)
        message += QStringLiteral("\n\n") +
                   (backLess == 1 ? tr("1 file got its old content back, but not all it was:")
                                  : tr("%1 files got their old content back, but not all they "
                                       "were:")
                                        .arg(backLess)) +
                   failureList(outcome.notKept);
    return message;
}

QString Messages::when(std::int64_t startedAt, const QDateTime &now)
{
    // startedAt is divided by 1,000,000 to get milliseconds, so it is taken as nanoseconds since
    // the epoch; the result is read in local time.
    const QDateTime then = QDateTime::fromMSecsSinceEpoch(startedAt / 1000000);
    const QString time = then.toString(QStringLiteral("HH:mm"));
    // daysTo counts calendar days, not 24-hour spans, so a run at 23:50 seen at 00:10 is
    // yesterday. A start dated after now gives a negative count and falls to the full date.
    const qint64 daysAgo = then.date().daysTo(now.date());
    if (daysAgo == 0)
        return tr("today at %1").arg(time);
    if (daysAgo == 1)
        return tr("yesterday at %1").arg(time);
    // The date uses English month names whatever the system locale, written as day, full month
    // name and four-digit year.
    return tr("on %1 at %2")
        .arg(QLocale(QLocale::English).toString(then.date(), QStringLiteral("d MMMM yyyy")), time);
}

QString Messages::runSummary(const RunDescription &run, const QDateTime &now)
{
    // An empty replacement describes the run as a removal of the search text.
    const QString texts =
        run.texts.replace.empty()
            ? tr("%1 removed").arg(shownText(run.texts.find))
            : tr("%1 replaced by %2").arg(shownText(run.texts.find), shownText(run.texts.replace));
    const QString how = searchOptions(run.texts.options);
    const QString files = tr("in %1 file(s)").arg(run.filesChanged);
    // Without a start time the when phrase is left out; otherwise the summary reads texts,
    // options, when and then the file count.
    if (!run.startedAt)
        return texts + how + QLatin1Char(' ') + files;
    return texts + how + QLatin1Char(' ') + when(*run.startedAt, now) + QLatin1Char(' ') + files;
}

QString Messages::badPattern(const QString &why, std::size_t offset)
{
    // offset is zero-based, so offset 0 shows as character 1.
    return tr("The regular expression cannot be used: %1 (at character %2).")
        .arg(why)
        .arg(offset + 1);
}

QString Messages::searchOptions(const SearchOptions &options)
{
    // Only settings that differ from plain, case-sensitive, anywhere matching are named. With
    // regex on and case ignored, the result is a space followed by (as a regular expression,
    // ignoring case). The leading space lets it follow a quoted text directly.
    QStringList how;
    if (options.regex)
        how << tr("as a regular expression");
    if (!options.matchCase)
        how << tr("ignoring case");
    if (options.wholeWord)
        how << tr("whole words only");
    if (how.isEmpty())
        return {};
    return QStringLiteral(" (") + how.join(QStringLiteral(", ")) + QLatin1Char(')');
}

QString Messages::undoQuestion(const RunDescription &run)
{
    // The run summary sits between blank lines and gets its closing full stop here.
    return tr("Undo the last replacement run?\n\n%1.\n\nEach of these files goes back to what "
              "it held before the run, unless it has been changed since.")
        .arg(runSummary(run));
}

QString Messages::undoAnswer()
{
    return tr("Undo");
}

QString Messages::keepAnswer()
{
    return tr("Do not undo");
}

QString Messages::undoTip(const RunDescription &run)
{
    return tr("Takes back the last replacement run: %1.").arg(runSummary(run));
}

QString Messages::undoing(const RunDescription &run)
{
    return tr("Undoing the last replacement run: %1.").arg(runSummary(run));
}

QString Messages::recovery(const RecoveryReport &report,
                           const std::optional<RunDescription> &lastRun)
{
    QString message;
    // An interrupted undo and an interrupted run get different reports; both end with the same
    // list of files that could not be settled.
    if (report.undo) {
        message = tr("The last undo was interrupted. It has now been finished: %1 file(s) "
                     "restored.")
                      .arg(report.restored);
        if (lastRun)
            message += QLatin1Char(' ') + tr("%1 can try again to put back the rest of: %2.")
                                              .arg(undoCommand(), runSummary(*lastRun));
    } else {
        message = tr("The last replacement run was interrupted. Every file it was changing is "
                     "now wholly old or wholly new: %1 file(s) keep their new content, %2 "
                     "file(s) were put back as they were, and %3 temporary file(s) were "
                     "removed.")
                      .arg(report.keptNew)
                      .arg(report.rolledBack)
                      .arg(report.temporariesRemoved);
        // What undo would take back now: the run cut short, or, when that one changed no
        // file, the run before it.
        if (report.undoable)
            message += QLatin1Char(' ') + tr("%1 can still take the run back.").arg(undoCommand());
        // When the run is not undoable but a last run is known, the text warns that undo would
        // reach that earlier run instead.
        if (report.undoable && lastRun)
            message += QLatin1Char(' ') + tr("It was: %1.").arg(runSummary(*lastRun));
        else if (lastRun)
            message += QLatin1Char(' ') +
                       tr("It changed no file for good, so %1 would take back an earlier run: %2.")
                           .arg(undoCommand(), runSummary(*lastRun));
    }
    const auto failed = static_cast<qsizetype>(report.failures.size());
    // With no failures, the report ends without a trailing list.
    if (failed == 0)
        return message;
    return message + QStringLiteral("\n\n") +
           (failed == 1 ? tr("1 file could not be settled:")
                        : tr("%1 files could not be settled:").arg(failed)) +
           failureList(report.failures);
}

QString Messages::buildingPreview(const QString &file)
{
    return tr("Building the preview of %1...").arg(file);
}

QString Messages::noFilePreview()
{
    return tr("The file list names no file, so there is nothing to preview. Add files with "
              "\"Edit List...\" or \"Open File List...\" first.");
}

QString Messages::emptySearchPreview()
{
    return tr("The text to replace is empty, so a preview would show no change. Type it in the "
              "upper box of the \"Text/Code\" tab first.");
}

QString Messages::noFileReview()
{
    return tr("The file list names no file, so there is nothing to review. Add files with "
              "\"Edit List...\" or \"Open File List...\" first.");
}

QString Messages::emptySearchReview()
{
    return tr("The text to replace is empty, so there is no change to review. Type it in the "
              "upper box of the \"Text/Code\" tab first.");
}

QString Messages::previewChange(std::size_t number, std::size_t count)
{
    // count 0 wins over number. number 0 means no single change is picked and shows the total;
    // otherwise number 2 with count 5 gives change 2 of 5.
    if (count == 0)
        return tr("no changes");
    if (number == 0)
        return tr("%1 change(s)").arg(count);
    return tr("change %1 of %2").arg(number).arg(count);
}

} // namespace qvext
