// The sentences the user reads, made from the engine's data: the status line's texts, the
// completion message, and why each file failed.
#include "messages.h"

#include <cerrno>
#include <gtest/gtest.h>

namespace qvext {
namespace {

std::string text(const QString &s)
{
    return s.toStdString();
}

TEST(Messages, StatusTexts)
{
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
    for (const auto &c : cases)
        EXPECT_EQ(text(Messages::reason(c.failure)), c.shown);
}

TEST(Messages, CompletionMessage)
{
    RunOutcome done;
    done.replacements = 7;
    EXPECT_EQ(text(Messages::runOutcome(done)),
              "Replacement process completed. 7 replacement(s) made.");

    RunOutcome failed;
    failed.replacements = 3;
    failed.failures = {{"/missing.txt", FileStep::Read, Cause::System, ENOENT},
                       {"/caf\xe9.txt", FileStep::Write, Cause::System, EACCES}};
    EXPECT_EQ(text(Messages::runOutcome(failed)),
              "Replacement process completed. 3 replacement(s) made.\n\n"
              "2 files were not changed:\n"
              "/missing.txt: cannot read: no such file or folder\n"
              "/caf\\xE9.txt: cannot write: permission denied");

    RunOutcome many;
    for (int i = 0; i < 13; ++i)
        many.failures.push_back({"/f" + std::to_string(i), FileStep::Read, Cause::System, ENOENT});
    const std::string listed = text(Messages::runOutcome(many));
    EXPECT_NE(listed.find("13 files were not changed:"), std::string::npos);
    EXPECT_NE(listed.find("/f9: cannot read"), std::string::npos);
    EXPECT_EQ(listed.find("/f10:"), std::string::npos);
    EXPECT_NE(listed.find("\n... and 3 more."), std::string::npos);

    RunOutcome cancelled;
    cancelled.cancelled = true;
    cancelled.filesChanged = 4;
    cancelled.replacements = 9;
    EXPECT_NE(text(Messages::runOutcome(cancelled)).find("4 file(s)"), std::string::npos);
}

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
        outcome.undoBytesNeeded = 3u << 20;
        outcome.undoBytesFree = 1u << 20;
        outcome.undoFolder = "/state";
        outcome.undoError = EACCES;
        EXPECT_NE(text(Messages::runOutcome(outcome)).find(c.says), std::string::npos) << c.says;
    }
}

TEST(Messages, UndoAndRecovery)
{
    UndoOutcome undone;
    undone.restored = 5;
    undone.failures = {{"/x", FileStep::Restore, Cause::ChangedSinceRun, 0}};
    EXPECT_EQ(text(Messages::undoOutcome(undone)),
              "Undo completed. 5 file(s) restored.\n\n1 file could not be restored:\n"
              "/x: changed since the run, so it was left as it is");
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
    report.undoable = true;
    EXPECT_NE(
        text(Messages::recovery(report)).find("\"Undo Last Replace\" can still take the run back."),
        std::string::npos);
}

} // namespace
} // namespace qvext
