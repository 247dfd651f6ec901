// The Review window over 10,000 files holding 1,000,000 occurrences of 'fish', opened from the
// main window as a user does (offscreen): the time to the first file painted in its list, the
// time until the whole list is counted, the memory it takes above the idle program, how long
// painting a page of occurrences takes while scrolling through them, and the time of Replace
// Checked with every other occurrence unchecked against a plain Replace of the same files.
//   review_bench WORK_DIR [ROUNDS [FILES]]   (bench/review_bench.sh builds and runs it)
#include "General1.h"
#include "Review.h"
#include "corpus.h"
#include "quiet_desktop.h"
#include "review_list.h"
#include "review_model.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

int g_files = 10000; // fewer when asked, for a quick check that the bench still works
constexpr int kPerFile = 100;

// A file of English-like text holding exactly kPerFile occurrences of 'fish'.
std::string fileText(std::uint64_t seed)
{
    std::string text = qvext::bench::corpusText(30000, seed);
    std::size_t kept = 0;
    std::size_t last = 0;
    for (std::size_t at = text.find("fish"); at != std::string::npos;
         at = text.find("fish", at + 4)) {
        if (kept++ >= kPerFile)
            text.replace(at, 4, "tuna");
        else
            last = at;
    }
    text.resize(text.find("\r\n", last) + 2); // none of the file is without one for long
    return text;
}

std::vector<std::string> writeCorpus(const QString &folder)
{
    QDir().mkpath(folder);
    std::vector<std::string> paths;
    for (int i = 0; i < g_files; ++i) {
        const std::string path =
            QFile::encodeName(folder + QStringLiteral("/f%1.txt").arg(i)).toStdString();
        const std::string text = fileText(static_cast<std::uint64_t>(i));
        std::ofstream(path, std::ios::binary)
            .write(text.data(), static_cast<std::streamsize>(text.size()));
        paths.push_back(path);
    }
    return paths;
}

// kB, from /proc/self/status: the resident size now, or its peak.
long statusKb(const char *field)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(field, 0) == 0)
            return std::stol(line.substr(std::string(field).size()));
    }
    return 0;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

struct Round {
    double firstShown = 0;  // ms from the click to the first file painted
    double counted = 0;     // ms from the click to the end of the scan
    long peakAboveIdle = 0; // kB
    double pageMs = 0;      // the slowest page of occurrences painted while scrolling
    double uncheckAll = 0;  // ms of Ctrl+Shift+A, the page painted after it
    double checkAll = 0;    // and of Ctrl+A
    double checkedRun = 0;  // ms of Replace Checked, half the occurrences unchecked
    double plainRun = 0;    // ms of Replace
};

// Waits, with the event loop going, until the main window's work has ended.
double timeWork(qvext::General1 &window, QPushButton *button)
{
    QEventLoop untilEnded;
    QObject::connect(&window, &qvext::General1::workEnded, &untilEnded, &QEventLoop::quit);
    QElapsedTimer clock;
    clock.start();
    button->click();
    untilEnded.exec();
    return static_cast<double>(clock.nsecsElapsed()) / 1e6;
}

Round reviewRound(qvext::General1 &window, const QString &corpus, std::vector<std::string> &paths)
{
    Round round;
    paths = writeCorpus(corpus);
    ::sync();
    const long idle = statusKb("VmRSS:");
    QElapsedTimer clock;
    bool painted = false;
    // Once the review shows: when its list first paints a file, when its scan ends, then
    // scrolling, unchecking every other occurrence and Replace Checked.
    QTimer::singleShot(0, &window, [&] {
        auto *review = qobject_cast<qvext::Review *>(QApplication::activeModalWidget());
        if (!review) {
            std::fprintf(stderr, "the review did not open\n");
            std::exit(1);
        }
        auto *list = review->findChild<qvext::ReviewList *>(QStringLiteral("ReviewList"));
        QObject::connect(list->model(), &QAbstractItemModel::rowsInserted, list, [&, list] {
            if (painted)
                return;
            list->viewport()->repaint();
            painted = true;
            round.firstShown = static_cast<double>(clock.nsecsElapsed()) / 1e6;
        });
        if (review->scanning()) {
            QEventLoop untilCounted;
            QObject::connect(review, &qvext::Review::scanEnded, &untilCounted, &QEventLoop::quit);
            untilCounted.exec();
        }
        round.counted = static_cast<double>(clock.nsecsElapsed()) / 1e6;
        qvext::ReviewModel *model = review->model();
        // A user unfolds files and scrolls through their occurrences, a page at a time.
        for (int row = 0; row < 300; ++row)
            list->expand(model->index(row, 0));
        QScrollBar *bar = list->verticalScrollBar();
        QCoreApplication::processEvents();
        for (int page = 0; page < 200 && bar->value() < bar->maximum(); ++page) {
            QElapsedTimer frame;
            frame.start();
            bar->setValue(bar->value() + bar->pageStep());
            list->viewport()->repaint();
            round.pageMs = std::max(round.pageMs, static_cast<double>(frame.nsecsElapsed()) / 1e6);
        }
        round.peakAboveIdle = statusKb("VmHWM:") - idle;
        // Uncheck all, then check all, each painted as the user sees it.
        for (const bool checked : {false, true}) {
            QElapsedTimer all;
            all.start();
            model->checkAllShown(checked); // what the two keys do
            list->viewport()->repaint();
            (checked ? round.checkAll : round.uncheckAll) =
                static_cast<double>(all.nsecsElapsed()) / 1e6;
        }
        for (int row = 0; row < model->rowCount(); ++row) {
            const QModelIndex file = model->index(row, 0);
            for (int i = 1; i < model->rowCount(file); i += 2)
                model->setData(model->index(i, 0, file), Qt::Unchecked, Qt::CheckStateRole);
        }
        review->findChild<QPushButton *>(QStringLiteral("ReplaceChecked"))->click();
    });
    QEventLoop untilEnded;
    QObject::connect(&window, &qvext::General1::workEnded, &untilEnded, &QEventLoop::quit);
    auto *reviewButton = window.findChild<QPushButton *>(QStringLiteral("ReviewChanges"));
    clock.start();
    reviewButton->click(); // returns once Replace Checked has closed the review
    QElapsedTimer run;
    run.start();
    untilEnded.exec();
    round.checkedRun = static_cast<double>(run.nsecsElapsed()) / 1e6;

    paths = writeCorpus(corpus);
    ::sync();
    round.plainRun = timeWork(window, window.findChild<QPushButton *>(QStringLiteral("Command2")));
    return round;
}

} // namespace

int main(int argc, char *argv[])
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    if (argc < 2)
        return 2;
    const QString work = QDir(QString::fromLocal8Bit(argv[1])).absolutePath();
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
    if (argc > 3)
        g_files = std::max(1, std::atoi(argv[3]));
    const QString corpus = work + QStringLiteral("/review-corpus");
    QuietDesktop desktop;
    qvext::General1 window(desktop);
    window.context().undoFolder = QFile::encodeName(work + QStringLiteral("/undo")).toStdString();
    window.show();
    QCoreApplication::processEvents();
    std::vector<std::string> paths = writeCorpus(corpus);
    QByteArrayList entries;
    for (const std::string &p : paths)
        entries << QByteArray::fromStdString(p);
    window.context().fileList.assign(entries);
    window.findChild<QPlainTextEdit *>(QStringLiteral("ReplaceWhat"))
        ->setPlainText(QStringLiteral("fish"));
    window.findChild<QPlainTextEdit *>(QStringLiteral("ReplaceWith"))
        ->setPlainText(QStringLiteral("salmon"));

    std::vector<Round> all;
    for (int i = 0; i < rounds; ++i)
        all.push_back(reviewRound(window, corpus, paths));
    const auto of = [&all](double Round::*field) {
        std::vector<double> values;
        for (const Round &r : all)
            values.push_back(r.*field);
        return median(values);
    };
    long peak = 0;
    for (const Round &r : all)
        peak = std::max(peak, r.peakAboveIdle);
    std::printf("%d files, %d occurrences; median of %d rounds\n", g_files, g_files * kPerFile,
                rounds);
    std::printf("first file shown      %8.0f ms\n", of(&Round::firstShown));
    std::printf("whole list counted    %8.0f ms (%.2fx the plain run)\n", of(&Round::counted),
                of(&Round::counted) / of(&Round::plainRun));
    std::printf("slowest page painted  %8.1f ms while scrolling 200 pages\n", of(&Round::pageMs));
    std::printf("peak memory above idle %7ld MB\n", peak / 1024);
    std::printf("uncheck all, check all %7.0f ms, %.0f ms (Ctrl+Shift+A, Ctrl+A)\n",
                of(&Round::uncheckAll), of(&Round::checkAll));
    std::printf("Replace Checked       %8.0f ms (every other occurrence unchecked)\n",
                of(&Round::checkedRun));
    std::printf("Replace (plain)       %8.0f ms\n", of(&Round::plainRun));
    return 0;
}
