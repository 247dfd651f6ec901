// Builds file lists the way a user does, in the real windows (offscreen), and says how long it
// took and how much memory it needed beyond what the program holds when idle:
//   list_bench make-tree DIR         a site of 100,000 files in 5,000 folders (bench/tree_bench.sh)
//   list_bench add-tree DIR PATTERN EXCLUDE
//                                    Edit File List, Add Tree on DIR: from the click on Add to
//                                    the files in the dialog's list
//   list_bench make-list FILE COUNT TREE [lf]
//                                    a list file of COUNT entries naming the site's files,
//                                    each line ended by CR LF, or LF alone (as a list made
//                                    by find or an editor's own file)
//   list_bench open-list FILE        Open File List on FILE: from the click on Open to the
//                                    main window's list painted with it
// Prints "seconds idle-MB peak-MB entries".
#include "AddFolderTree.h"
#include "General1.h"
#include "OpenFileList.h"
#include "SelectFiles.h"
#include "quiet_desktop.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QListView>
#include <QPointer>
#include <QPushButton>
#include <QTabBar>
#include <QTimer>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <sys/resource.h>

namespace fs = std::filesystem;

namespace {

constexpr int kSections = 50;
constexpr int kFoldersPerSection = 99; // and the section itself: 5,000 folders in all

void writeFile(const fs::path &path, const std::string &bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out)
        throw std::runtime_error("cannot write " + path.string());
}

// prefix, number and suffix as one name.
std::string numbered(const char *prefix, int number, const char *suffix = "")
{
    std::string name = prefix;
    name += std::to_string(number);
    name += suffix;
    return name;
}

// 20 files a folder: 10 pages, a minified page, a page holding a NUL byte, 2 style sheets
// and scripts, a minified script, 3 notes and 2 pictures. One folder in each section is a
// node_modules.
void makeTree(const fs::path &root)
{
    std::string page = "<!DOCTYPE html>\r\n<html><body>\r\n";
    while (page.size() < 1000)
        page += "<p>The quick brown fox jumps over the lazy dog.</p>\r\n";
    page += "</body></html>\r\n";
    std::string binary("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16);
    binary += page;
    for (int s = 0; s < kSections; ++s) {
        const fs::path section = root / numbered("s", 100 + s);
        for (int d = -1; d < kFoldersPerSection; ++d) {
            const fs::path folder =
                d < 0 ? section
                      : section / (d == 42 ? std::string("node_modules") : numbered("d", 100 + d));
            fs::create_directories(folder);
            for (int p = 0; p < 10; ++p)
                writeFile(folder / numbered("page", p, ".html"), page);
            writeFile(folder / "page.min.html", page);
            writeFile(folder / "data.html", binary);
            writeFile(folder / "style.css", page);
            writeFile(folder / "app.js", page);
            writeFile(folder / "app.min.js", page);
            for (int n = 0; n < 3; ++n)
                writeFile(folder / numbered("notes", n, ".txt"), page);
            writeFile(folder / "logo.png", binary);
            writeFile(folder / "photo.png", binary);
        }
    }
}

void makeList(const fs::path &file, long count, const fs::path &tree, const char *lineBreak)
{
    std::string bytes;
    long n = 0;
    for (const fs::directory_entry &entry : fs::recursive_directory_iterator(tree)) {
        if (n == count)
            break;
        if (!entry.is_regular_file())
            continue;
        bytes += fs::absolute(entry.path()).string() + lineBreak;
        ++n;
    }
    writeFile(file, bytes);
    std::printf("%ld entries\n", n);
}

// Lets the event loop run until done says so, or the time is up; whether done said so.
bool waitFor(const std::function<bool()> &done, int milliseconds)
{
    QElapsedTimer clock;
    clock.start();
    QTimer tick; // wakes the wait now and then, so the time limit is seen
    tick.start(10);
    while (!done()) {
        if (clock.elapsed() > milliseconds)
            return false;
        // Sleeps until something happens, leaving the processor to the work measured.
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    return true;
}

void settle(int milliseconds)
{
    waitFor([] { return false; }, milliseconds);
}

double residentMegabytes()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0)
            return std::stod(line.substr(6)) / 1024.0;
    }
    return 0;
}

double peakMegabytes()
{
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

void report(double seconds, double idle, qsizetype entries)
{
    std::printf("%.3f %.1f %.1f %lld\n", seconds, idle, peakMegabytes(),
                static_cast<long long>(entries));
}

int addTree(const char *folder, const char *pattern, const char *exclude)
{
    QDir::setCurrent(QFile::decodeName(folder)); // where the dialog's folder list opens
    QuietDesktop desktop;
    qvext::General1 main(desktop);
    main.show();
    qvext::SelectFiles dialog(main.context(), &main);
    dialog.show();
    dialog.findChild<QLineEdit *>(QStringLiteral("Text1"))
        ->setText(QString::fromLocal8Bit(pattern));
    settle(200);
    const double idle = residentMegabytes();
    dialog.findChild<QPushButton *>(QStringLiteral("AddTreeBtn"))->click();
    const QPointer<qvext::AddFolderTree> window = dialog.findChild<qvext::AddFolderTree *>();
    if (!window)
        return 1;
    window->findChild<QLineEdit *>(QStringLiteral("ExcludePattern"))
        ->setText(QString::fromLocal8Bit(exclude));
    QElapsedTimer clock;
    clock.start();
    window->findChild<QPushButton *>(QStringLiteral("AddTreeStart"))->click();
    if (!waitFor([&] { return !window || !window->isVisible(); }, 120000))
        return 1;
    const double seconds = static_cast<double>(clock.nsecsElapsed()) * 1e-9;
    report(seconds, idle,
           dialog.findChild<QListView *>(QStringLiteral("List1"))->model()->rowCount());
    return 0;
}

// Counts the paintings of a widget.
class Paints final : public QObject {
public:
    int count = 0;

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Paint)
            ++count;
        return false;
    }
};

int openList(const char *file)
{
    QuietDesktop desktop;
    qvext::General1 main(desktop);
    main.show();
    main.findChild<QTabBar *>()->setCurrentIndex(0); // the list shows
    settle(100);
    auto *view = main.findChild<QListView *>(QStringLiteral("List1"));
    Paints paints;
    view->viewport()->installEventFilter(&paints);
    qvext::OpenFileList dialog(main.context(), &main);
    dialog.show();
    dialog.findChild<QLineEdit *>(QStringLiteral("Text1"))
        ->setText(QString::fromLocal8Bit(fs::absolute(file).string().c_str()));
    settle(100);
    const double idle = residentMegabytes();
    const int paintedBefore = paints.count;
    QElapsedTimer clock;
    clock.start();
    dialog.findChild<QPushButton *>(QStringLiteral("Command1"))->click();
    if (!waitFor([&] { return paints.count > paintedBefore; }, 60000))
        return 1;
    const double seconds = static_cast<double>(clock.nsecsElapsed()) * 1e-9;
    report(seconds, idle, main.context().fileList.count());
    return 0;
}

} // namespace

int main(int argc, char *argv[])
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const auto is = [&](const char *command, int args) {
        return argc == args + 2 && std::strcmp(argv[1], command) == 0;
    };
    if (is("make-tree", 1)) {
        makeTree(argv[2]);
        return 0;
    }
    if (is("make-list", 3) || (is("make-list", 4) && std::strcmp(argv[5], "lf") == 0)) {
        makeList(argv[2], std::stol(argv[3]), argv[4], argc == 6 ? "\n" : "\r\n");
        return 0;
    }
    if (is("add-tree", 3))
        return addTree(argv[2], argv[3], argv[4]);
    if (is("walk", 3) || is("walk-all", 3)) {
        qvext::TreeProgress progress;
        QElapsedTimer clock;
        clock.start();
        const qvext::TreeResult result = qvext::collectTree(
            {{QFile::encodeName(QString::fromLocal8Bit(argv[2]))},
             QString::fromLocal8Bit(argv[3]),
             {QString::fromLocal8Bit(argv[4]), std::strcmp(argv[1], "walk-all") == 0}},
            progress);
        report(static_cast<double>(clock.nsecsElapsed()) * 1e-9, 0, result.files.size());
        return 0;
    }
    if (is("open-list", 1))
        return openList(argv[2]);
    std::fputs("usage: list_bench make-tree DIR | add-tree DIR PATTERN EXCLUDE |\n"
               "                  make-list FILE COUNT TREE [lf] | open-list FILE\n",
               stderr);
    return 2;
}
