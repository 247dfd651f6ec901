// The sentences the user reads, made from the engine's data: the status line's texts, the
// completion message, and why each file failed.
#include "messages.h"

#include <cerrno>
#include <cstring>
#include <gtest/gtest.h>

namespace qvext {
namespace {

// Turns each QString that Messages returns into a std::string, so every expectation can compare it
// with a plain narrow string literal.
std::string text(const QString &s)
{
    return s.toStdString();
}

// Only Replaced puts its counter into the text: ReplacingStarted is given 4 and still shows
// "instances 0...", and the other phases ignore the counter. A count of 100000 appears with no
// group separators.
TEST(Messages, StatusTexts)
{
    // Each row is a phase, the counter passed with it, and the exact text the status line must
    // show.
    const struct {
        Phase phase;
        std::int64_t counter;
        const char *shown;
    } cases[] = {
        {Phase::Loading, 4, "Loading file into memory..."},
        {Phase::Scanning, 4, "Scanning file for instances..."},
        {Phase::ReplacingStarted, 4, "Finding and replacing instances 0..."},
        {Phase::Replaced, 12, "Finding and replacing instances 12..."},
        {Phase::Replaced, 100000, "Finding and replacing instances 100000..."},
        {Phase::Saving, 4, "Saving corrected file(s). Please wait, this may take a moment..."},
        {Phase::Ready, 4, "Ready."},
    };
    for (const auto &c : cases)
        EXPECT_EQ(text(Messages::status(c.phase, c.counter)), c.shown);
}

// For Cause::System the reason is the step's own opening ("cannot read", "cannot write", "cannot
// keep what undo needs", "cannot put it back"), then a colon and a wording of the errno. Causes
// other than System carry errno 0. NotRegularFile keeps the step's opening, while EmptyPath,
// InvalidPath, ChangedDuringRun and ChangedSinceRun have a sentence of their own with no step in
// front of it.
TEST(Messages, WhyAFileFailed)
{
    const struct {
        FileFailure failure;
        const char *shown;
    } cases[] = {
        {{"/a", FileStep::Read, Cause::System, ENOENT}, "cannot read: no such file or folder"},
        {{"/a", FileStep::Read, Cause::System, EISDIR}, "cannot read: it is a folder"},
        {{"/a", FileStep::Write, Cause::System, EACCES}, "cannot write: permission denied"},
        {{"/a", FileStep::Write, Cause::System, ENOSPC}, "cannot write: the disk is full"},
        {{"/a", FileStep::Write, Cause::System, EROFS}, "cannot write: the disk is read-only"},
        {{"/a", FileStep::Write, Cause::System, EIO},
         "cannot write: an input/output error on the disk"},
        {{"/a", FileStep::KeepUndo, Cause::System, ENOSPC},
         "cannot keep what undo needs: the disk is full"},
        {{"/a", FileStep::Restore, Cause::System, EACCES}, "cannot put it back: permission denied"},
        {{"/a", FileStep::Read, Cause::NotRegularFile, 0}, "cannot read: it is not a regular file"},
        {{"", FileStep::Read, Cause::EmptyPath, 0}, "no file name was given"},
        {{"/a", FileStep::Read, Cause::InvalidPath, 0}, "not a valid path"},
        {{"/a", FileStep::Read, Cause::ChangedDuringRun, 0},
         "changed by another program during the run"},
        {{"/a", FileStep::Restore, Cause::ChangedSinceRun, 0},
         "changed since the run, so it was left as it is"},
        {{"/a", FileStep::Read, Cause::System, EXDEV}, "cannot read: invalid cross-device link"},
    };
    // Each case compares the whole reason, so a change to any wording fails here.
    for (const auto &c : cases)
        EXPECT_EQ(text(Messages::reason(c.failure)), c.shown);
}

// With no failures the outcome is one sentence: 7 replacements give "Replacement process
// completed. 7 replacement(s) made."
TEST(Messages, CompletionMessage)
{
    RunOutcome done;
    done.replacements = 7;
    EXPECT_EQ(text(Messages::runOutcome(done)),
              "Replacement process completed. 7 replacement(s) made.");

    // Files left unchanged are said first, before the completion sentence.
    RunOutcome failed;
    // Two failures out of 11 files tried give the count line "2 of 11 files were not changed.".
    failed.replacements = 3;
    failed.filesTried = 11;
    // The second path holds a byte that is not UTF-8. The message shows it as the four characters
    // \xE9, so the list escapes the path's bytes rather than decoding them.
    failed.failures = {{"/missing.txt", FileStep::Read, Cause::System, ENOENT},
                       {"/caf\xe9.txt", FileStep::Write, Cause::System, EACCES}};
    // The message has three blocks separated by blank lines: the count line, the completion
    // sentence, and "Files not changed:" with one "path: reason" line per failure. There is no
    // newline after the last line.
    EXPECT_EQ(text(Messages::runOutcome(failed)),
              "2 of 11 files were not changed.\n\n"
              "Replacement process completed. 3 replacement(s) made.\n\n"
              "Files not changed:\n"
              "/missing.txt: cannot read: no such file or folder\n"
              "/caf\\xE9.txt: cannot write: permission denied");
    // The details are the list block alone, the same text that ends the message.
    EXPECT_EQ(text(Messages::runDetails(failed)),
              "Files not changed:\n"
              "/missing.txt: cannot read: no such file or folder\n"
              "/caf\\xE9.txt: cannot write: permission denied");
    // With no failures the details are empty, not a heading with nothing under it.
    EXPECT_EQ(text(Messages::runDetails(done)), "");
    // The count line agrees in number with its counts: "file" only when one file was tried, "was"
    // for one failure and "were" for more. For example, 1 failure of 5 gives "1 of 5 files was not
    // changed.".
    const struct {
        std::int64_t failed;
        std::int64_t tried;
        const char *first;
    } firstLines[] = {{1, 1, "1 of 1 file was not changed."},
                      {1, 5, "1 of 5 files was not changed."},
                      {5, 5, "5 of 5 files were not changed."}};
    for (const auto &c : firstLines) {
        RunOutcome outcome;
        outcome.filesTried = c.tried;
        // Every failure is a copy of the same one, since only their number shapes the first line.
        outcome.failures.assign(static_cast<std::size_t>(c.failed),
                                {"/f", FileStep::Read, Cause::System, ENOENT});
        // Only the first line is compared, cut to the expected text's length.
        EXPECT_EQ(text(Messages::runOutcome(outcome)).substr(0, std::strlen(c.first)), c.first);
    }

    // The message lists ten; the details, and the batch mode's message, every one.
    RunOutcome many;
    // 13 failures of 20 files: the message lists /f0 to /f9 and then "... and 3 more." (13 minus
    // the 10 shown). The details and the batch form list all 13.
    many.filesTried = 20;
    for (int i = 0; i < 13; ++i)
        many.failures.push_back({"/f" + std::to_string(i), FileStep::Read, Cause::System, ENOENT});
    // A file in notKept was written but lost something on the way. It is listed with its own
    // wording, here for SetIdBitsDropped.
    many.notKept = {{"/kept", FileStep::Write, Cause::SetIdBitsDropped, 0}};
    const std::string listed = text(Messages::runOutcome(many));
    // rfind with a start position of 0 can only match at the start, so this checks that the text
    // begins with the count line.
    EXPECT_EQ(listed.rfind("13 of 20 files were not changed.", 0), 0u);
    EXPECT_NE(listed.find("/f9: cannot read"), std::string::npos);
    EXPECT_EQ(listed.find("/f10:"), std::string::npos);
    EXPECT_NE(listed.find("\n... and 3 more."), std::string::npos);
    // Both full forms must hold the last failure and the notKept entry, and no "more." line.
    for (const std::string &all :
         {text(Messages::runDetails(many)), text(Messages::runOutcome(many, true))}) {
        EXPECT_NE(all.find("/f12: cannot read"), std::string::npos);
        EXPECT_NE(all.find("/kept: its set-user-ID"), std::string::npos);
        EXPECT_EQ(all.find("more."), std::string::npos);
    }

    // A cancelled run reports how many files it had changed before it stopped.
    RunOutcome cancelled;
    cancelled.cancelled = true;
    cancelled.filesChanged = 4;
    cancelled.replacements = 9;
    EXPECT_NE(text(Messages::runOutcome(cancelled)).find("4 file(s)"), std::string::npos);
    // The status line after a cancel joins both counts in one sentence.
    EXPECT_EQ(text(Messages::cancelledStatus(cancelled)),
              "Cancelled. 9 replacement(s) made in 4 file(s).");
}

// Each Kind that means no run took place has a message of its own. Every field is filled for every
// case, and each message is searched only for the fragment its kind uses; the fragment is printed
// if the search fails.
TEST(Messages, WhyNoRunTookPlace)
{
    const struct {
        RunOutcome::Kind kind;
        const char *says;
    } cases[] = {
        {RunOutcome::Kind::NoFiles, "The file list names no file, so nothing was replaced."},
        {RunOutcome::Kind::EmptySearch, "The text to replace is empty, so nothing was replaced."},
        {RunOutcome::Kind::UndoBusy, "using the undo data right now, so nothing was replaced"},
        {RunOutcome::Kind::NoUndoRoom, "may need 3 MB, but only 1 MB are free"},
        {RunOutcome::Kind::UndoUnavailable, "cannot be kept in /state: permission denied"},
    };
    for (const auto &c : cases) {
        RunOutcome outcome;
        outcome.kind = c.kind;
        // 3u << 20 is 3 × 1048576 = 3145728 bytes, which the NoUndoRoom message shows as 3 MB; 1u
        // << 20 shows as 1 MB.
        outcome.undoBytesNeeded = 3u << 20;
        outcome.undoBytesFree = 1u << 20;
        outcome.undoFolder = "/state";
        // The undo folder and EACCES make up the UndoUnavailable text "cannot be kept in /state:
        // permission denied".
        outcome.undoError = EACCES;
        EXPECT_NE(text(Messages::runOutcome(outcome)).find(c.says), std::string::npos) << c.says;
    }
}

// An undo folder another user could use is refused with what the user can do about it, by
// a run, by the question whether to go on without undo, and by undo.
TEST(Messages, AnUndoFolderRefusedSaysWhyAndWhatToDo)
{
    // Each UndoFolderProblem brings its own explanation. For OpenToOthers the explanation names
    // the chmod command with the folder in it.
    const struct {
        UndoFolderProblem problem;
        const char *says;
    } cases[] = {
        {UndoFolderProblem::NoHome, "neither HOME nor XDG_STATE_HOME names one"},
        {UndoFolderProblem::SymbolicLink, "/state is a symbolic link"},
        {UndoFolderProblem::NotOwned, "/state belongs to another user"},
        {UndoFolderProblem::OpenToOthers, "(chmod 700 /state)"},
    };
    // The same problem is set on both a refused run and a refused undo, so that all three texts
    // can be checked for the same fragments.
    for (const auto &c : cases) {
        RunOutcome run;
        run.kind = RunOutcome::Kind::UndoUnavailable;
        run.undoFolder = "/state";
        run.undoError = EACCES;
        run.undoProblem = c.problem;
        UndoOutcome undo;
        undo.kind = UndoOutcome::Kind::Unavailable;
        undo.undoFolder = "/state";
        undo.undoError = EACCES;
        undo.undoProblem = c.problem;
        // Each of the three texts must explain the problem and also tell the user to try again.
        for (const QString &said : {Messages::runOutcome(run), Messages::noUndoQuestion(run),
                                    Messages::undoOutcome(undo)}) {
            EXPECT_NE(text(said).find(c.says), std::string::npos) << text(said);
            EXPECT_NE(text(said).find("try again"), std::string::npos) << text(said);
        }
    }
}

// Restore failures follow the restored count after a blank line, under a heading in the singular
// for one file.
TEST(Messages, UndoAndRecovery)
{
    UndoOutcome undone;
    undone.restored = 5;
    undone.failures = {{"/x", FileStep::Restore, Cause::ChangedSinceRun, 0}};
    EXPECT_EQ(text(Messages::undoOutcome(undone)),
              "Undo completed. 5 file(s) restored.\n\n1 file could not be restored:\n"
              "/x: changed since the run, so it was left as it is");
    // Superseded still produces a message, and that message says plainly that nothing was undone.
    UndoOutcome superseded;
    superseded.kind = UndoOutcome::Kind::Superseded;
    EXPECT_NE(text(Messages::undoOutcome(superseded)).find("Nothing was undone."),
              std::string::npos);
    // Each nonzero count in the report becomes its own sentence in the recovery text.
    RecoveryReport report;
    report.keptNew = 2;
    report.rolledBack = 1;
    report.temporariesRemoved = 1;
    const std::string said = text(Messages::recovery(report));
    EXPECT_NE(said.find("2 file(s) keep their new content"), std::string::npos);
    EXPECT_NE(said.find("1 file(s) were put back"), std::string::npos);
    EXPECT_NE(said.find("1 temporary file(s) were removed"), std::string::npos);
    // Undo is offered only where there is something to take back.
    EXPECT_EQ(said.find("Undo Last Replace"), std::string::npos);
    // Setting undoable is all it takes for the sentence naming the Undo button to appear.
    report.undoable = true;
    EXPECT_NE(
        text(Messages::recovery(report)).find("\"Undo Last Replace\" can still take the run back."),
        std::string::npos);
}

// What undo would take back, in words: the texts shortened, when, how many files.
TEST(Messages, TheRunUndoWouldTakeBack)
{
    // The current time is passed into runSummary, so "today" and "yesterday" are judged against
    // this fixed time and not against the clock.
    const QDateTime now(QDate(2026, 5, 3), QTime(18, 0));
    // Converts a time to nanoseconds since the epoch: milliseconds × 1000000, the unit the run
    // description's time is kept in.
    const auto at = [](const QDateTime &when) {
        return std::optional<std::int64_t>(when.toMSecsSinceEpoch() * 1000000);
    };
    // The first two cases cover "today at" and "yesterday at", and the third an older run shown
    // with its full date. An empty replacement reads "removed". A line break shows as U+21B5 and a
    // tab as \x09. A text of 40 characters is shortened and ends with an ellipsis, and a run with
    // no time leaves the "when" part out.
    const struct {
        RunDescription run;
        const char *said;
    } cases[] = {
        {{{"fish", "cat"}, at(QDateTime(QDate(2026, 5, 3), QTime(14, 5))), 30},
         "\"fish\" replaced by \"cat\" today at 14:05 in 30 file(s)"},
        {{{"fish", ""}, at(QDateTime(QDate(2026, 5, 2), QTime(9, 12))), 1},
         "\"fish\" removed yesterday at 09:12 in 1 file(s)"},
        {{{"a\nb\tc", "x"}, at(QDateTime(QDate(2025, 12, 24), QTime(23, 59))), 2},
         "\"a\u21b5b\\x09c\" replaced by \"x\" on 24 December 2025 at 23:59 in 2 file(s)"},
        {{{std::string(40, 'w'), "y"}, std::nullopt, 3},
         "\"wwwwwwwwwwwwwwwwwwwwwwwwwwwww\u2026\" replaced by \"y\" in 3 file(s)"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(text(Messages::runSummary(c.run, now)), c.said);

    // The question wraps the summary in a question and adds the rule that files changed since the
    // run are left alone. undoing is the one-line text shown while undo works.
    const RunDescription run{{"fish", "cat"}, std::nullopt, 3};
    EXPECT_EQ(text(Messages::undoQuestion(run)),
              "Undo the last replacement run?\n\n\"fish\" replaced by \"cat\" in 3 file(s).\n\n"
              "Each of these files goes back to what it held before the run, unless it has "
              "been changed since.");
    EXPECT_EQ(text(Messages::undoing(run)),
              "Undoing the last replacement run: \"fish\" replaced by \"cat\" in 3 file(s).");
}

// After a crash the start says which run undo would now take back: the one cut short, or,
// when that one changed nothing, the one before; the batch mode names its own option.
TEST(Messages, RecoverySaysWhichRunUndoWouldTakeBack)
{
    // When the crashed run can still be undone, its own description follows the sentence about the
    // Undo button.
    const RunDescription earlier{{"old", "new"}, std::nullopt, 7};
    const RunDescription crashed{{"fish", "cat"}, std::nullopt, 2};
    RecoveryReport report;
    report.keptNew = 2;
    report.undoable = true;
    const std::string itself = text(Messages::recovery(report, crashed));
    EXPECT_NE(itself.find("\"Undo Last Replace\" can still take the run back. It was: \"fish\" "
                          "replaced by \"cat\" in 2 file(s)."),
              std::string::npos);
    // A crashed run that kept no file and cannot be undone sends undo to the earlier run, and the
    // text names that run.
    report.keptNew = 0;
    report.undoable = false;
    const std::string before = text(Messages::recovery(report, earlier));
    EXPECT_NE(before.find("It changed no file for good, so \"Undo Last Replace\" would take back "
                          "an earlier run: \"old\" replaced by \"new\" in 7 file(s)."),
              std::string::npos);
    // With no run described, recovery does not mention undo at all.
    EXPECT_EQ(text(Messages::recovery(report)).find("Undo"), std::string::npos);

    // The undo command is a setting shared by every later Messages call. It is set back to Button
    // right after the two texts are made and before any check, so the tests that follow see the
    // button wording.
    Messages::setUndoCommand(Messages::UndoCommand::Option);
    const std::string batch = text(Messages::recovery(report, earlier));
    // A LeftIncomplete reason also points to undo, so it must follow the same setting.
    const std::string reason =
        text(Messages::reason({"/a", FileStep::Write, Cause::LeftIncomplete, ENOSPC}));
    Messages::setUndoCommand(Messages::UndoCommand::Button);
    // In the Option form both texts name the command-line option and never the button.
    for (const std::string &said : {batch, reason}) {
        EXPECT_NE(said.find("quillfen-vext --undo-last"), std::string::npos) << said;
        EXPECT_EQ(said.find("Undo Last Replace"), std::string::npos) << said;
    }
}

} // namespace
} // namespace qvext
