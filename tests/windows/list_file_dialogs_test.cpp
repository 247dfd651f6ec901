#include "General1.h"
#include "OpenFileList.h"
#include "SaveFileListAs.h"
#include "folder_browser.h"
#include "test_support.h"
#include "twips.h"
#include "window_test_support.h"

#include <QComboBox>
#include <QDir>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTest>

using namespace qvext;
using qvext::test::readBytes;

class TestListFileDialogs : public test::WindowTest {
    Q_OBJECT

public:
    TestListFileDialogs()
        : WindowTest(
              {{"a.lst", "/one\r\n/two\r\n"}, {"B.LST", "/three\r\n"}, {"other.txt", "not a list"}})
    {
    }

private:
    template<class Dialog> void open() { openDialog<Dialog>(); }
    template<class T> T *control(const char *name) { return dialogControl<T>(name); }
    QLineEdit *nameBox() { return control<QLineEdit>("Text1"); }
    QListWidget *names() { return control<QListWidget>("File1"); }
    QPoint placeOf(const QString &name)
    {
        const QList<QListWidgetItem *> found = names()->findItems(name, Qt::MatchExactly);
        return found.isEmpty() ? QPoint() : names()->visualItemRect(found.first()).center();
    }

private Q_SLOTS:
    void bothOpenAtTheWorkingDirectoryWithTheirOwnFocus()
    {
        open<OpenFileList>();
        QCOMPARE(dialog->windowTitle(), QStringLiteral("Open File List"));
        QCOMPARE(dialog->size(), twipsSize(2535, 3570));
        QCOMPARE(control<QPushButton>("Command1")->text(), QStringLiteral("&Open"));
        QCOMPARE(nameBox()->text(), QStringLiteral("default.lst"));
        QCOMPARE(names()->count(), 2);
        QCOMPARE(control<DirectoryList>("Dir1")->path(), QDir::currentPath());
        QCOMPARE(test::focusOrder(QApplication::focusWidget()),
                 (QStringList{QStringLiteral("Command2"), QStringLiteral("Command1"),
                              QStringLiteral("Text1"), QStringLiteral("File1"),
                              QStringLiteral("Dir1"), QStringLiteral("Drive1")}));
        open<SaveFileListAs>();
        QCOMPARE(dialog->windowTitle(), QStringLiteral("Save File List As"));
        QCOMPARE(dialog->size(), twipsSize(2535, 3585));
        QCOMPARE(control<QPushButton>("Command1")->text(), QStringLiteral("&Save"));
        QCOMPARE(test::focusOrder(QApplication::focusWidget()),
                 (QStringList{QStringLiteral("Drive1"), QStringLiteral("Dir1"),
                              QStringLiteral("File1"), QStringLiteral("Text1"),
                              QStringLiteral("Command1"), QStringLiteral("Command2")}));
    }

    void clickingANamePutsItInTheNameBox()
    {
        open<OpenFileList>();
        QTest::mouseClick(names()->viewport(), Qt::LeftButton, {},
                          placeOf(QStringLiteral("B.LST")));
        QCOMPARE(nameBox()->text(), QStringLiteral("B.LST"));
    }

    void saveWritesTheListAndReplacesAnOldFile()
    {
        context().fileList.assign(
            test::pathBytes({QStringLiteral("/x.txt"), QString(), QStringLiteral("/y z.txt")}));
        folder->write("default.lst", "older content that is longer\r\n");
        open<SaveFileListAs>();
        QTest::mouseClick(control<QPushButton>("Command1"), Qt::LeftButton);
        QCOMPARE(dialog->result(), int(QDialog::Accepted));
        QCOMPARE(readBytes(fileHere("default.lst")), std::string("/x.txt\r\n\r\n/y z.txt\r\n"));

        open<SaveFileListAs>();
        nameBox()->setText(QStringLiteral("mylist"));
        QTest::mouseClick(control<QPushButton>("Command1"), Qt::LeftButton);
        QCOMPARE(readBytes(fileHere("mylist")), std::string("/x.txt\r\n\r\n/y z.txt\r\n"));
        open<SaveFileListAs>();
        QVERIFY2(placeOf(QStringLiteral("mylist")).isNull(), "no .lst: not shown");
    }

    void openReplacesTheListAndLeavesNoSelection()
    {
        context().fileList.assign(test::pathBytes({QStringLiteral("/kept?")}));
        context().fileList.select(0);
        open<OpenFileList>();
        nameBox()->setText(QStringLiteral("a.lst"));
        QTest::mouseClick(control<QPushButton>("Command1"), Qt::LeftButton);
        QCOMPARE(dialog->result(), int(QDialog::Accepted));
        QCOMPARE(test::pathTexts(context().fileList.entries()),
                 (QStringList{QStringLiteral("/one"), QStringLiteral("/two")}));
        QCOMPARE(context().fileList.selectedIndex(), -1);
    }

    void aDoubleClickActsOnTheName()
    {
        open<OpenFileList>();
        const QPoint b = placeOf(QStringLiteral("B.LST"));
        QTest::mouseClick(names()->viewport(), Qt::LeftButton, {}, b);
        QTest::mouseDClick(names()->viewport(), Qt::LeftButton, {}, b);
        QVERIFY(!dialog->isVisible());
        QCOMPARE(test::pathTexts(context().fileList.entries()),
                 QStringList{QStringLiteral("/three")});

        context().fileList.assign(test::pathBytes({QStringLiteral("/new")}));
        open<SaveFileListAs>();
        const QPoint a = placeOf(QStringLiteral("a.lst"));
        QTest::mouseClick(names()->viewport(), Qt::LeftButton, {}, a);
        QTest::mouseDClick(names()->viewport(), Qt::LeftButton, {}, a);
        QVERIFY(!dialog->isVisible());
        QCOMPARE(readBytes(fileHere("a.lst")), std::string("/new\r\n"));
    }

    void cancelEscapeAndCloseChangeNothing()
    {
        context().fileList.assign(test::pathBytes({QStringLiteral("/kept")}));
        for (int way = 0; way < 3; ++way) {
            open<OpenFileList>();
            nameBox()->setText(QStringLiteral("a.lst"));
            if (way == 0)
                QTest::mouseClick(control<QPushButton>("Command2"), Qt::LeftButton);
            else if (way == 1)
                QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
            else
                dialog->close();
            QVERIFY(!dialog->isVisible());
            QCOMPARE(dialog->result(), int(QDialog::Rejected));
            QCOMPARE(test::pathTexts(context().fileList.entries()),
                     QStringList{QStringLiteral("/kept")});
        }
        open<SaveFileListAs>();
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
        QVERIFY(!QFileInfo::exists(QString::fromStdString(fileHere("default.lst"))));
    }

    void enterAtOnceCancelsOpenButSaves()
    {
        folder->write("default.lst", "/from file\r\n");
        context().fileList.assign(test::pathBytes({QStringLiteral("/kept")}));
        open<OpenFileList>();
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        QVERIFY(!dialog->isVisible());
        QCOMPARE(test::pathTexts(context().fileList.entries()),
                 QStringList{QStringLiteral("/kept")});

        open<SaveFileListAs>();
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        QVERIFY(!dialog->isVisible());
        QCOMPARE(readBytes(fileHere("default.lst")), std::string("/kept\r\n"));
    }

    void failuresAreReportedAndTheDialogStays()
    {
        context().fileList.assign(test::pathBytes({QStringLiteral("/kept")}));
        open<OpenFileList>();
        nameBox()->setText(QStringLiteral("missing.lst"));
        QTest::mouseClick(control<QPushButton>("Command1"), Qt::LeftButton);
        QVERIFY(dialog->isVisible());
        QCOMPARE(test::pathTexts(context().fileList.entries()),
                 QStringList{QStringLiteral("/kept")});
        QCOMPARE(desktop.messages.last().icon, QMessageBox::Warning);
        QCOMPARE(desktop.messages.last().text,
                 QStringLiteral("The file list could not be opened from %1: cannot read: no such "
                                "file or folder.")
                     .arg(QString::fromStdString(fileHere("missing.lst"))));

        open<SaveFileListAs>();
        nameBox()->setText(QStringLiteral("no-folder/x.lst"));
        QTest::mouseClick(control<QPushButton>("Command1"), Qt::LeftButton);
        QVERIFY(dialog->isVisible());
        QVERIFY(desktop.messages.last().text.contains(QStringLiteral("could not be saved as")));
        QVERIFY(desktop.messages.last().text.contains(QStringLiteral("no such file or folder")));
    }
};

QTEST_MAIN(TestListFileDialogs)
#include "list_file_dialogs_test.moc"
