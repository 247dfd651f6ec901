// Shows every window of the program with sample content and saves a picture of each:
//   window_shots OUTPUT_DIR
// Run it on a real display or under Xvfb (scripts/screenshots.sh) to see the windows as a
// person would.
#include "General1.h"
#include "Instructions.h"
#include "OpenFileList.h"
#include "SaveFileListAs.h"
#include "SelectFiles.h"
#include "SplashScreen.h"
#include "test_support.h"
#include "window_test_support.h"

#include <QApplication>
#include <QDir>
#include <QListView>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabBar>
#include <QTest>

using namespace qvext;

namespace {

QString outputDir;

void save(QWidget *window, const char *name)
{
    window->raise();
    QTest::qWait(150);
    window->grab().save(outputDir + QLatin1Char('/') + QLatin1String(name) +
                        QStringLiteral(".png"));
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    if (argc != 2)
        return 2;
    outputDir = QDir(QString::fromLocal8Bit(argv[1])).absolutePath();
    test::WorkingFolder folder; // the dialogs' folder browsers start here
    test::TempDir &sample = folder.files();
    for (const char *name : {"index.htm", "about.htm", "notes.txt", "news.html", "logo.png"})
        sample.write(name, "<p>Old Name Ltd.</p>\r\nOld Name Ltd. since 1990\r\n");

    SplashScreen *splash = new SplashScreen([] {});
    splash->show();
    save(splash, "splash");
    delete splash;

    test::RecordingDesktop desktop;
    General1 main(desktop);
    main.show();
    main.context().fileList.assign({QByteArray::fromStdString(sample.file("index.htm")),
                                    QByteArray::fromStdString(sample.file("about.htm")),
                                    QByteArray::fromStdString(sample.file("notes.txt"))});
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
    save(&main, "tab-file-list");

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
        save(&dialog, "edit-file-list");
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
    main.context().guide.buttonPressed();
    save(main.context().guide.window(), "instructions");
    return 0;
}
