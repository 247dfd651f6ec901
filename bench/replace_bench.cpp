// Performs the Replace button's run without a window:
//   replace_bench --list LISTFILE (--find TEXT | --find-file F) (--replace TEXT | --replace-file F)
// A text taken from a file keeps its bytes, with CR LF or LF standing for a line break as in
// the text fields. Prints the completion message; exits 1 when any file failed.
#include "file_list.h"
#include "list_file.h"
#include "replacement_run.h"
#include "working_text.h"

#include <QString>
#include <iostream>
#include <optional>
#include <string_view>

namespace {

struct Arguments {
    std::string list;
    std::optional<std::string> find;
    std::optional<std::string> replace;
};

std::optional<std::string> fileText(const std::string &path)
{
    std::string bytes;
    qvext::SilentObserver quiet;
    if (qvext::FileError bad = qvext::loadWorkingText(path, bytes, quiet)) {
        std::cerr << path << ": " << *bad << '\n';
        return std::nullopt;
    }
    return bytes;
}

std::optional<Arguments> parse(int argc, char *argv[])
{
    Arguments args;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string_view flag = argv[i];
        const std::string value = argv[i + 1];
        if (flag == "--list")
            args.list = value;
        else if (flag == "--find")
            args.find = value;
        else if (flag == "--replace")
            args.replace = value;
        else if (flag == "--find-file")
            args.find = fileText(value);
        else if (flag == "--replace-file")
            args.replace = fileText(value);
        else
            return std::nullopt;
    }
    if (argc % 2 == 0 || args.list.empty() || !args.find || !args.replace)
        return std::nullopt;
    return args;
}

} // namespace

int main(int argc, char *argv[])
{
    const std::optional<Arguments> args = parse(argc, argv);
    if (!args) {
        std::cerr << "usage: replace_bench --list LISTFILE (--find TEXT | --find-file F) "
                     "(--replace TEXT | --replace-file F)\n";
        return 2;
    }
    qvext::FileList list;
    if (qvext::FileError bad = qvext::loadList(list, QString::fromLocal8Bit(args->list))) {
        std::cerr << args->list << ": " << *bad << '\n';
        return 2;
    }
    qvext::RunRequest request;
    for (const QString &entry : list.entries())
        request.paths.push_back(entry.toLocal8Bit().toStdString());
    request.texts = {qvext::markLineBreaks(*args->find), qvext::markLineBreaks(*args->replace)};
    qvext::SilentObserver quiet;
    const qvext::RunOutcome outcome = qvext::runReplacement(request, quiet);
    std::cout << qvext::outcomeMessage(outcome) << '\n';
    return outcome.failures.empty() ? 0 : 1;
}
