/*
 * Qt Test cases drive the SelectFiles dialog with mouse and key events on its child controls,
 * found by object name, and check both what it shows and what it writes back to the shared
 * context: the file list, the file pattern and the guide. The fixture hands WindowTest a small
 * tree of files and folders under the working directory, and each test opens the dialog through
 * open(). Any context a test needs, such as a preset file list, must be set before open(), because
 * the dialog works on its own copy of that list. The copy reaches the context only when OK is
 * pressed. The small private helpers turn a file name, folder name or row into a click at the
 * centre of the matching item.
 */
#include "General1.h"
#include "SelectFiles.h"
#include "folder_browser.h"
#include "test_support.h"
#include "twips.h"
#include "window_test_support.h"

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QGroupBox>
#include <QHelpEvent>
#include <QImage>
#include <QLineEdit>
#include <QListView>
#include <QListWidget>
#include <QPushButton>
#include <QScrollBar>
#include <QStorageInfo>
#include <QTest>
#include <QToolTip>

using namespace qvext;

class TestSelectFiles : public test::WindowTest {
    Q_OBJECT

public:
    // The fixture mixes names the default pattern *.htm*;*.txt matches in either letter case with
    // image.png, which it does not match, and a hidden file. Two nested folders, sub and
    // sub/deeper, are there for moving between folders.
    TestSelectFiles()
        : WindowTest({{"INDEX.HTM", "x"},
                      {"notes.txt", "x"},
                      {"alpha.txt", "x"},
                      {"image.png", "x"},
                      {".hidden.txt", "x"},
                      {"sub/page.html", "x"},
                      {"sub/deeper/x.txt", "x"}})
    {
    }

private:
    // Names are the dialog's object names, such as File1 for the file names, Dir1 for the folders,
    // List1 for the file list and Text1 for the pattern box.
    template<class T> T *control(const char *name) { return dialogControl<T>(name); }
    QPushButton *button(const char *name) { return control<QPushButton>(name); }
    void open() { openDialog<SelectFiles>(); }
    // Works for both QListWidgets: File1 for the names in the current folder, Dir1 for the
    // folders.
    QStringList shownNames(const char *listName)
    {
        return test::shownTexts(control<QListWidget>(listName));
    }
    // List1 shows the dialog's own copy of the file list, not the context's.
    QStringList dialogList() { return test::shownRows(control<QListView>("List1")); }
    // Matches the whole name exactly, so "notes.txt" never picks a longer name that contains it,
    // and the test fails with the name as its message if nothing matches.
    void clickName(const QString &name)
    {
        auto *files = control<QListWidget>("File1");
        const QList<QListWidgetItem *> found = files->findItems(name, Qt::MatchExactly);
        QVERIFY2(!found.isEmpty(), qPrintable(name));
        QTest::mouseClick(files->viewport(), Qt::LeftButton, {},
                          files->visualItemRect(found.first()).center());
    }
    void clickEntry(int row) { test::clickRow(control<QListView>("List1"), row); }
    // Folder items are compared after trimming, so padding around a shown folder name does not
    // stop the match; a missing folder fails the test by name.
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

private Q_SLOTS:
    // The preset list holds a duplicate /a.txt and an empty entry, and row 1 is selected in the
    // context, yet the dialog opens with no row selected and with Add and Remove off.
    void opensWithACopyOfTheListAtTheWorkingDirectory()
    {
        context().fileList.assign(
            test::pathBytes({QStringLiteral("/a.txt"), QStringLiteral("/b.txt"),
                             QStringLiteral("/a.txt"), QString()}));
        context().fileList.select(1);
        open();
        QCOMPARE(dialog->windowTitle(), QStringLiteral("Edit File List"));
        // twipsSize turns twips into pixels, so this check holds at any screen scale.
        QCOMPARE(dialog->size(), twipsSize(7590, 4995));
        // Compared with entries() rather than with the four paths given, so the dialog must show
        // whatever assign kept of the duplicate and empty entries.
        QCOMPARE(dialogList(), test::pathTexts(context().fileList.entries()));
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
                         QStringLiteral("SetPatternBtn"), QStringLiteral("AddTreeBtn")}));
        QCOMPARE(control<QLineEdit>("Text1")->text(), QStringLiteral("*.htm*;*.txt"));
        // Only matches of *.htm*;*.txt appear: INDEX.HTM counts despite its upper case, while
        // image.png and .hidden.txt stay out. The order alpha, INDEX, notes ignores letter case.
        QCOMPARE(shownNames("File1"),
                 (QStringList{QStringLiteral("alpha.txt"), QStringLiteral("INDEX.HTM"),
                              QStringLiteral("notes.txt")}));
        QCOMPARE(control<DirectoryList>("Dir1")->path(), QFile::encodeName(here()));
        QVERIFY(shownNames("Dir1").contains(QStringLiteral("sub")));
        QCOMPARE(control<QComboBox>("Drive1")->currentData().toString(),
                 QStorageInfo(here()).rootPath());
    }

    // Add keeps the name selected in File1, so pressing it twice adds INDEX.HTM twice. Removing
    // row 1 of [INDEX, INDEX, notes] leaves [INDEX, notes], and afterwards Remove stays enabled
    // but removes nothing.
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

    // notes.txt is selected before the folder changes. Add stays enabled in sub, yet adds nothing
    // until a name there is picked. The added entry carries the full path of the new folder.
    void addFollowsTheFolderAndIgnoresAMissingSelection()
    {
        open();
        clickName(QStringLiteral("notes.txt"));
        doubleClickFolder(QStringLiteral("sub"));
        QCOMPARE(control<DirectoryList>("Dir1")->path(),
                 QFile::encodeName(inHere(QStringLiteral("sub"))));
        QCOMPARE(shownNames("File1"), QStringList{QStringLiteral("page.html")});
        QVERIFY(button("AddBtn")->isEnabled());
        QTest::mouseClick(button("AddBtn"), Qt::LeftButton); // no name selected in the new folder
        QCOMPARE(dialogList(), QStringList());
        clickName(QStringLiteral("page.html"));
        QTest::mouseClick(button("AddBtn"), Qt::LeftButton);
        QCOMPARE(dialogList(), QStringList{inHere(QStringLiteral("sub/page.html"))});
    }

    // OK appends the added name after the preset /old.txt, clears the list's selected index to -1
    // and stores a*.txt. Reopening shows a*.txt as the filter, with Add off because no name is
    // selected yet.
    void okCommitsTheListAndTheSetPattern()
    {
        context().fileList.assign(test::pathBytes({QStringLiteral("/old.txt")}));
        context().fileList.select(0);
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
        QCOMPARE(test::pathTexts(context().fileList.entries()),
                 (QStringList{QStringLiteral("/old.txt"), inHere(QStringLiteral("alpha.txt"))}));
        QCOMPARE(context().fileList.selectedIndex(), -1);
        QCOMPARE(context().filePattern, QStringLiteral("a*.txt"));

        open();
        QCOMPARE(control<QLineEdit>("Text1")->text(), QStringLiteral("a*.txt"));
        QCOMPARE(shownNames("File1"), QStringList{QStringLiteral("alpha.txt")});
        QVERIFY(!button("AddBtn")->isEnabled());
    }

    // Text typed in the pattern box without Set Pattern is not stored when OK is pressed.
    void aTypedPatternCountsOnlyThroughSetPattern()
    {
        open();
        control<QLineEdit>("Text1")->setText(QStringLiteral("a*.txt"));
        QTest::mouseClick(button("OKBtn"), Qt::LeftButton);
        QCOMPARE(context().filePattern, QStringLiteral("*.htm*;*.txt"));
    }

    // Return in the pattern box accepts the dialog. The file added earlier is committed, but the
    // typed *.png is not, because Set Pattern was never pressed.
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
        QCOMPARE(test::pathTexts(context().fileList.entries()),
                 QStringList{inHere(QStringLiteral("notes.txt"))});
        QCOMPARE(context().filePattern, QStringLiteral("*.htm*;*.txt"));
    }

    // The close box rejects the dialog, dropping both the added file and a pattern already set
    // with Set Pattern.
    void theCloseBoxDropsEverything()
    {
        context().fileList.assign(test::pathBytes({QStringLiteral("/kept.txt")}));
        open();
        clickName(QStringLiteral("notes.txt"));
        QTest::mouseClick(button("AddBtn"), Qt::LeftButton);
        control<QLineEdit>("Text1")->setText(QStringLiteral("a*"));
        QTest::mouseClick(button("SetPatternBtn"), Qt::LeftButton);
        dialog->close();
        QCOMPARE(dialog->result(), int(QDialog::Rejected));
        QCOMPARE(test::pathTexts(context().fileList.entries()),
                 QStringList{QStringLiteral("/kept.txt")});
        QCOMPARE(context().filePattern, QStringLiteral("*.htm*;*.txt"));
    }

    void escapeDoesNothing()
    {
        open();
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
        QVERIFY(dialog->isVisible());
    }

    // sub is renamed after the dialog has listed it, so opening it fails. The folder stays at the
    // working directory, and exactly one message names the full path of sub.
    void aFolderThatCannotBeReadIsReportedAndLeftAlone()
    {
        open();
        QDir(here()).rename(QStringLiteral("sub"), QStringLiteral("moved"));
        doubleClickFolder(QStringLiteral("sub"));
        QCOMPARE(control<DirectoryList>("Dir1")->path(), QFile::encodeName(here()));
        QCOMPARE(desktop.messages.size(), 1);
        QCOMPARE(desktop.messages[0].text,
                 QStringLiteral("The folder %1 cannot be read: it does not exist.")
                     .arg(inHere(QStringLiteral("sub"))));
    }

    // If the shared folder-key check already failed, the test stops here, so the later checks do
    // not pile more failures on a dialog in an unknown state.
    void theFolderListTakesEnterAndOnlyOtherControlsPressOk()
    {
        context().fileList.assign(test::pathBytes({QStringLiteral("/kept.txt")}));
        open();
        test::checkFolderKeys(dialog.get(), QStringLiteral("sub"));
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(test::pathTexts(context().fileList.entries()),
                 QStringList{QStringLiteral("/kept.txt")});
        // In the file name list Enter is the dialog's again: OK.
        auto *files = control<QListWidget>("File1");
        QVERIFY(test::arrowTo(files, QStringLiteral("notes.txt")));
        QTest::keyClick(files, Qt::Key_Return);
        QVERIFY(!dialog->isVisible());
        QCOMPARE(dialog->result(), int(QDialog::Accepted));
    }

    // Return on sub and Right on deeper both open folders, since the added entry ends in
    // sub/deeper/x.txt. Space selects the name, and Space on the focused Add button presses it.
    // Backspace then Left together climb the two levels back to the working directory.
    void aKeyboardUserBuildsTheList()
    {
        open();
        auto *folders = control<QListWidget>("Dir1");
        QVERIFY(test::arrowTo(folders, QStringLiteral("sub")));
        QTest::keyClick(folders, Qt::Key_Return);
        QVERIFY(test::arrowTo(folders, QStringLiteral("deeper")));
        QTest::keyClick(folders, Qt::Key_Right);
        auto *files = control<QListWidget>("File1");
        QVERIFY(test::arrowTo(files, QStringLiteral("x.txt")));
        QTest::keyClick(files, Qt::Key_Space);
        QVERIFY(button("AddBtn")->isEnabled());
        QTest::keyClick(button("AddBtn"), Qt::Key_Space);
        QCOMPARE(dialogList(), QStringList{inHere(QStringLiteral("sub/deeper/x.txt"))});
        QTest::keyClick(folders, Qt::Key_Backspace);
        QTest::keyClick(folders, Qt::Key_Left);
        QCOMPARE(control<DirectoryList>("Dir1")->path(), QFile::encodeName(here()));
    }

    // With /a, /b and /c listed, Delete does nothing until a row is selected. Delete on row 1
    // leaves /a and /c; Down selects the next row, and a second Delete leaves one entry. A third
    // Delete, with nothing selected, removes nothing, and the dialog stays open throughout.
    void deleteRemovesTheSelectedEntryAsRemoveDoes()
    {
        context().fileList.assign(test::pathBytes(
            {QStringLiteral("/a.txt"), QStringLiteral("/b.txt"), QStringLiteral("/c.txt")}));
        open();
        auto *list = control<QListView>("List1");
        list->setFocus();
        QTest::keyClick(list, Qt::Key_Delete); // nothing selected yet, Remove off
        QCOMPARE(dialogList().size(), 3);
        QVERIFY(!button("RmvBtn")->isEnabled());

        clickEntry(1);
        QTest::keyClick(list, Qt::Key_Delete);
        QCOMPARE(dialogList(), (QStringList{QStringLiteral("/a.txt"), QStringLiteral("/c.txt")}));
        QTest::keyClick(list, Qt::Key_Down); // the keyboard selects the next one
        QTest::keyClick(list, Qt::Key_Delete);
        QCOMPARE(dialogList().size(), 1);
        QTest::keyClick(list, Qt::Key_Delete); // nothing selected: nothing removed
        QCOMPARE(dialogList().size(), 1);
        QVERIFY(dialog->isVisible());
    }

    // A double click on a name adds it like Add does and leaves the dialog open.
    void aDoubleClickOnANameAddsIt()
    {
        open();
        auto *files = control<QListWidget>("File1");
        const QPoint at =
            files
                ->visualItemRect(
                    files->findItems(QStringLiteral("notes.txt"), Qt::MatchExactly).first())
                .center();
        QTest::mouseClick(files->viewport(), Qt::LeftButton, {}, at); // a double click's first
        QTest::mouseDClick(files->viewport(), Qt::LeftButton, {}, at);
        QCOMPARE(dialogList(), QStringList{inHere(QStringLiteral("notes.txt"))});
        QVERIFY(dialog->isVisible());
    }

    // The 80 x's make the path wider than either list. Row 1 must then stay inside the viewport,
    // cut in the middle, with no horizontal scroll bar, and its tool tip must show the path whole.
    void longPathsAreCutInTheMiddleAndShownWholeAsTips()
    {
        const QString longPath = QStringLiteral("/a folder with a long name/") +
                                 QString(80, QLatin1Char('x')) +
                                 QStringLiteral("/the file name.txt");
        context().fileList.assign(test::pathBytes({QStringLiteral("/short.txt"), longPath}));
        // Selecting tab 0 makes the main window's List1 visible, so it can be checked alongside
        // the dialog's.
        tabRow()->setCurrentIndex(0); // the main window's list box shows
        open();
        for (QListView *view : {control<QListView>("List1"), mainControl<QListView>("List1")}) {
            QCOMPARE(view->textElideMode(), Qt::ElideMiddle);
            const QModelIndex row = view->model()->index(1, 0);
            QVERIFY2(view->viewport()->rect().contains(view->visualRect(row)),
                     "the row is cut to the list box, not scrolled past its edge");
            QVERIFY(!view->horizontalScrollBar()->isVisible());
            QHelpEvent tip(QEvent::ToolTip, view->visualRect(row).center(),
                           view->viewport()->mapToGlobal(view->visualRect(row).center()));
            QApplication::sendEvent(view->viewport(), &tip);
            // QTRY_COMPARE waits because the tool tip may appear only after the event has been
            // handled.
            QTRY_COMPARE(QToolTip::text(), longPath);
            // Hiding the tip makes the next pass of the loop read its own view's tip rather than
            // this one.
            QToolTip::hideText();
        }
    }

    // The frame is grabbed as an image, and column x, 20 pixels from the right edge, is scanned
    // down from row 0 until it leaves the background colour. For a caption 16 pixels high, a top
    // line found at row 8 passes, while rows 0 and 16 fail. Then some pixel that is not background
    // must lie within the caption's width and height at the left.
    void theFrameCaptionSitsOnTheFramesTopEdge()
    {
        open();
        auto *frame = control<QGroupBox>("Frame1");
        QCOMPARE(frame->title(), QStringLiteral("Add/Remove Files"));
        const QImage picture = frame->grab().toImage();
        const int captionHeight = frame->fontMetrics().height();
        // Right of the caption, down from the top: the first row that is not background is
        // the frame's top line, and it runs through the caption's height.
        const int x = picture.width() - 20;
        const QColor background = picture.pixelColor(x, 0);
        int line = 0;
        while (line < picture.height() && picture.pixelColor(x, line) == background)
            ++line;
        QVERIFY2(line > 0 && line < captionHeight,
                 qPrintable(QStringLiteral("the top line at %1, the caption %2 high")
                                .arg(line)
                                .arg(captionHeight)));
        // The caption is drawn there, left, in the line's gap.
        int ink = 0;
        for (int y = 0; y < captionHeight; ++y) {
            for (int cx = 0; cx < frame->fontMetrics().horizontalAdvance(frame->title()); ++cx)
                ink += picture.pixelColor(cx, y) != background ? 1 : 0;
        }
        QVERIFY(ink > 0);
    }

    // Command3 shows guide text 1. Opening the dialog shows text 3 at stage 0, and closing it
    // shows text 4 at stage 1. Opening it again and pressing OK brings back text 3 while the stage
    // stays at 1.
    void theGuideFollowsTheDialog()
    {
        press("Command3");
        QCOMPARE(context().guide.shownText(), InstructionsGuide::text(1));
        open();
        QCOMPARE(context().guide.shownText(), InstructionsGuide::text(3));
        QCOMPARE(context().guide.stage(), 0);
        dialog->close();
        QCOMPARE(context().guide.shownText(), InstructionsGuide::text(4));
        QCOMPARE(context().guide.stage(), 1);
        open();
        QTest::mouseClick(button("OKBtn"), Qt::LeftButton);
        QCOMPARE(context().guide.shownText(), InstructionsGuide::text(3));
        QCOMPARE(context().guide.stage(), 1);
    }
};

QTEST_MAIN(TestSelectFiles)
#include "select_files_test.moc"
