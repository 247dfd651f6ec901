// A run started from the main window's Replace button, with its status line and progress
// bar painted, against the same run without a window: the painting must not slow a run.
// Runs offscreen; each iteration swaps 'fish' and 'tuna' back, so every run has equal work.
#include "General1.h"
#include "corpus.h"
#include "desktop.h"
#include "replacement_run.h"

#include <QApplication>
#include <QFile>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <fstream>
#include <stdexcept>

namespace {

constexpr int kFiles = 2000;

// Every message box would wait for a person; a benchmark lets each one pass unseen.
class QuietDesktop final : public qvext::Desktop {
public:
    void message(QWidget *, QMessageBox::Icon, const QString &, const QString &) override {}
    int ask(QWidget *, QMessageBox::Icon, const QString &, const QString &, const QStringList &,
            int defaultButton, int) override
    {
        return defaultButton;
    }
    void endProgram() override {}
};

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
    bool forth = true;
    for (auto _ : state) {
        what->setPlainText(forth ? QStringLiteral("fish") : QStringLiteral("tuna"));
        with->setPlainText(forth ? QStringLiteral("tuna") : QStringLiteral("fish"));
        forth = !forth;
        replace->click();
    }
}

} // namespace

BENCHMARK(BM_EngineAlone)->Unit(benchmark::kMillisecond)->MinTime(3);
BENCHMARK(BM_FromTheWindow)->Unit(benchmark::kMillisecond)->MinTime(3);

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
