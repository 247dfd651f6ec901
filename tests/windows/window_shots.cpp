// Shows every window of the program with sample content and saves a picture of each:
//   window_shots OUTPUT_DIR [dark|scale2]
// With "dark" the main window, the review, the guided instructions and the splash are drawn
// under a dark colour scheme; with "scale2" at twice the size, as on a screen scaled to 200 %.
// Run it on a real display or under Xvfb (scripts/screenshots.sh) to see the windows as a
// person would.
#include "AddFolderTree.h"
#include "General1.h"
#include "Instructions.h"
#include "OpenFileList.h"
#include "Review.h"
#include "SaveFileListAs.h"
#include "SelectFiles.h"
#include "SplashScreen.h"
#include "busy_window.h"
#include "desktop.h"
#include "messages.h"
#include "path_text.h"
#include "replacement_run.h"
#include "review_model.h"
#include "test_support.h"
#include "undo.h"
#include "window_test_support.h"

#include <QApplication>
#include <QDir>
#include <QListView>
#include <QListWidget>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabBar>
#include <QTest>
#include <QTreeView>
#include <cstring>
#include <functional>

using namespace qvext;

namespace {

QString outputDir;
QString prefix; // "dark-", "scale2-" or nothing

void save(QWidget *window, const char *name)
{
    window->raise();
    QTest::qWait(150);
    window->grab().save(outputDir + QLatin1Char('/') + prefix + QLatin1String(name) +
                        QStringLiteral(".png"));
}

// Shows a message box as the program does and saves its picture; with details, opened.
void saveMessage(const char *name, const std::function<void(Desktop &)> &show,
                 bool openDetails = false)
{
    const test::ModalWatch watch([name, openDetails](QWidget *modal) {
        if (auto *box = qobject_cast<QMessageBox *>(modal); box && openDetails) {
            for (QAbstractButton *button : box->buttons()) {
                if (box->buttonRole(button) == QMessageBox::ActionRole)
                    button->click(); // "Show Details..."
            }
        }
        save(modal, name);
        modal->close();
    });
    Desktop desktop;
    show(desktop);
}

// The states that say what happened and what Undo would take back, and a preview at work.
void saveWorkStates(General1 &main, test::TempDir &sample)
{
    // A real run, so the question names what it made.
    const std::vector<std::string> changed{sample.file("index.htm"), sample.file("about.htm"),
                                           sample.file("notes.txt")};
    SilentObserver quiet;
    runReplacement(
        {changed, {"Old Name Ltd.", "New Name plc"}, main.context().undoFolder, true, nullptr},
        quiet);
    if (const std::optional<RunDescription> run = describeLastRun(main.context().undoFolder)) {
        saveMessage("undo-question", [&](Desktop &desktop) {
            desktop.ask(&main, QMessageBox::Question, Messages::title(),
                        Messages::undoQuestion(*run),
                        {Messages::undoAnswer(), Messages::keepAnswer()}, 1, 1);
        });
    }
    std::vector<std::string> listed = changed;
    for (int i = 1; i <= 12; ++i)
        listed.push_back(sample.path() + "/old pages/page" + std::to_string(i) + ".htm");
    const RunOutcome outcome = runReplacement(
        {listed, {"New Name plc", "Old Name Ltd."}, main.context().undoFolder, true, nullptr},
        quiet);
    saveMessage(
        "failure-details",
        [&](Desktop &desktop) {
            desktop.message(&main, QMessageBox::Warning, Messages::title(),
                            Messages::runOutcome(outcome), Messages::runDetails(outcome));
        },
        true);

    BusyWindow busy(&main);
    busy.setText(Messages::buildingPreview(
        displayPath(QByteArray::fromStdString(sample.file("index.htm")))));
    busy.setProgress(45, 100);
    busy.showAfter(0);
    QTest::qWait(100);
    save(&busy, "busy-preview");
}

} // namespace

int main(int argc, char *argv[])
{
    const bool dark = argc == 3 && std::strcmp(argv[2], "dark") == 0;
    const bool scaled = argc == 3 && std::strcmp(argv[2], "scale2") == 0;
    if (scaled)
        qputenv("QT_SCALE_FACTOR", "2");
    QApplication app(argc, argv);
    if (argc < 2 || argc > 3 || (argc == 3 && !dark && !scaled))
        return 2;
    outputDir = QDir(QString::fromLocal8Bit(argv[1])).absolutePath();
    if (dark) {
        prefix = QStringLiteral("dark-");
        QApplication::setPalette(test::darkPalette());
    } else if (scaled) {
        prefix = QStringLiteral("scale2-");
    }
    const bool everyWindow = !dark && !scaled;
    test::WorkingFolder folder; // the dialogs' folder browsers start here
    test::TempDir &sample = folder.files();
    for (const char *name : {"index.htm", "about.htm", "notes.txt", "news.html", "logo.png"})
        sample.write(name, "<p>Old Name Ltd.</p>\r\nOld Name Ltd. since 1990\r\n");
    sample.write("caf\xe9.txt", "<p>Old Name Ltd.</p>\r\n"); // a name that is not UTF-8

    SplashScreen *splash = new SplashScreen([] {});
    splash->show();
    save(splash, "splash");
    delete splash;

    test::RecordingDesktop desktop;
    General1 main(desktop);
    main.show();
    main.activateWindow(); // so that the focus, and how it is shown, is in the pictures
    if (!QTest::qWaitForWindowActive(&main))
        qWarning("the main window did not become active; the focus will not show");
    main.context().fileList.assign(
        {QByteArray::fromStdString(sample.file("index.htm")),
         QByteArray::fromStdString(sample.file("about.htm")),
         QByteArray::fromStdString(sample.file("notes.txt")),
         QByteArray::fromStdString(sample.file("caf\xe9.txt")),
         QByteArray::fromStdString(sample.path() +
                                   "/a folder with a rather long name/and another one "
                                   "below it/index.htm")});
    main.findChild<QPlainTextEdit *>(QStringLiteral("ReplaceWhat"))
        ->setPlainText(QStringLiteral("Old Name Ltd."));
    main.findChild<QPlainTextEdit *>(QStringLiteral("ReplaceWith"))
        ->setPlainText(QStringLiteral("New Name plc"));
    QTabBar *tabs = main.findChild<QTabBar *>();
    save(&main, "tab-functions");
    tabs->setCurrentIndex(1);
    save(&main, "tab-text");
    tabs->setCurrentIndex(0);
    main.context().fileList.select(0);
    main.findChild<QListView *>(QStringLiteral("List1"))->setFocus();
    save(&main, "tab-file-list");

    if (everyWindow) {
        {
            const test::ModalWatch watch([](QWidget *preview) {
                save(preview, "preview");
                preview->close();
            });
            QTest::mouseClick(main.findChild<QPushButton *>(QStringLiteral("Command5")),
                              Qt::LeftButton);
            // The preview works beside the window; its picture is taken once it shows.
            if (!QTest::qWaitFor([&watch] { return watch.seen(); }, 10000))
                return 1;
        }
        {
            SelectFiles dialog(main.context(), &main);
            dialog.show();
            // Several names picked at once, as Add takes them.
            auto *names = dialog.findChild<QListWidget *>(QStringLiteral("File1"));
            for (const char *name : {"about.htm", "index.htm"}) {
                const QList<QListWidgetItem *> found =
                    names->findItems(QLatin1String(name), Qt::MatchExactly);
                if (!found.isEmpty())
                    found.first()->setSelected(true);
            }
            save(&dialog, "edit-file-list");
            main.context().treeOptions.exclude = QStringLiteral(".git;node_modules;*.min.*");
            AddFolderTree tree(main.context(), main.context().fileList,
                               {QByteArray::fromStdString(sample.path())},
                               QStringLiteral("*.htm*;*.txt"), &dialog);
            tree.show();
            save(&tree, "add-folder-tree");
        }
        {
            OpenFileList dialog(main.context(), &main);
            dialog.show();
            save(&dialog, "open-file-list");
        }
        {
            SaveFileListAs dialog(main.context(), &main);
            dialog.show();
            save(&dialog, "save-file-list-as");
        }
    }
    {
        // The review in every look: a file's occurrences unfolded, one of them unchecked, and
        // the entry that cannot be read.
        const test::ModalWatch watch([](QWidget *window) {
            auto *review = qobject_cast<Review *>(window);
            if (!QTest::qWaitFor([review] { return !review->scanning(); }, 10000))
                qWarning("the review's scan did not end");
            ReviewModel *model = review->model();
            const QModelIndex first = model->index(0, 0);
            model->setData(model->index(1, 0, first), Qt::Unchecked, Qt::CheckStateRole);
            review->findChild<QTreeView *>(QStringLiteral("ReviewList"))
                ->setCurrentIndex(model->index(0, 0, first));
            save(review, "review");
            review->reject();
        });
        main.findChild<QPushButton *>(QStringLiteral("ReviewChanges"))->click();
    }
    main.context().guide.buttonPressed();
    save(main.context().guide.window(), "instructions");
    main.context().guide.buttonPressed();
    saveWorkStates(main, sample);
    return 0;
}
