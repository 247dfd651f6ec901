/*
 * Tests the Open File List and Save File List As dialogs against a working folder that holds two
 * list files, a text file and a list file in a subfolder. Each test sets the program's file list
 * through the shared context, opens a dialog with openDialog, and drives its name box, name list,
 * folder list and buttons. It then checks the files written, the list read back, and the
 * questions, messages and status texts that the test desktop records. Answers to a replace
 * question are queued in desktop.answers before the click that asks it.
 */
#include "General1.h"
#include "OpenFileList.h"
#include "SaveFileListAs.h"
#include "folder_browser.h"
#include "test_support.h"
#include "twips.h"
#include "window_test_support.h"

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTest>

using namespace qvext;
using qvext::test::readBytes;
using qvext::test::writeBytes;

class TestListFileDialogs : public test::WindowTest {
    Q_OBJECT

public:
    // Only the two list names appear in the name list (count 2), whatever the case of their
    // extension; other.txt is left out, and sub/inner.lst appears only after sub is opened.
    TestListFileDialogs()
        : WindowTest({{"a.lst", "/one\r\n/two\r\n"},
                      {"B.LST", "/three\r\n"},
                      {"other.txt", "not a list"},
                      {"sub/inner.lst", "/inner\r\n"}})
    {
    }

private:
    // Values match the buttons' order in the question, so an Answer can be queued in
    // desktop.answers and compared with defaultButton and escapeButton.
    enum Answer { Replace, Keep }; // the buttons of the question before replacing a file

    template<class Dialog> void open() { openDialog<Dialog>(); }
    // Opens the one or the other dialog.
    void open(bool saving)
    {
        if (saving)
            open<SaveFileListAs>();
        else
            open<OpenFileList>();
    }
    // Filled by watchStatus, which replaces context().showStatus after clearing it, so only texts
    // shown after that call are kept.
    QStringList statusTexts;
    void watchStatus()
    {
        statusTexts.clear();
        context().showStatus = [this](const QString &text) { statusTexts << text; };
    }
    // $HOME for as long as this lives.
    class HomeFolder {
    public:
        // The destructor puts the saved value back, so a failing check in the middle of a test
        // still restores $HOME for the tests after it.
        explicit HomeFolder(const QByteArray &home)
            : m_before(qgetenv("HOME"))
        {
            qputenv("HOME", home);
        }
        ~HomeFolder() { qputenv("HOME", m_before); }
        // Not copyable, so the old value is restored exactly once.
        HomeFolder(const HomeFolder &) = delete;
        HomeFolder &operator=(const HomeFolder &) = delete;

    private:
        QByteArray m_before;
    };
    template<class T> T *control(const char *name) { return dialogControl<T>(name); }
    QLineEdit *nameBox() { return control<QLineEdit>("Text1"); }
    QListWidget *names() { return control<QListWidget>("File1"); }
    // Returns the centre of the item with exactly this text, or a null QPoint when there is none;
    // tests use the null point to show a name is not listed.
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
        // The folder list works in bytes, so the current path is compared as its encoded file
        // name.
        QCOMPARE(control<DirectoryList>("Dir1")->path(), QFile::encodeName(QDir::currentPath()));
        // The chain starts at the control holding the focus. Open File List opens on Command2, the
        // button that cancels, while Save File List As opens on Drive1, and the two orders run in
        // opposite directions.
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

    void saveWritesTheListAndAsksBeforeReplacingAnOldFile()
    {
        context().fileList.assign(
            test::pathBytes({QStringLiteral("/x.txt"), QString(), QStringLiteral("/y z.txt")}));
        // The old file is longer than the new content, so the check below also proves that no tail
        // of the old file remains.
        folder->write("default.lst", "older content that is longer\r\n");
        open<SaveFileListAs>();
        // No answer is queued, so the question ends with the file kept and the dialog still open.
        QTest::mouseClick(control<QPushButton>("Command1"), Qt::LeftButton);
        QCOMPARE(desktop.questions.size(), 1);
        const test::RecordingDesktop::Question asked = desktop.questions[0];
        QCOMPARE(asked.text, QStringLiteral("Replace the existing list file default.lst?"));
        QCOMPARE(asked.buttons,
                 (QStringList{QStringLiteral("&Replace"), QStringLiteral("&Keep the old file")}));
        // Both Enter and Escape on the question keep the old file; replacing needs the Replace
        // button.
        QCOMPARE(asked.defaultButton, int(Keep));
        QCOMPARE(asked.escapeButton, int(Keep));
        QVERIFY2(dialog->isVisible(), "kept: the dialog stays for another name");
        QCOMPARE(readBytes(fileHere("default.lst")),
                 std::string("older content that is longer\r\n"));

        desktop.answers = {Replace};
        QTest::mouseClick(control<QPushButton>("Command1"), Qt::LeftButton);
        QCOMPARE(dialog->result(), int(QDialog::Accepted));
        // Each entry is written followed by CRLF: "/x.txt", an empty entry and "/y z.txt" become
        // three lines, with the blank in the name kept.
        QCOMPARE(readBytes(fileHere("default.lst")), std::string("/x.txt\r\n\r\n/y z.txt\r\n"));

        open<SaveFileListAs>();
        // No extension is added: the file gets the name exactly as typed.
        nameBox()->setText(QStringLiteral("mylist"));
        QTest::mouseClick(control<QPushButton>("Command1"), Qt::LeftButton);
        QCOMPARE(desktop.questions.size(), 2); // a new file: nothing to ask
        QCOMPARE(readBytes(fileHere("mylist")), std::string("/x.txt\r\n\r\n/y z.txt\r\n"));
        open<SaveFileListAs>();
        // The new file lacks the list extension, so the name list leaves it out.
        QVERIFY2(placeOf(QStringLiteral("mylist")).isNull(), "no .lst: not shown");
    }

    // A list file in another folder than the working one is replaced only when the user says
    // so, whichever way it was named: in the folder opened in the dialog, by a path below the
    // working folder, by a full path.
    void saveAsksBeforeReplacingAListInAnotherFolder()
    {
        // Each way of naming an existing file is tried twice against the same file, first
        // answering Keep and then Replace.
        context().fileList.assign(test::pathBytes({QStringLiteral("/new")}));
        test::TempDir elsewhere;
        const struct {
            const char *how;
            QString typed;
            bool openSub; // open the folder "sub" in the dialog first
            std::string path;
            QString name;
        } ways[] = {
            {"opened folder", QStringLiteral("inner.lst"), true, fileHere("sub/inner.lst"),
             QStringLiteral("inner.lst")},
            {"path below", QStringLiteral("sub/inner.lst"), false, fileHere("sub/inner.lst"),
             QStringLiteral("inner.lst")},
            {"full path", QString::fromStdString(elsewhere.file("far.lst")), false,
             elsewhere.file("far.lst"), QStringLiteral("far.lst")},
        };
        for (const auto &way : ways) {
            // The old content is written anew for each way, so Keep can be checked against /old.
            writeBytes(way.path, "/old\r\n");
            for (const Answer answer : {Keep, Replace}) {
                desktop.questions.clear();
                desktop.answers = {answer};
                open<SaveFileListAs>();
                if (way.openSub) {
                    QVERIFY(test::arrowTo(control<QListWidget>("Dir1"), QStringLiteral("sub")));
                    // Right opens the folder highlighted in the folder list, so the typed name
                    // then refers to a file in sub.
                    QTest::keyClick(control<QListWidget>("Dir1"), Qt::Key_Right);
                }
                nameBox()->setText(way.typed);
                QTest::mouseClick(control<QPushButton>("Command1"), Qt::LeftButton);
                QVERIFY2(desktop.questions.size() == 1, way.how);
                QCOMPARE(desktop.questions[0].text,
                         QStringLiteral("Replace the existing list file %1?").arg(way.name));
                QCOMPARE(readBytes(way.path),
                         std::string(answer == Keep ? "/old\r\n" : "/new\r\n"));
                // Keep leaves the dialog open for another name, while Replace writes the file and
                // closes it.
                QCOMPARE(dialog->isVisible(), answer == Keep);
            }
        }
    }

    void openReplacesTheListAndLeavesNoSelection()
    {
        context().fileList.assign(test::pathBytes({QStringLiteral("/kept?")}));
        // A selected entry exists before opening, so the -1 below proves that loading cleared the
        // selection.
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
        // A single click comes first, as with a real double click, so the name is already in the
        // name box when the double click acts on it.
        QTest::mouseClick(names()->viewport(), Qt::LeftButton, {}, b);
        QTest::mouseDClick(names()->viewport(), Qt::LeftButton, {}, b);
        QVERIFY(!dialog->isVisible());
        QCOMPARE(test::pathTexts(context().fileList.entries()),
                 QStringList{QStringLiteral("/three")});

        context().fileList.assign(test::pathBytes({QStringLiteral("/new")}));
        open<SaveFileListAs>();
        // a.lst exists, so saving by double click asks first; the queued Replace lets it write.
        desktop.answers = {Replace};
        const QPoint a = placeOf(QStringLiteral("a.lst"));
        QTest::mouseClick(names()->viewport(), Qt::LeftButton, {}, a);
        QTest::mouseDClick(names()->viewport(), Qt::LeftButton, {}, a);
        QVERIFY(!dialog->isVisible());
        QCOMPARE(desktop.questions.size(), 1);
        QCOMPARE(desktop.questions[0].text,
                 QStringLiteral("Replace the existing list file a.lst?"));
        QCOMPARE(readBytes(fileHere("a.lst")), std::string("/new\r\n"));
    }

    void cancelEscapeAndCloseChangeNothing()
    {
        context().fileList.assign(test::pathBytes({QStringLiteral("/kept")}));
        // way 0 clicks Command2, way 1 presses Escape on whatever holds the focus, and way 2
        // closes the window. Each must reject the dialog and leave the list as it was.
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
        // Escape in the save dialog writes nothing, not even the default name.
        QVERIFY(!QFileInfo::exists(QString::fromStdString(fileHere("default.lst"))));
    }

    void enterAtOnceCancelsOpenButSaves()
    {
        folder->write("default.lst", "/from file\r\n");
        context().fileList.assign(test::pathBytes({QStringLiteral("/kept")}));
        open<OpenFileList>();
        // The Open dialog starts with the focus on Command2, so Enter cancels and the list keeps
        // /kept even though default.lst exists with other content.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        QVERIFY(!dialog->isVisible());
        QCOMPARE(test::pathTexts(context().fileList.entries()),
                 QStringList{QStringLiteral("/kept")});

        open<SaveFileListAs>();
        desktop.answers = {Replace};
        // The Save dialog starts on Drive1, and Enter there saves under the default name; since
        // default.lst exists, a Replace answer is queued first.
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
        // The message names the full path that the typed name resolves to in the working folder.
        QCOMPARE(desktop.messages.last().text,
                 QStringLiteral("The file list could not be opened from %1: cannot read: no such "
                                "file or folder.")
                     .arg(QString::fromStdString(fileHere("missing.lst"))));

        open<SaveFileListAs>();
        nameBox()->setText(QStringLiteral("no-folder/x.lst"));
        QTest::mouseClick(control<QPushButton>("Command1"), Qt::LeftButton);
        QVERIFY(dialog->isVisible());
        // A missing folder in the typed path fails the save with a message, and the dialog stays
        // for another try.
        QVERIFY(desktop.messages.last().text.contains(QStringLiteral("could not be saved as")));
        QVERIFY(desktop.messages.last().text.contains(QStringLiteral("no such file or folder")));
    }

    // A name holding a line break would come back from the file as two names.
    void aListWithANameNoListFileCanHoldIsNotSaved()
    {
        context().fileList.assign(
            {QByteArray("/ok"), QByteArray("/two\nlines"), QByteArray("/cr\rhere")});
        open<SaveFileListAs>();
        nameBox()->setText(QStringLiteral("broken.lst"));
        QTest::mouseClick(control<QPushButton>("Command1"), Qt::LeftButton);
        QVERIFY(dialog->isVisible());
        QVERIFY(!QFile::exists(QString::fromStdString(fileHere("broken.lst"))));
        QCOMPARE(desktop.messages.size(), 1);
        QCOMPARE(desktop.messages.last().icon, QMessageBox::Warning);
        // Entries are counted from 1, so /two\nlines is entry 2. Its line break is shown as the
        // text \x0A, and the entry holding \r is the 1 counted as "more". No file is written and
        // only one message is shown.
        QCOMPARE(desktop.messages.last().text,
                 QStringLiteral("The file list cannot be saved: entry 2, /two\\x0Alines, holds a "
                                "line break, which a list file cannot hold. 1 more entries hold "
                                "one too. Remove them from the list first."));
    }

    void theFolderListTakesEnterAndOnlyOtherControlsPressTheDefault_data()
    {
        QTest::addColumn<bool>("saving");
        QTest::newRow("Open File List") << false;
        QTest::newRow("Save File List As") << true;
    }
    void theFolderListTakesEnterAndOnlyOtherControlsPressTheDefault()
    {
        QFETCH(bool, saving);
        folder->write("default.lst", "/old\r\n");
        context().fileList.assign(test::pathBytes({QStringLiteral("/kept")}));
        open(saving);
        // Run while the folder shown is the working one, since the checks below and the Enter
        // afterwards look there.
        test::checkFolderKeys(dialog.get(), QStringLiteral("sub"));
        // A failure inside checkFolderKeys does not return from this function, so the test stops
        // here by hand rather than adding later failures.
        if (QTest::currentTestFailed())
            return;
        // Whatever the folder keys did, nothing was asked, saved or loaded, neither in the working
        // folder nor in sub.
        QVERIFY(desktop.questions.isEmpty());
        QCOMPARE(readBytes(fileHere("default.lst")), std::string("/old\r\n"));
        QVERIFY(!QFileInfo::exists(QString::fromStdString(fileHere("sub/default.lst"))));
        QCOMPARE(test::pathTexts(context().fileList.entries()),
                 QStringList{QStringLiteral("/kept")});

        // In the name box Enter presses the default button, in the folder shown.
        desktop.answers = {Replace};
        nameBox()->setFocus();
        QTest::keyClick(nameBox(), Qt::Key_Return);
        QVERIFY(!dialog->isVisible());
        QCOMPARE(dialog->result(), int(QDialog::Accepted));
        // Saving replaced default.lst after one question; opening loaded /old in place of the list
        // that was kept.
        if (saving) {
            QCOMPARE(desktop.questions.size(), 1);
            QCOMPARE(readBytes(fileHere("default.lst")), std::string("/kept\r\n"));
        } else {
            QCOMPARE(test::pathTexts(context().fileList.entries()),
                     QStringList{QStringLiteral("/old")});
        }
    }

    void theFileListShowsANameWithItsFolder()
    {
        // Opening a folder by keyboard lists its names; a name picked there is read from it.
        open<OpenFileList>();
        QVERIFY(test::arrowTo(control<QListWidget>("Dir1"), QStringLiteral("sub")));
        // Right opens sub, and the name list then shows only that folder's list file.
        QTest::keyClick(control<QListWidget>("Dir1"), Qt::Key_Right);
        QCOMPARE(test::shownTexts(names()), QStringList{QStringLiteral("inner.lst")});
        QVERIFY(test::arrowTo(names(), QStringLiteral("inner.lst")));
        QTest::keyClick(names(), Qt::Key_Space); // the one name is highlighted; Space picks it
        QCOMPARE(nameBox()->text(), QStringLiteral("inner.lst"));
        // Return in the name list opens the picked file, which is read from sub and not from the
        // working folder.
        QTest::keyClick(names(), Qt::Key_Return);
        QVERIFY(!dialog->isVisible());
        QCOMPARE(test::pathTexts(context().fileList.entries()),
                 QStringList{QStringLiteral("/inner")});
    }

    void theNameBoxTakesFullPathsAndTheHomeFolder_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QByteArray>("home");
        // Rows cover full paths, ~/ expansion and names that only look like home paths.
        QTest::addColumn<QByteArray>("expected"); // "@" stands for the folder shown
        const auto row = [](const char *name, const QString &typed, const char *home,
                            const char *expected) {
            QTest::newRow(name) << typed << QByteArray(home) << QByteArray(expected);
        };
        row("a name", QStringLiteral("default.lst"), "/home/me", "@/default.lst");
        row("a name in a subfolder", QStringLiteral("sub/x.lst"), "/home/me", "@/sub/x.lst");
        row("a full path", QStringLiteral("/home/me/lists/x.lst"), "/home/me",
            "/home/me/lists/x.lst");
        // A full path is kept as typed: a doubled slash and a dot part are not cleaned up.
        row("a full path as typed", QStringLiteral("//srv/./x.lst"), "/home/me", "//srv/./x.lst");
        row("home", QStringLiteral("~/x.lst"), "/home/me", "/home/me/x.lst");
        row("home ending in a separator", QStringLiteral("~/x.lst"), "/home/me/", "/home/me/x.lst");
        // Only one separator joins home and the rest: home "/" with ~/x.lst gives /x.lst, and
        // /home/me/ gives /home/me/x.lst.
        row("home at the root", QStringLiteral("~/x.lst"), "/", "/x.lst");
        row("home and a subfolder", QStringLiteral("~/lists/x.lst"), "/home/me",
            "/home/me/lists/x.lst");
        // The bytes of $HOME are used as they are, even when they are not UTF-8.
        row("home that is not UTF-8", QStringLiteral("~/x.lst"), "/home/caf\xe9",
            "/home/caf\xe9/x.lst");
        // Only "~/" at the start means home; "~" alone or "~x.lst" is an ordinary name in the
        // folder shown.
        row("a tilde alone is a name", QStringLiteral("~"), "/home/me", "@/~");
        row("a tilde starting a name", QStringLiteral("~x.lst"), "/home/me", "@/~x.lst");
        row("blanks are kept", QStringLiteral(" x.lst "), "/home/me", "@/ x.lst ");
        // An empty name box gives the folder shown followed by a separator.
        row("nothing", QString(), "/home/me", "@/");
        row("letters beyond ASCII", QStringLiteral("/caf\u00e9.lst"), "/home/me",
            "/caf\xc3\xa9.lst");
    }
    void theNameBoxTakesFullPathsAndTheHomeFolder()
    {
        QFETCH(QString, typed);
        QFETCH(QByteArray, home);
        QFETCH(QByteArray, expected);
        // Sets $HOME for this row only and restores it when the function returns, also when a
        // check fails.
        const HomeFolder homeFolder(home);
        // With the working folder /tmp/t, for example, "@/sub/x.lst" becomes "/tmp/t/sub/x.lst".
        expected.replace("@", QFile::encodeName(here()));
        for (const bool saving : {false, true}) {
            open(saving);
            nameBox()->setText(typed);
            // Both dialogs resolve the name the same way. The path is read without pressing a
            // button, so nothing is written.
            QCOMPARE(static_cast<ListFileDialog *>(dialog.get())->chosenPath(), expected);
        }
    }

    void fullPathsAndTheHomeFolderAreWhereListsGo()
    {
        test::TempDir home;
        test::TempDir elsewhere;
        const HomeFolder homeFolder(QByteArray::fromStdString(home.path()));
        context().fileList.assign(test::pathBytes({QStringLiteral("/one")}));
        // The working folder is listed first, so the final comparison shows that neither save left
        // a file there.
        const QStringList before = QDir(here()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
        const QString full = QString::fromStdString(elsewhere.file("full.lst"));
        for (const QString &name : {QStringLiteral("~/home.lst"), full}) {
            open<SaveFileListAs>();
            nameBox()->setText(name);
            QTest::mouseClick(control<QPushButton>("Command1"), Qt::LeftButton);
            QCOMPARE(dialog->result(), int(QDialog::Accepted));
        }
        QCOMPARE(readBytes(home.file("home.lst")), std::string("/one\r\n"));
        QCOMPARE(readBytes(elsewhere.file("full.lst")), std::string("/one\r\n"));
        QCOMPARE(QDir(here()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), before);

        writeBytes(home.file("home.lst"), "/from home\r\n");
        writeBytes(elsewhere.file("full.lst"), "/from elsewhere\r\n");
        const struct {
            QString typed;
            QString entry;
        } openings[] = {{QStringLiteral("~/home.lst"), QStringLiteral("/from home")},
                        {full, QStringLiteral("/from elsewhere")}};
        for (const auto &opening : openings) {
            open<OpenFileList>();
            nameBox()->setText(opening.typed);
            QTest::mouseClick(control<QPushButton>("Command1"), Qt::LeftButton);
            QCOMPARE(dialog->result(), int(QDialog::Accepted));
            // Opening resolves ~/ and full paths the same way saving does, reading back what was
            // written there.
            QCOMPARE(test::pathTexts(context().fileList.entries()), QStringList{opening.entry});
        }
    }

    void theStatusLineSaysWhatWasLoadedOrSaved()
    {
        watchStatus();
        open<OpenFileList>();
        nameBox()->setText(QStringLiteral("a.lst"));
        QTest::mouseClick(control<QPushButton>("Command1"), Qt::LeftButton);
        // The count of entries read goes into the status text, along with the name as typed.
        QCOMPARE(statusTexts,
                 QStringList{QStringLiteral("Loaded the file list a.lst: 2 entries.")});

        context().fileList.assign(test::pathBytes({QStringLiteral("/only")}));
        open<SaveFileListAs>();
        nameBox()->setText(QStringLiteral("one.lst"));
        QTest::mouseClick(control<QPushButton>("Command1"), Qt::LeftButton);
        QCOMPARE(statusTexts.last(), QStringLiteral("Saved the file list as one.lst: 1 entry."));

        // What was not done is not reported: a refused replacement, a failure, Cancel.
        const qsizetype reported = statusTexts.size();
        open<SaveFileListAs>();
        nameBox()->setText(QStringLiteral("one.lst"));
        // one.lst now exists and no answer is queued, so the question ends with the file kept and
        // the dialog stays for the next name.
        QTest::mouseClick(control<QPushButton>("Command1"), Qt::LeftButton); // kept
        nameBox()->setText(QStringLiteral("no-folder/x.lst"));
        QTest::mouseClick(control<QPushButton>("Command1"), Qt::LeftButton);
        QTest::mouseClick(control<QPushButton>("Command2"), Qt::LeftButton);
        QCOMPARE(statusTexts.size(), reported);

        // An empty list is still saved and reported. The noun follows the count: 1 entry, but 0
        // entries and 2 entries.
        context().fileList.clear();
        open<SaveFileListAs>();
        nameBox()->setText(QStringLiteral("empty.lst"));
        QTest::mouseClick(control<QPushButton>("Command1"), Qt::LeftButton);
        QCOMPARE(statusTexts.last(),
                 QStringLiteral("Saved the file list as empty.lst: 0 entries."));
    }

    void aListFileNameThatIsNotUtf8IsUsedByItsBytes()
    {
        watchStatus();
        folder->write("caf\xe9.lst", "/data/caf\xe9.txt\r\n");
        open<OpenFileList>();
        // The name list shows the byte that is not UTF-8 as the escape text \xE9, and the item is
        // found by that text.
        QVERIFY(!placeOf(QStringLiteral("caf\\xE9.lst")).isNull());
        QTest::mouseClick(names()->viewport(), Qt::LeftButton, {},
                          placeOf(QStringLiteral("caf\\xE9.lst")));
        QCOMPARE(nameBox()->text(), QStringLiteral("caf\\xE9.lst"));
        QTest::mouseClick(control<QPushButton>("Command1"), Qt::LeftButton);
        QCOMPARE(dialog->result(), int(QDialog::Accepted));
        // The file is read by its real bytes, and its entry is kept as raw bytes rather than
        // turned into text.
        QCOMPARE(context().fileList.entries(), QByteArrayList{"/data/caf\xe9.txt"});
        QCOMPARE(statusTexts.last(), QStringLiteral("Loaded the file list caf\\xE9.lst: 1 entry."));

        // An entry holding a byte that is not UTF-8 must be written back byte for byte.
        context().fileList.append("/data/\xff");
        open<SaveFileListAs>();
        desktop.answers = {Replace};
        const QPoint at = placeOf(QStringLiteral("caf\\xE9.lst"));
        QTest::mouseClick(names()->viewport(), Qt::LeftButton, {}, at);
        QTest::mouseDClick(names()->viewport(), Qt::LeftButton, {}, at);
        QCOMPARE(desktop.questions.size(), 1);
        QCOMPARE(desktop.questions[0].text,
                 QStringLiteral("Replace the existing list file caf\\xE9.lst?"));
        QCOMPARE(readBytes(fileHere("caf\xe9.lst")),
                 std::string("/data/caf\xe9.txt\r\n/data/\xff\r\n"));
        // The escaped display name is never used as a file name; only the file with the real bytes
        // exists.
        QVERIFY(!QFileInfo::exists(inHere(QStringLiteral("caf\\xE9.lst"))));
    }
};

QTEST_MAIN(TestListFileDialogs)
#include "list_file_dialogs_test.moc"
