// A run started from the main window's Replace button, with its status line and progress
// bar painted, against the same run without a window: the painting must not slow a run.
// Runs offscreen; each iteration swaps 'fish' and 'tuna' back, so every run has equal work.
//
// And a preview from the Preview button until its window paints the text, for files of
// 1, 10 and 100 MB, with 'fish' becoming 'tuna' (second argument 0) or the longer 'salmon'
// (1); bench/preview_bench.sh runs each alone to read its peak memory.
#include "General1.h"
#include "corpus.h"
#include "quiet_desktop.h"
#include "replacement_run.h"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <fstream>
#include <functional>
#include <stdexcept>

namespace {

constexpr int kFiles = 2000;

struct Corpus {
    QTemporaryDir dir;
    QTemporaryDir state; // the runs' undo data
    std::vector<std::string> paths;
    Corpus()
    {
        if (!dir.isValid())
            throw std::runtime_error("no temporary folder for the corpus");
        for (int i = 0; i < kFiles; ++i) {
            const std::string path =
                QFile::encodeName(dir.filePath(QStringLiteral("f%1.txt").arg(i))).toStdString();
            const std::string text = qvext::bench::corpusText(8192, static_cast<std::uint64_t>(i));
            std::ofstream(path, std::ios::binary)
                .write(text.data(), static_cast<std::streamsize>(text.size()));
            paths.push_back(path);
        }
    }
};

Corpus &corpus()
{
    static Corpus c;
    return c;
}

void BM_EngineAlone(benchmark::State &state)
{
    qvext::RunRequest request;
    request.paths = corpus().paths;
    request.undoFolder = QFile::encodeName(corpus().state.path()).toStdString();
    bool forth = true;
    qvext::SilentObserver quiet;
    for (auto _ : state) {
        request.texts =
            forth ? qvext::ExchangeTexts{"fish", "tuna"} : qvext::ExchangeTexts{"tuna", "fish"};
        forth = !forth;
        benchmark::DoNotOptimize(qvext::runReplacement(request, quiet).replacements);
    }
}

void BM_FromTheWindow(benchmark::State &state)
{
    QuietDesktop desktop;
    qvext::General1 window(desktop);
    window.show();
    window.context().undoFolder = QFile::encodeName(corpus().state.path()).toStdString();
    QByteArrayList entries;
    for (const std::string &p : corpus().paths)
        entries << QByteArray::fromStdString(p);
    window.context().fileList.assign(entries);
    auto *what = window.findChild<QPlainTextEdit *>(QStringLiteral("ReplaceWhat"));
    auto *with = window.findChild<QPlainTextEdit *>(QStringLiteral("ReplaceWith"));
    auto *replace = window.findChild<QPushButton *>(QStringLiteral("Command2"));
    // The run goes on beside the window; an iteration lasts until it has ended.
    QEventLoop untilEnded;
    QObject::connect(&window, &qvext::General1::workEnded, &untilEnded, &QEventLoop::quit);
    bool forth = true;
    for (auto _ : state) {
        what->setPlainText(forth ? QStringLiteral("fish") : QStringLiteral("tuna"));
        with->setPlainText(forth ? QStringLiteral("tuna") : QStringLiteral("fish"));
        forth = !forth;
        replace->click();
        untilEnded.exec();
    }
}

// Sees the first painting of the Preview window's text, then closes the window.
class FirstPaint final : public QObject {
public:
    std::function<void(QDialog *)> seen;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Paint && seen && watched->parent() &&
            watched->parent()->objectName() == QStringLiteral("PreviewText")) {
            auto *view = static_cast<QAbstractScrollArea *>(watched->parent());
            if (watched == view->viewport())
                std::exchange(seen, nullptr)(qobject_cast<QDialog *>(view->window()));
        }
        return false;
    }
};

void BM_PreviewFromTheWindow(benchmark::State &state)
{
    const auto megabytes = static_cast<std::size_t>(state.range(0));
    const bool longer = state.range(1) != 0;
    QTemporaryDir dir;
    if (!dir.isValid())
        throw std::runtime_error("no temporary folder for the file");
    const QString path = dir.filePath(QStringLiteral("big.txt"));
    {
        // Written a megabyte at a time, so making it adds nothing to the peak memory.
        std::ofstream out(QFile::encodeName(path).toStdString(), std::ios::binary);
        for (std::size_t piece = 0; piece < megabytes; ++piece) {
            const std::string text = qvext::bench::corpusText(1 << 20, piece);
            out.write(text.data(), static_cast<std::streamsize>(text.size()));
        }
    }
    QuietDesktop desktop;
    qvext::General1 window(desktop);
    QTemporaryDir undoData; // none of the user's is read at start
    window.context().undoFolder = QFile::encodeName(undoData.path()).toStdString();
    window.show();
    QCoreApplication::processEvents(); // the look for an interrupted run, before the clock
    window.context().fileList.assign({QFile::encodeName(path)});
    window.context().fileList.select(0);
    window.findChild<QPlainTextEdit *>(QStringLiteral("ReplaceWhat"))
        ->setPlainText(QStringLiteral("fish"));
    window.findChild<QPlainTextEdit *>(QStringLiteral("ReplaceWith"))
        ->setPlainText(longer ? QStringLiteral("salmon") : QStringLiteral("tuna"));
    auto *preview = window.findChild<QPushButton *>(QStringLiteral("Command5"));
    FirstPaint watch;
    qApp->installEventFilter(&watch);
    for (auto _ : state) {
        QEventLoop untilClosed;
        QElapsedTimer clock;
        bool seen = false;
        watch.seen = [&](QDialog *shown) {
            seen = true;
            state.SetIterationTime(static_cast<double>(clock.nsecsElapsed()) * 1e-9);
            QMetaObject::invokeMethod(shown, &QDialog::reject, Qt::QueuedConnection);
            QMetaObject::invokeMethod(&untilClosed, &QEventLoop::quit, Qt::QueuedConnection);
        };
        clock.start();
        preview->click();
        if (!seen) // a window shown and closed within the click leaves nothing to wait for
            untilClosed.exec();
    }
    qApp->removeEventFilter(&watch);
}

} // namespace

// Measured with --benchmark_min_time=3 (see the README); a quick check passes less.
BENCHMARK(BM_EngineAlone)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FromTheWindow)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PreviewFromTheWindow)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(1)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true)
    ->Args({1, 0})
    ->Args({10, 0})
    ->Args({100, 0})
    ->Args({100, 1});

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
