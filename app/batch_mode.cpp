/*
 * Runs the program from the command line with no window. The arguments become an Arguments value:
 * the list file and any text files named are read while parsing, and each text has its line breaks
 * marked. Then one of three things happens: the last run is undone, the run is shown as a diff, or
 * the run is made. Before a preview or a run, an interrupted earlier run or undo is finished
 * first. Results go to standard output, every file not changed goes to standard error, and the
 * exit status is 0, 1 or 2.
 */
#include "batch_mode.h"

#include "diff_output.h"
#include "file_encoding.h"
#include "line_breaks.h"
#include "list_file.h"
#include "messages.h"
#include "path_text.h"
#include "preview.h"
#include "recovery.h"
#include "regex_matcher.h"
#include "replacement_run.h"
#include "run_preview.h"
#include "undo.h"
#include "undo_store.h"
#include "unified_diff.h"

#include <QCoreApplication>
#include <algorithm>
#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <variant>

namespace qvext {
namespace {

// Exit statuses: kHandled when every file was handled, kFailed when a file failed or nothing could
// be done, kBadUsage when the command line is wrong or a file it names cannot be read.
constexpr int kHandled = 0;
constexpr int kFailed = 1;
constexpr int kBadUsage = 2;

// The most a text may hold, so that an endless pipe is refused long before memory
// runs out.
constexpr std::size_t kMostInputMiB = 256;
// 256 shifted left by 20 is 268,435,456 bytes.
constexpr std::size_t kMostInputBytes = kMostInputMiB << 20;

// Printed whole to standard output for --help, and to standard error after the reason for a bad
// command line.
const char *const kUsage =
    "usage: quillfen-vext --list FILE.lst (--find TEXT | --find-file FILE)\n"
    "                     (--replace TEXT | --replace-file FILE) [--preview] [--no-undo]\n"
    "                     [--ignore-case] [--word] [--regex] [--legacy-encoding NAME]\n"
    "       quillfen-vext --undo-last\n"
    "       quillfen-vext [FILE.lst]    (the window, with the list loaded)\n"
    "       quillfen-vext -h | --help\n"
    "A line break in a text (LF or CR LF) stands for each file's own line break.\n"
    "A text from a file or a pipe holds at most 256 MiB, a list at most 128 MB.\n"
    "--ignore-case: upper and lower case alike (Unicode simple case folding).\n"
    "--word: only where no letter, digit or _ comes just before or just after.\n"
    "--regex: TEXT is a regular expression (PCRE2, Perl's syntax); $1, ${name} and $$\n"
    "         in the replacement.\n"
    "Files with a UTF-16 byte-order mark are searched and written in UTF-16. When the texts\n"
    "hold more than ASCII, a file that is not valid UTF-8 is read in an 8-bit encoding:\n"
    "--legacy-encoding NAME names it as iconv does (default windows-1252).\n"
    "A file listed twice is replaced twice; --preview shows what the run would do.\n"
    "Files not changed are named on standard error, one a line.\n";

// The optionals tell "not given" apart from "given but empty", so a flag given twice can be
// refused. list holds the entries already read from the list file, not its path.
struct Arguments {
    std::optional<QByteArrayList> list;
    std::optional<std::string> find;
    std::optional<std::string> replace;
    bool preview = false;
    bool noUndo = false;
    bool undoLast = false;
    SearchOptions options;
    std::string legacyEncoding;
};

// The text is converted to the locale's 8-bit encoding, which runBatchMode sets from the
// environment, and one line break is added.
void say(FILE *to, const QString &text)
{
    const QByteArray bytes = text.toLocal8Bit();
    std::fwrite(bytes.constData(), 1, static_cast<std::size_t>(bytes.size()), to);
    std::fputc('\n', to);
}

// Returns kBadUsage so that a caller can write return badUsage(...).
int badUsage(const std::string &why)
{
    std::fprintf(stderr, "quillfen-vext: %s\n%s", why.c_str(), kUsage);
    return kBadUsage;
}

// A pipe or a terminal (process substitution, /dev/stdin), read to its end.
std::optional<FileFailure> readStream(const std::string &path, std::string &bytes)
{
    // Only a FIFO or a character device is read here. Any other kind of file yields NotRegularFile
    // with error 0, and a failed open yields System with the saved errno. errno is copied before
    // close, which may change it.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    struct stat info {};
    if (fd < 0 || ::fstat(fd, &info) != 0 || !(S_ISFIFO(info.st_mode) || S_ISCHR(info.st_mode))) {
        const int err = errno;
        if (fd >= 0)
            ::close(fd);
        return FileFailure{path, FileStep::Read, fd < 0 ? Cause::System : Cause::NotRegularFile,
                           fd < 0 ? err : 0};
    }
    // 64 KiB on the stack; each read appends at most this much.
    char buffer[1 << 16];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got == 0)
            break;
        // A read cut short by a signal is tried again and does not count as a failure.
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            const int err = errno;
            ::close(fd);
            return FileFailure{path, FileStep::Read, Cause::System, err};
        }
        // The check comes before the append, so bytes never goes over the limit. For example, with
        // 268,435,000 bytes held, a read of 500 more is refused with EFBIG.
        if (bytes.size() + static_cast<std::size_t>(got) > kMostInputBytes) {
            ::close(fd); // an endless pipe, such as /dev/zero
            return FileFailure{path, FileStep::Read, Cause::System, EFBIG};
        }
        // A failed allocation becomes an ENOMEM failure for this file, so the program reports it
        // instead of ending.
        try {
            bytes.append(buffer, static_cast<std::size_t>(got));
        } catch (const std::bad_alloc &) {
            ::close(fd);
            return FileFailure{path, FileStep::Read, Cause::System, ENOMEM};
        }
    }
    ::close(fd);
    return std::nullopt;
}

// The path is stat'ed once to choose how to read it. A regular file larger than the limit is
// refused without being read, and a pipe or device is streamed. Anything else, including a path
// that does not exist, goes to readWholeFile, which reports its own failure. EFBIG gets its own
// message naming the limit; every other failure gets Messages::reason. Either way, why becomes
// "path: reason".
std::optional<std::string> fileText(const std::string &path, std::string &why)
{
    std::string bytes;
    // Opened once: a named pipe opened twice would wait for a second writer.
    struct stat info {};
    const bool found = ::stat(path.c_str(), &info) == 0;
    const bool stream = found && (S_ISFIFO(info.st_mode) || S_ISCHR(info.st_mode));
    std::optional<FileFailure> bad;
    if (found && S_ISREG(info.st_mode) &&
        static_cast<std::uint64_t>(info.st_size) > kMostInputBytes)
        bad = FileFailure{path, FileStep::Read, Cause::System, EFBIG};
    else
        bad = stream ? readStream(path, bytes) : readWholeFile(path, bytes);
    if (!bad)
        return bytes;
    const QString reason = bad->error == EFBIG
                               ? QCoreApplication::translate(
                                     "Messages", "longer than %1 MiB, the most a text may hold")
                                     .arg(kMostInputMiB)
                               : Messages::reason(*bad);
    why = (displayPath(QByteArray::fromStdString(path)) + QStringLiteral(": ") + reason)
              .toStdString();
    return std::nullopt;
}

// The entries of the list file at path, which must be a list as the window would take it.
std::optional<QByteArrayList> listEntries(const std::string &path, std::string &why)
{
    // readListFile returns the entries or an error. A ListFileProblem is worded by
    // listFileRefusal; a FileFailure becomes "path: reason".
    const QByteArray name = QByteArray::fromStdString(path);
    std::variant<QByteArrayList, ListFileError> read = readListFile(name);
    if (auto *entries = std::get_if<QByteArrayList>(&read))
        return std::move(*entries);
    const ListFileError &error = std::get<ListFileError>(read);
    if (const auto *problem = std::get_if<ListFileProblem>(&error))
        why = listFileRefusal(name, *problem).toLocal8Bit().toStdString();
    else
        why = displayPath(name).toStdString() + ": " +
              Messages::reason(std::get<FileFailure>(error)).toStdString();
    return std::nullopt;
}

// The arguments are bytes as the shell gave them, so any file name and any text arrive whole.
// unreadable: the arguments were right, but a file they name could not be read or is no list.
std::optional<Arguments> parse(int argc, char *argv[], std::string &why, bool &unreadable)
{
    // Arguments are read left to right, and value() takes the next one as the flag's value, even
    // if it starts with "--". On failure, why holds the reason. A return with why empty means help
    // was asked for, and runBatchMode prints the usage for that. -h stops parsing at once, so
    // later arguments are not checked.
    Arguments args;
    for (int i = 1; i < argc; ++i) {
        const std::string_view flag = argv[i];
        auto value = [&]() -> std::optional<std::string> {
            if (i + 1 >= argc) {
                why = std::string(flag) + " needs a value";
                return std::nullopt;
            }
            return std::string(argv[++i]);
        };
        // --find and --replace, and their -file forms, share the code after the if chain through
        // slot. A null slot means the branch has already dealt with the flag.
        std::optional<std::string> *slot = nullptr;
        bool fromFile = false;
        if (flag == "--help" || flag == "-h") {
            why.clear();
            return std::nullopt;
        } else if (flag == "--preview") {
            args.preview = true;
        } else if (flag == "--no-undo") {
            args.noUndo = true;
        } else if (flag == "--ignore-case") {
            args.options.matchCase = false;
        } else if (flag == "--word") {
            args.options.wholeWord = true;
        } else if (flag == "--regex") {
            args.options.regex = true;
        } else if (flag == "--legacy-encoding") {
            const std::optional<std::string> name = value();
            if (!name)
                return std::nullopt;
            // A name LegacyCharset::named rejects ends parsing, with why passed in for the reason.
            if (!LegacyCharset::named(*name, why))
                return std::nullopt;
            args.legacyEncoding = *name;
        } else if (flag == "--undo-last") {
            args.undoLast = true;
        } else if (flag == "--list") {
            if (args.list) {
                why = "--list given twice";
                return std::nullopt;
            }
            const std::optional<std::string> path = value();
            if (!path)
                return std::nullopt;
            // The list is read when --list is met, so a later mistake on the command line is
            // reported only after the list has been read. A list that cannot be read sets
            // unreadable.
            if (!(args.list = listEntries(*path, why))) {
                unreadable = true;
                return std::nullopt;
            }
        } else if (flag == "--find" || flag == "--find-file") {
            slot = &args.find;
            fromFile = flag == "--find-file";
        } else if (flag == "--replace" || flag == "--replace-file") {
            slot = &args.replace;
            fromFile = flag == "--replace-file";
        } else {
            why = "unknown argument " + std::string(flag);
            return std::nullopt;
        }
        if (!slot)
            continue;
        // A repeated flag is refused before its value is consumed.
        if (slot->has_value()) {
            why = std::string(flag) + " given twice";
            return std::nullopt;
        }
        // The text, whether given inline or read from a file, goes through markLineBreaks before
        // it is stored. A file that cannot be read sets unreadable and leaves given empty.
        std::optional<std::string> given = value();
        if (given && fromFile && !(given = fileText(*given, why)))
            unreadable = true;
        if (!given)
            return std::nullopt;
        *slot = markLineBreaks(*given);
    }
    // --undo-last must stand alone. Any other flag, a non-default search option as exact() reports
    // it, or a legacy encoding is refused.
    if (args.undoLast) {
        if (args.list || args.find || args.replace || args.preview || args.noUndo ||
            !args.options.exact() || !args.legacyEncoding.empty()) {
            why = "--undo-last takes no other argument";
            return std::nullopt;
        }
        return args;
    }
    if (!args.list || !args.find || !args.replace) {
        why = "--list, a text to find and a replacement text are all needed";
        return std::nullopt;
    }
    // Checked after the line breaks are marked, so an empty --find-file is refused here too.
    if (args.find->empty()) {
        why = "the text to find is empty";
        return std::nullopt;
    }
    // The pattern is checked once, before any file is touched. The message and offset from
    // patternError are worded by Messages::badPattern.
    if (const std::optional<PatternError> error =
            patternError({*args.find, *args.replace, args.options})) {
        why = Messages::badPattern(QString::fromStdString(error->message), error->offset)
                  .toLocal8Bit()
                  .toStdString();
        return std::nullopt;
    }
    return args;
}

// Each file named, with why, on a line of its own.
void sayEach(const std::vector<FileFailure> &files)
{
    // One line on standard error for each failure, as "path: reason".
    for (const FileFailure &f : files)
        say(stderr, displayPath(QByteArray::fromStdString(f.path)) + QStringLiteral(": ") +
                        Messages::reason(f));
}

// What the start found of a run or an undo cut short, with every file it could not settle,
// and which run undo would now take back.
void sayRecovery(RecoveryReport report, const std::optional<RunDescription> &last = std::nullopt)
{
    // A moved-from vector is left valid but unspecified, and clear makes it surely empty.
    // Messages::recovery then states the summary without the files, and each file follows on its
    // own line.
    const std::vector<FileFailure> failures = std::move(report.failures);
    report.failures.clear();
    say(stderr, Messages::recovery(report, last));
    sayEach(failures);
}

std::optional<RecoveryReport> recoverEarlierWork(const std::string &folder)
{
    // Something is reported only when recovery found interrupted work; the last run undo would
    // take back is named with it.
    std::optional<RecoveryReport> report = recoverInterrupted(folder);
    if (report)
        sayRecovery(*report, describeLastRun(folder));
    return report;
}

int undoLast(const std::string &folder)
{
    // undoFinished is set by the recovered callback when the recovery report says an undo was cut
    // short.
    bool undoFinished = false;
    UndoReports reports;
    reports.recovered = [&undoFinished](const RecoveryReport &report,
                                        const std::optional<RunDescription> &last) {
        sayRecovery(report, last);
        undoFinished = report.undo;
    };
    // Said before it starts, as the window asks before it starts.
    reports.starting = [](const RunDescription &run) { say(stdout, Messages::undoing(run)); };
    UndoOutcome outcome = undoLastRun(folder, std::nullopt, reports);
    // An undo cut short is this undo: it has now been finished, its files already named.
    if (undoFinished) {
        UndoOutcome finished;
        finished.restored = outcome.restored;
        say(stdout, Messages::undoOutcome(finished));
        return outcome.failures.empty() ? kHandled : kFailed;
    }
    // Handled only when the undo completed and no file failed.
    const bool handled = outcome.kind == UndoOutcome::Kind::Completed && outcome.failures.empty();
    // The same move-then-clear as in sayRecovery, so undoOutcome's text leaves out the lists that
    // sayEach prints after it.
    const std::vector<FileFailure> failures = std::move(outcome.failures);
    const std::vector<FileFailure> notKept = std::move(outcome.notKept);
    outcome.failures.clear();
    outcome.notKept.clear();
    say(stdout, Messages::undoOutcome(outcome));
    sayEach(failures);
    sayEach(notKept);
    return handled ? kHandled : kFailed;
}

// The diff goes to standard output through DiffOutput. Each failure is named on standard error as
// it happens, and the summary goes to standard error too, so standard output holds the diff alone.
// Any failed file or failed write gives kFailed.
int preview(const std::vector<std::string> &paths, const ExchangeTexts &texts)
{
    int result = kHandled;
    std::int64_t replacements = 0;
    std::int64_t files = 0;
    DiffOutput out;
    diffRun(
        paths, texts, [&out](std::string_view piece) { out.put(piece); },
        [&](const FileDiffCounts &file) {
            replacements += file.replacements;
            files += file.listingsChanged; // counted as the review counts them
        },
        [&](const FileFailure &failure) {
            sayEach({failure});
            result = kFailed;
        });
    // The writes happen on DiffOutput's own thread, so error() is final only after finish has
    // joined it.
    out.finish();
    if (out.error() != 0) {
        std::fprintf(stderr,
                     "quillfen-vext: the diff could not be written to standard output: %s\n",
                     std::strerror(out.error()));
        result = kFailed;
    }
    say(stderr,
        QCoreApplication::translate("Messages", "%1 replacement(s) would be made in %2 file(s); "
                                                "nothing was written.")
            .arg(replacements)
            .arg(files));
    return result;
}

// runReplacement is given the default undo folder, and keepUndo is false only with --no-undo. Work
// it recovered first is reported before this run's outcome.
int replace(const std::vector<std::string> &paths, const ExchangeTexts &texts, bool keepUndo)
{
    SilentObserver quiet;
    RunOutcome outcome =
        runReplacement({paths, texts, defaultUndoFolder(), keepUndo, nullptr}, quiet);
    if (outcome.recovered)
        sayRecovery(*outcome.recovered);
    // The outcome on standard output, first saying how many files were left unchanged; every
    // file not changed, or not kept whole, on standard error, one a line, however many.
    const bool handled = outcome.kind == RunOutcome::Kind::Completed && outcome.failures.empty() &&
                         !outcome.cancelled;
    const std::vector<FileFailure> failures = std::move(outcome.failures);
    const std::vector<FileFailure> notKept = std::move(outcome.notKept);
    outcome.failures.clear();
    outcome.notKept.clear();
    QString message = Messages::runOutcome(outcome);
    if (!failures.empty()) {
        // With 3 failures out of 10 files tried, notChanged(3, 10). std::max keeps the total from
        // being smaller than the failures: 5 failures with filesTried 2 give notChanged(5, 5).
        const auto failed = static_cast<std::int64_t>(failures.size());
        message = Messages::notChanged(failed, std::max(outcome.filesTried, failed)) +
                  QStringLiteral("\n\n") + message;
    }
    say(stdout, message);
    sayEach(failures);
    sayEach(notKept);
    // Shown when the run could not keep undo data, pointing to the flag that goes without it.
    if (outcome.kind == RunOutcome::Kind::NoUndoRoom ||
        outcome.kind == RunOutcome::Kind::UndoUnavailable)
        say(stderr, QCoreApplication::translate(
                        "Messages", "Run again with --no-undo to replace without undo data."));
    return handled ? kHandled : kFailed;
}

} // namespace

// Any argument starting with "--", or exactly "-h", chooses batch mode. A lone file name or any
// other single-dash argument leaves it to the window.
bool wantsBatchMode(int argc, char *argv[])
{
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg.substr(0, 2) == "--" || arg == "-h")
            return true;
    }
    return false;
}

int runBatchMode(int argc, char *argv[])
{
    // No application object: nothing here waits on an event loop, and a script's run need not
    // pay for one. The locale comes from the environment, as the application object takes it.
    std::setlocale(LC_ALL, "");
    Messages::setUndoCommand(Messages::UndoCommand::Option);
    std::string why;
    bool unreadable = false;
    std::optional<Arguments> args = parse(argc, argv, why, unreadable);
    // Help is told apart by an empty why. A file that cannot be read is reported without the
    // usage, and any other mistake with it. All three end before the undo folder is touched.
    if (!args && why.empty()) {
        std::fputs(kUsage, stdout);
        return kHandled;
    }
    if (!args && unreadable) {
        std::fprintf(stderr, "quillfen-vext: %s\n", why.c_str()); // the usage would bury it
        return kBadUsage;
    }
    if (!args)
        return badUsage(why);
    // --undo-last skips the separate recovery step below; undoLastRun reports recovery itself
    // through reports.recovered.
    if (args->undoLast)
        return undoLast(defaultUndoFolder());
    // A run or an undo cut short is finished before anything else is done.
    recoverEarlierWork(defaultUndoFolder());
    std::vector<std::string> paths;
    // Each list entry is converted by enginePath before being handed to the engine.
    paths.reserve(static_cast<std::size_t>(args->list->size()));
    for (const QByteArray &entry : std::as_const(*args->list))
        paths.push_back(enginePath(entry));
    args->list.reset(); // a long list is held once
    ExchangeTexts texts{*args->find, *args->replace, args->options};
    texts.legacyEncoding = args->legacyEncoding;
    if (args->preview)
        return preview(paths, texts);
    return replace(paths, texts, !args->noUndo);
}

} // namespace qvext
