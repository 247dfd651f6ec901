#include "General1.h"
#include "SelectFiles.h"
#include "folder_browser.h"
#include "test_support.h"
#include "twips.h"
#include "window_test_support.h"

#include <QComboBox>
#include <QDir>
#include <QLineEdit>
#include <QListView>
#include <QListWidget>
#include <QPushButton>
#include <QStorageInfo>
#include <QTest>

using namespace qvext;
using qvext::test::RecordingDesktop;
using qvext::test::TempDir;

class TestSelectFiles : public QObject {
    Q_OBJECT

private:
    RecordingDesktop desktop;
    std::unique_ptr<test::WorkingFolder> folder;
    TempDir *tree = nullptr;
    std::unique_ptr<General1> main;
    std::unique_ptr<SelectFiles> dialog;
    QString here; // the working directory, as the folder browser shows it

    template<class T> T *control(const char *name) { return test::child<T>(dialog.get(), name); }
    QPushButton *button(const char *name) { return control<QPushButton>(name); }
    void open()
    {
        dialog = std::make_unique<SelectFiles>(*main);
        dialog->show();
        QVERIFY(QTest::qWaitForWindowActive(dialog.get()));
    }
    QStringList shownNames(const char *listName)
    {
        QStringList names;
        auto *list = control<QListWidget>(listName);
        for (int i = 0; i < list->count(); ++i)
            names << list->item(i)->text().trimmed();
        return names;
    }
    QStringList dialogList()
    {
        QStringList entries;
        auto *view = control<QListView>("List1");
        for (int i = 0; i < view->model()->rowCount(); ++i)
            entries << view->model()->index(i, 0).data().toString();
        return entries;
    }
    void clickName(const QString &name)
    {
        auto *files = control<QListWidget>("File1");
        const QList<QListWidgetItem *> found = files->findItems(name, Qt::MatchExactly);
        QVERIFY2(!found.isEmpty(), qPrintable(name));
        QTest::mouseClick(files->viewport(), Qt::LeftButton, {},
                          files->visualItemRect(found.first()).center());
    }
    void clickEntry(int row)
    {
        auto *view = control<QListView>("List1");
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {},
                          view->visualRect(view->model()->index(row, 0)).center());
    }
    void doubleClickFolder(const QString &name)
    {
        auto *folders = control<QListWidget>("Dir1");
        for (int i = 0; i < folders->count(); ++i) {
            if (folders->item(i)->text().trimmed() == name) {
                // The first click of a double click comes as a click.
                const QPoint at = folders->visualItemRect(folders->item(i)).center();
                QTest::mouseClick(folders->viewport(), Qt::LeftButton, {}, at);
                QTest::mouseDClick(folders->viewport(), Qt::LeftButton, {}, at);
                return;
            }
        }
        QFAIL(qPrintable(QStringLiteral("no folder ") + name));
    }
    QString inHere(const QString &name) { return here + QLatin1Char('/') + name; }

private Q_SLOTS:
    void init()
    {
        folder = std::make_unique<test::WorkingFolder>();
        tree = &folder->files();
        for (const char *name : {"INDEX.HTM", "notes.txt", "alpha.txt", "image.png", ".hidden.txt",
                                 "sub/page.html", "sub/deeper/x.txt"}) {
            QDir(QString::fromStdString(tree->path()))
                .mkpath(QFileInfo(QLatin1String(name)).path());
            tree->write(name, "x");
        }
        here = QDir::currentPath();
        desktop = RecordingDesktop();
        main = std::make_unique<General1>(desktop);
        main->show();
    }
    void cleanup()
    {
        dialog.reset();
        main.reset();
        folder.reset();
    }

    void opensWithACopyOfTheListAtTheWorkingDirectory()
    {
        main->fileList().assign({QStringLiteral("/a.txt"), QStringLiteral("/b.txt"),
                                 QStringLiteral("/a.txt"), QString()});
        main->fileList().select(1);
        open();
        QCOMPARE(dialog->windowTitle(), QStringLiteral("Edit File List"));
        QCOMPARE(dialog->size(), twipsSize(7590, 4995));
        QCOMPARE(dialogList(), main->fileList().entries());
        QVERIFY(control<QListView>("List1")->selectionModel()->selectedRows().isEmpty());
        QVERIFY(!button("AddBtn")->isEnabled());
        QVERIFY(!button("RmvBtn")->isEnabled());
        QVERIFY(button("OKBtn")->isDefault());
        QCOMPARE(QApplication::focusWidget(), button("OKBtn"));
        QCOMPARE(
            test::focusOrder(button("OKBtn")),
            (QStringList{QStringLiteral("OKBtn"), QStringLiteral("Drive1"), QStringLiteral("Dir1"),
                         QStringLiteral("File1"), QStringLiteral("AddBtn"),
                         QStringLiteral("RmvBtn"), QStringLiteral("List1"), QStringLiteral("Text1"),
                         QStringLiteral("SetPatternBtn")}));
        QCOMPARE(control<QLineEdit>("Text1")->text(), QStringLiteral("*.htm*;*.txt"));
        QCOMPARE(shownNames("File1"),
                 (QStringList{QStringLiteral("alpha.txt"), QStringLiteral("INDEX.HTM"),
                              QStringLiteral("notes.txt")}));
        QCOMPARE(control<DirectoryList>("Dir1")->path(), here);
        QVERIFY(shownNames("Dir1").contains(QStringLiteral("sub")));
        QCOMPARE(control<QComboBox>("Drive1")->currentData().toString(),
                 QStorageInfo(here).rootPath());
    }

    void addAppendsTheFolderAndNameAndRemoveTakesTheSelected()
    {
        open();
        clickName(QStringLiteral("INDEX.HTM"));
        QVERIFY(button("AddBtn")->isEnabled());
        QTest::mouseClick(button("AddBtn"), Qt::LeftButton);
        QTest::mouseClick(button("AddBtn"), Qt::LeftButton);
        clickName(QStringLiteral("notes.txt"));
        QTest::mouseClick(button("AddBtn"), Qt::LeftButton);
        QCOMPARE(dialogList(), (QStringList{inHere(QStringLiteral("INDEX.HTM")),
                                            inHere(QStringLiteral("INDEX.HTM")),
                                            inHere(QStringLiteral("notes.txt"))}));
        QVERIFY(control<QListView>("List1")->selectionModel()->selectedRows().isEmpty());

        clickEntry(1);
        QVERIFY(button("RmvBtn")->isEnabled());
        QTest::mouseClick(button("RmvBtn"), Qt::LeftButton);
        QCOMPARE(dialogList(), (QStringList{inHere(QStringLiteral("INDEX.HTM")),
                                            inHere(QStringLiteral("notes.txt"))}));
        QVERIFY(button("RmvBtn")->isEnabled());
        QTest::mouseClick(button("RmvBtn"), Qt::LeftButton); // nothing selected now
        QCOMPARE(dialogList().size(), 2);
    }

    void addFollowsTheFolderAndIgnoresAMissingSelection()
    {
        open();
        clickName(QStringLiteral("notes.txt"));
        doubleClickFolder(QStringLiteral("sub"));
        QCOMPARE(control<DirectoryList>("Dir1")->path(), inHere(QStringLiteral("sub")));
        QCOMPARE(shownNames("File1"), QStringList{QStringLiteral("page.html")});
        QVERIFY(button("AddBtn")->isEnabled());
        QTest::mouseClick(button("AddBtn"), Qt::LeftButton); // no name selected in the new folder
        QCOMPARE(dialogList(), QStringList());
        clickName(QStringLiteral("page.html"));
        QTest::mouseClick(button("AddBtn"), Qt::LeftButton);
        QCOMPARE(dialogList(), QStringList{inHere(QStringLiteral("sub/page.html"))});
    }

    void okCommitsTheListAndTheSetPattern()
    {
        main->fileList().assign({QStringLiteral("/old.txt")});
        main->fileList().select(0);
        open();
        clickName(QStringLiteral("alpha.txt"));
        QTest::mouseClick(button("AddBtn"), Qt::LeftButton);
        control<QLineEdit>("Text1")->setText(QStringLiteral("a*.txt"));
        QTest::mouseClick(button("SetPatternBtn"), Qt::LeftButton);
        QCOMPARE(shownNames("File1"), QStringList{QStringLiteral("alpha.txt")});
        QVERIFY(button("AddBtn")->isEnabled());
        QTest::mouseClick(button("OKBtn"), Qt::LeftButton);
        QCOMPARE(dialog->result(), int(QDialog::Accepted));
        QVERIFY(!dialog->isVisible());
        QCOMPARE(main->fileList().entries(),
                 (QStringList{QStringLiteral("/old.txt"), inHere(QStringLiteral("alpha.txt"))}));
        QCOMPARE(main->fileList().selectedIndex(), -1);
        QCOMPARE(main->generalPattern(), QStringLiteral("a*.txt"));

        open();
        QCOMPARE(control<QLineEdit>("Text1")->text(), QStringLiteral("a*.txt"));
        QCOMPARE(shownNames("File1"), QStringList{QStringLiteral("alpha.txt")});
        QVERIFY(!button("AddBtn")->isEnabled());
    }

    void aTypedPatternCountsOnlyThroughSetPattern()
    {
        open();
        control<QLineEdit>("Text1")->setText(QStringLiteral("a*.txt"));
        QTest::mouseClick(button("OKBtn"), Qt::LeftButton);
        QCOMPARE(main->generalPattern(), QStringLiteral("*.htm*;*.txt"));
    }

    void enterInThePatternBoxPressesOk()
    {
        open();
        clickName(QStringLiteral("notes.txt"));
        QTest::mouseClick(button("AddBtn"), Qt::LeftButton);
        auto *pattern = control<QLineEdit>("Text1");
        pattern->setFocus();
        pattern->selectAll();
        QTest::keyClicks(pattern, QStringLiteral("*.png"));
        QTest::keyClick(pattern, Qt::Key_Return);
        QCOMPARE(dialog->result(), int(QDialog::Accepted));
        QVERIFY(!dialog->isVisible());
        QCOMPARE(main->fileList().entries(), QStringList{inHere(QStringLiteral("notes.txt"))});
        QCOMPARE(main->generalPattern(), QStringLiteral("*.htm*;*.txt"));
    }

    void theCloseBoxDropsEverything()
    {
        main->fileList().assign({QStringLiteral("/kept.txt")});
        open();
        clickName(QStringLiteral("notes.txt"));
        QTest::mouseClick(button("AddBtn"), Qt::LeftButton);
        control<QLineEdit>("Text1")->setText(QStringLiteral("a*"));
        QTest::mouseClick(button("SetPatternBtn"), Qt::LeftButton);
        dialog->close();
        QCOMPARE(dialog->result(), int(QDialog::Rejected));
        QCOMPARE(main->fileList().entries(), QStringList{QStringLiteral("/kept.txt")});
        QCOMPARE(main->generalPattern(), QStringLiteral("*.htm*;*.txt"));
    }

    void escapeDoesNothing()
    {
        open();
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
        QVERIFY(dialog->isVisible());
    }

    void aFolderThatCannotBeReadIsReportedAndLeftAlone()
    {
        open();
        QDir(QString::fromStdString(tree->path()))
            .rename(QStringLiteral("sub"), QStringLiteral("moved"));
        doubleClickFolder(QStringLiteral("sub"));
        QCOMPARE(control<DirectoryList>("Dir1")->path(), here);
        QCOMPARE(desktop.messages.size(), 1);
        QCOMPARE(desktop.messages[0].text,
                 QStringLiteral("The folder %1 cannot be read: it does not exist.")
                     .arg(inHere(QStringLiteral("sub"))));
    }

    void theGuideFollowsTheDialog()
    {
        QTest::mouseClick(main->findChild<QPushButton *>(QStringLiteral("Command3")),
                          Qt::LeftButton);
        QCOMPARE(main->guide().shownText(), InstructionsGuide::text(1));
        open();
        QCOMPARE(main->guide().shownText(), InstructionsGuide::text(3));
        QCOMPARE(main->guide().InstructorStage(), 0);
        dialog->close();
        QCOMPARE(main->guide().shownText(), InstructionsGuide::text(4));
        QCOMPARE(main->guide().InstructorStage(), 1);
        open();
        QTest::mouseClick(button("OKBtn"), Qt::LeftButton);
        QCOMPARE(main->guide().shownText(), InstructionsGuide::text(3));
        QCOMPARE(main->guide().InstructorStage(), 1);
    }
};

QTEST_MAIN(TestSelectFiles)
#include "select_files_test.moc"
