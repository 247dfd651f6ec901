#include "batch_mode.h"

#include "line_breaks.h"
#include "list_file.h"
#include "messages.h"
#include "path_text.h"
#include "preview.h"
#include "recovery.h"
#include "replacement_run.h"
#include "undo.h"
#include "undo_store.h"
#include "unified_diff.h"

#include <QCoreApplication>
#include <cerrno>
#include <cstdio>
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

constexpr int kHandled = 0;
constexpr int kFailed = 1;
constexpr int kBadUsage = 2;

const char *const kUsage =
    "usage: quillfen-vext --list FILE.lst (--find TEXT | --find-file FILE)\n"
    "                     (--replace TEXT | --replace-file FILE) [--preview] [--no-undo]\n"
    "       quillfen-vext --undo-last\n"
    "       quillfen-vext [FILE.lst]    (the window, with the list loaded)\n"
    "A line break in a text (LF or CR LF) stands for each file's own line break.\n";

struct Arguments {
    std::optional<QByteArrayList> list;
    std::optional<std::string> find;
    std::optional<std::string> replace;
    bool preview = false;
    bool noUndo = false;
    bool undoLast = false;
};

void say(FILE *to, const QString &text)
{
    const QByteArray bytes = text.toLocal8Bit();
    std::fwrite(bytes.constData(), 1, static_cast<std::size_t>(bytes.size()), to);
    std::fputc('\n', to);
}

int badUsage(const std::string &why)
{
    std::fprintf(stderr, "quillfen-vext: %s\n%s", why.c_str(), kUsage);
    return kBadUsage;
}

// A pipe or a terminal (process substitution, /dev/stdin), read to its end.
std::optional<FileFailure> readStream(const std::string &path, std::string &bytes)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    struct stat info {};
    if (fd < 0 || ::fstat(fd, &info) != 0 || !(S_ISFIFO(info.st_mode) || S_ISCHR(info.st_mode))) {
        const int err = errno;
        if (fd >= 0)
            ::close(fd);
        return FileFailure{path, FileStep::Read, fd < 0 ? Cause::System : Cause::NotRegularFile,
                           fd < 0 ? err : 0};
    }
    char buffer[1 << 16];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got == 0)
            break;
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            const int err = errno;
            ::close(fd);
            return FileFailure{path, FileStep::Read, Cause::System, err};
        }
        try {
            bytes.append(buffer, static_cast<std::size_t>(got));
        } catch (const std::bad_alloc &) { // an endless pipe, such as /dev/zero
            ::close(fd);
            return FileFailure{path, FileStep::Read, Cause::System, ENOMEM};
        }
    }
    ::close(fd);
    return std::nullopt;
}

std::optional<std::string> fileText(const std::string &path, std::string &why)
{
    std::string bytes;
    // Opened once: a named pipe opened twice would wait for a second writer.
    struct stat info {};
    const bool stream =
        ::stat(path.c_str(), &info) == 0 && (S_ISFIFO(info.st_mode) || S_ISCHR(info.st_mode));
    if (const std::optional<FileFailure> bad =
            stream ? readStream(path, bytes) : readWholeFile(path, bytes)) {
        why = displayPath(QByteArray::fromStdString(path)).toStdString() + ": " +
              Messages::reason(*bad).toStdString();
        return std::nullopt;
    }
    return bytes;
}

// The entries of the list file at path, which must be a list as the window would take it.
std::optional<QByteArrayList> listEntries(const std::string &path, std::string &why)
{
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
std::optional<Arguments> parse(int argc, char *argv[], std::string &why)
{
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
        std::optional<std::string> *slot = nullptr;
        bool fromFile = false;
        if (flag == "--help") {
            why.clear();
            return std::nullopt;
        } else if (flag == "--preview") {
            args.preview = true;
        } else if (flag == "--no-undo") {
            args.noUndo = true;
        } else if (flag == "--undo-last") {
            args.undoLast = true;
        } else if (flag == "--list") {
            if (args.list) {
                why = "--list given twice";
                return std::nullopt;
            }
            const std::optional<std::string> path = value();
            if (!path || !(args.list = listEntries(*path, why)))
                return std::nullopt;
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
        if (slot->has_value()) {
            why = std::string(flag) + " given twice";
            return std::nullopt;
        }
        std::optional<std::string> given = value();
        if (given && fromFile)
            given = fileText(*given, why);
        if (!given)
            return std::nullopt;
        *slot = markLineBreaks(*given);
    }
    if (args.undoLast) {
        if (args.list || args.find || args.replace || args.preview || args.noUndo) {
            why = "--undo-last takes no other argument";
            return std::nullopt;
        }
        return args;
    }
    if (!args.list || !args.find || !args.replace) {
        why = "--list, a text to find and a replacement text are all needed";
        return std::nullopt;
    }
    if (args.find->empty()) {
        why = "the text to find is empty";
        return std::nullopt;
    }
    return args;
}

// Says what the start found of a run or an undo cut short, and which run undo would now
// take back.
std::optional<RecoveryReport> recoverEarlierWork(const std::string &folder)
{
    std::optional<RecoveryReport> report = recoverInterrupted(folder);
    if (report)
        say(stderr, Messages::recovery(*report, describeLastRun(folder)));
    return report;
}

int undoLast(const std::string &folder)
{
    UndoOutcome outcome;
    // An undo cut short is this undo: it has now been finished.
    if (const std::optional<RecoveryReport> report = recoverEarlierWork(folder);
        report && report->undo) {
        outcome.restored = report->restored;
        outcome.failures = report->failures;
    } else {
        // Said before it starts, as the window asks before it starts.
        const std::optional<RunDescription> run = describeLastRun(folder);
        if (run)
            say(stdout, Messages::undoing(*run));
        outcome = undoLastRun(folder, run);
        if (outcome.recovered)
            say(stderr, Messages::recovery(*outcome.recovered));
    }
    say(stdout, Messages::undoOutcome(outcome));
    return outcome.kind == UndoOutcome::Kind::Completed && outcome.failures.empty() ? kHandled
                                                                                    : kFailed;
}

int preview(const std::vector<std::string> &paths, const ExchangeTexts &texts)
{
    int result = kHandled;
    std::int64_t replacements = 0;
    std::int64_t files = 0;
    for (const std::string &path : paths) {
        if (path.empty())
            continue;
        SilentObserver quiet;
        const PreviewResult changed = previewFile(path, texts, quiet);
        std::string before;
        std::optional<FileFailure> bad = changed.failure;
        // The old text is read only for a file that changes: it and the new one are all a
        // diff holds.
        if (!bad && changed.replacements > 0)
            bad = readWholeFile(path, before);
        if (bad) {
            say(stderr, displayPath(QByteArray::fromStdString(path)) + QStringLiteral(": ") +
                            Messages::reason(*bad));
            result = kFailed;
            continue;
        }
        if (changed.replacements == 0)
            continue;
        unifiedDiff(before, changed, path, [](std::string_view piece) {
            std::fwrite(piece.data(), 1, piece.size(), stdout);
        });
        replacements += changed.replacements;
        ++files;
    }
    say(stderr,
        QCoreApplication::translate("Messages", "%1 replacement(s) would be made in %2 file(s); "
                                                "nothing was written.")
            .arg(replacements)
            .arg(files));
    return result;
}

int replace(const std::vector<std::string> &paths, const ExchangeTexts &texts, bool keepUndo)
{
    SilentObserver quiet;
    const RunOutcome outcome =
        runReplacement({paths, texts, defaultUndoFolder(), keepUndo, nullptr}, quiet);
    if (outcome.recovered)
        say(stderr, Messages::recovery(*outcome.recovered));
    say(stdout, Messages::runOutcome(outcome, true)); // every failure: nothing hides the rest
    if (outcome.kind == RunOutcome::Kind::NoUndoRoom ||
        outcome.kind == RunOutcome::Kind::UndoUnavailable)
        say(stderr, QCoreApplication::translate(
                        "Messages", "Run again with --no-undo to replace without undo data."));
    return outcome.kind == RunOutcome::Kind::Completed && outcome.failures.empty() &&
                   !outcome.cancelled
               ? kHandled
               : kFailed;
}

} // namespace

bool wantsBatchMode(int argc, char *argv[])
{
    for (int i = 1; i < argc; ++i) {
        if (std::string_view(argv[i]).substr(0, 2) == "--")
            return true;
    }
    return false;
}

int runBatchMode(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    Messages::setUndoCommand(Messages::UndoCommand::Option);
    std::string why;
    std::optional<Arguments> args = parse(argc, argv, why);
    if (!args && why.empty()) {
        std::fputs(kUsage, stdout);
        return kHandled;
    }
    if (!args)
        return badUsage(why);
    if (args->undoLast)
        return undoLast(defaultUndoFolder());
    // A run or an undo cut short is finished before anything else is done.
    recoverEarlierWork(defaultUndoFolder());
    std::vector<std::string> paths;
    paths.reserve(static_cast<std::size_t>(args->list->size()));
    for (const QByteArray &entry : std::as_const(*args->list))
        paths.push_back(enginePath(entry));
    args->list.reset(); // a long list is held once
    const ExchangeTexts texts{*args->find, *args->replace};
    if (args->preview)
        return preview(paths, texts);
    return replace(paths, texts, !args->noUndo);
}

} // namespace qvext
