/*
 * Drives the General1 main window through Qt Test as a user would, with clicks, key presses and
 * typed text. The checks read back the files on disk, the status line and progress bar, and what
 * the desktop stub recorded: messages, questions with their answers, started programs and calls to
 * end the program. The fixture from test::WindowTest supplies the window in main, the stub in
 * desktop, and the shared context that holds the file list, file pattern and undo folder. The
 * private helpers wrap recurring steps: filling the two search fields, loading a file list,
 * selecting a row, pressing a button and waiting until the window is no longer busy, and opening
 * the Preview window to inspect and close it. Runs and previews go on beside the window, so checks
 * that follow them poll with QTRY_ macros, and WorkerGate holds the worker at a chosen step so a
 * test can act part way through.
 */
#include "General1.h"
#include "PreviewCrap.h"
#include "SelectFiles.h"
#include "busy_window.h"
#include "preview_view.h"
#include "project_version.h"
#include "run_hooks.h"
#include "test_support.h"
#include "twips.h"
#include "window_test_support.h"

#include <QCheckBox>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QListView>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QTabBar>
#include <QTest>
#include <QTextEdit>
#include <csignal>
#include <memory>

using namespace qvext;
using qvext::test::readBytes;
using qvext::test::TempDir;
using qvext::test::WorkerGate;

// QTest runs each private slot as one test function. The slot ending in _data supplies rows to the
// slot of the same name without that suffix.
class TestGeneral1 : public test::WindowTest {
    Q_OBJECT

private:
    // Every helper below reaches controls through this one lookup by object name, cast to the type
    // the caller asks for.
    template<class T> T *control(const char *name) { return mainControl<T>(name); }
    QPushButton *button(const char *name) { return control<QPushButton>(name); }
    // The two search fields are plain-text edits, so find and replace texts may span several
    // lines.
    QPlainTextEdit *field(const char *name) { return control<QPlainTextEdit>(name); }
    // setPlainText puts the texts in without key events. Tests that need real typing use
    // QTest::keyClicks instead.
    void typeTexts(const QString &find, const QString &replace)
    {
        field("ReplaceWhat")->setPlainText(find);
        field("ReplaceWith")->setPlainText(replace);
    }
    // Replaces the shared file list with the given paths, each turned into bytes by
    // QFile::encodeName because the list stores byte strings. An empty QString becomes an empty
    // entry, which the run and the preview treat as naming no file.
    void useFiles(const QStringList &paths)
    {
        QByteArrayList entries;
        for (const QString &path : paths)
            entries << QFile::encodeName(path);
        // Assigning drops any earlier selection: selectedIndex reads -1 afterwards, as the
        // per-file buttons test shows.
        context().fileList.assign(entries);
    }
    // Selects an entry as the user does, with a click on its row.
    void clickEntry(int row)
    {
        // The list lives on tab 0. Showing that tab first makes the row visible, so the click
        // lands on it.
        tabRow()->setCurrentIndex(0);
        test::clickRow(control<QListView>("List1"), row);
    }
    // Reads the text colour from the field's palette, which is what the focus colour test
    // compares.
    QColor textColour(const char *name) { return field(name)->palette().color(QPalette::Text); }
    // Clicks a button and waits until the run or preview it started has ended.
    void clickAndWait(const char *name)
    {
        // A click that starts no run leaves busy() false at once, so the wait below then ends
        // without delay.
        QTest::mouseClick(button(name), Qt::LeftButton);
        // QTRY_VERIFY keeps processing events until busy() turns false or its timeout runs out.
        QTRY_VERIFY(!main->busy());
    }
    // Presses Preview and, once the Preview window shows, looks at it and closes it.
    void previewAndLook(const std::function<void(QWidget *, PreviewView *)> &look)
    {
        // The watch must exist before the click because the Preview window is modal. Its callback
        // runs while the window is open, hands it and its view to look, then closes it so the
        // window's flow can go on.
        const test::ModalWatch watch([&look](QWidget *modal) {
            // The view is found by its object name inside the modal window.
            look(modal, modal->findChild<PreviewView *>(QStringLiteral("PreviewText")));
            modal->close();
        });
        QTest::mouseClick(button("Command5"), Qt::LeftButton);
        // The preview is built beside the window, so it may open only after several event loops.
        // seen() turns true once the callback has run.
        QTRY_VERIFY(watch.seen());
    }
    // Writes count files, each holding the single line "one fish" ended by CRLF and named by
    // test::numberedName, then loads them all as the file list. Returns the paths in list order so
    // callers can index them, for example paths[stopIn - 1].
    std::vector<std::string> sampleFiles(TempDir &dir, int count)
    {
        std::vector<std::string> paths;
        QStringList entries;
        for (int i = 0; i < count; ++i) {
            // dir.write returns the written file's full path, used both for reading the file back
            // and as the list entry.
            paths.push_back(dir.write(test::numberedName(i, ".txt"), "one fish\r\n"));
            entries << QString::fromStdString(paths.back());
        }
        useFiles(entries);
        return paths;
    }

private Q_SLOTS:
    // Checks the freshly shown window: title with the version text, fixed size and no minimize or
    // maximize button, grey background, the Functions tab (index 2) shown and focused, the tab-key
    // order, the idle status, and the layout of two controls.
    void opensAsItShould()
    {
        QCOMPARE(main->windowTitle(), QStringLiteral("Quillfen VEXT, Version " QVEXT_VERSION_TEXT));
        QCOMPARE(main->size(), twipsSize(5055, 4920));
        // Equal minimum and maximum sizes keep the window from being resized.
        QCOMPARE(main->minimumSize(), main->maximumSize());
        QVERIFY(!(main->windowFlags() & Qt::WindowMinimizeButtonHint));
        QVERIFY(!(main->windowFlags() & Qt::WindowMaximizeButtonHint));
        QCOMPARE(main->palette().color(QPalette::Window), QColor(192, 192, 192));
        auto *tabs = tabRow();
        QCOMPARE(tabs->currentIndex(), 2);
        QCOMPARE(tabs->tabText(0), QStringLiteral("File List"));
        QCOMPARE(tabs->tabText(1), QStringLiteral("Text/Code"));
        QCOMPARE(tabs->tabText(2), QStringLiteral("Functions"));
        QCOMPARE(QApplication::focusWidget(), tabs);
        // focusOrder follows the tab chain from the tab bar. The names cover the controls of all
        // three tabs, so the chain passes across pages in this exact order.
        QCOMPARE(
            test::focusOrder(tabs),
            (QStringList{QStringLiteral("Command1"), QStringLiteral("Command5"),
                         QStringLiteral("Command4"), QStringLiteral("List1"),
                         QStringLiteral("ReplaceWhat"), QStringLiteral("MatchCase"),
                         QStringLiteral("WholeWord"), QStringLiteral("RegularExpression"),
                         QStringLiteral("ReplaceWith"), QStringLiteral("Command2"),
                         QStringLiteral("MenuOpenFileList"), QStringLiteral("MenuSaveFileListAs"),
                         QStringLiteral("Picture1"), QStringLiteral("Command3"),
                         QStringLiteral("UndoLastReplace"), QStringLiteral("ReviewChanges")}));
        QCOMPARE(control<QLabel>("StatBar")->text(), QStringLiteral("Ready."));
        QCOMPARE(control<QProgressBar>("ProgBar")->value(), 0);
        QCOMPARE(control<QLabel>("lblVersion")->text(), QStringLiteral(QVEXT_VERSION_TEXT));
        // The default pattern joins two wildcards with a semicolon.
        QCOMPARE(context().filePattern, QStringLiteral("*.htm*;*.txt"));
        // The '&' gives the button its access key. After a completed run the caption is expected
        // without it, while a click that starts no run leaves "&Replace" as it is.
        QCOMPARE(button("Command2")->text(), QStringLiteral("&Replace"));
        QVERIFY(!button("Command4")->isEnabled());
        QVERIFY(!button("Command5")->isEnabled());
        QVERIFY(button("Command2")->isVisible());
        QVERIFY2(!button("Command1")->isVisible(), "only the shown tab's controls are visible");
        // Command2 and List1 share the same top-left corner because they sit on different tabs'
        // pages.
        QCOMPARE(button("Command2")->geometry(), twipsRect(120, 480, 4815, 495));
        QCOMPARE(control<QListView>("List1")->geometry(), twipsRect(120, 480, 4815, 3900));
    }

    // Two files hold 3 and 2 matches. The instance counter runs across the whole run: the second
    // file starts again at 0, then goes on at 4 and 5. Progress is reported per file, 1 of 2
    // giving 50 and 2 of 2 giving 100, and then it is reset to 0.
    void replaceRunsOverTheListShowingEveryStatus()
    {
        TempDir dir;
        const std::string a = dir.write("a.txt", "fish fish fish\r\n");
        const std::string b = dir.write("b.txt", "one fish\r\ntwo fish\r\n");
        useFiles({QString::fromStdString(a), QString::fromStdString(b)});
        typeTexts(QStringLiteral("fish"), QStringLiteral("cat"));
        test::ShownStatus shown(control<QLabel>("StatBar"), control<QProgressBar>("ProgBar"));
        // From here on, every status text and progress value the window shows is appended to
        // shown.
        main->watchStatus(&shown, 0);
        QString statusDuringMessage;
        // duringMessage runs while a message is on screen, so it records the status line the user
        // sees as they read it.
        desktop.duringMessage = [&] { statusDuringMessage = control<QLabel>("StatBar")->text(); };

        clickAndWait("Command2");

        QCOMPARE(readBytes(a), std::string("cat cat cat\r\n"));
        QCOMPARE(readBytes(b), std::string("one cat\r\ntwo cat\r\n"));
        const QStringList expected = {
            QStringLiteral("Loading file into memory..."),
            QStringLiteral("Scanning file for instances..."),
            QStringLiteral("Finding and replacing instances 0..."),
            QStringLiteral("Finding and replacing instances 1..."),
            QStringLiteral("Finding and replacing instances 2..."),
            QStringLiteral("Finding and replacing instances 3..."),
            QStringLiteral("Saving corrected file(s). Please wait, this may take a moment..."),
            QStringLiteral("Loading file into memory..."),
            QStringLiteral("Scanning file for instances..."),
            QStringLiteral("Finding and replacing instances 0..."),
            QStringLiteral("Finding and replacing instances 4..."),
            QStringLiteral("Finding and replacing instances 5..."),
            QStringLiteral("Saving corrected file(s). Please wait, this may take a moment..."),
            QStringLiteral("Ready."),
        };
        QCOMPARE(shown.texts, expected);
        // values holds the exact doubles the window reported, and barValues the integers the
        // QProgressBar was set to.
        QCOMPARE(shown.values, (QList<double>{50.0, 100.0, 0.0}));
        QCOMPARE(shown.barValues, (QList<int>{50, 100, 0}));
        // A run gives one message for all of its files, not one per file.
        QCOMPARE(desktop.messages.size(), 1);
        QCOMPARE(desktop.messages[0].title, QStringLiteral("Q-VEXT"));
        QCOMPARE(desktop.messages[0].icon, QMessageBox::Information);
        QCOMPARE(desktop.messages[0].text,
                 QStringLiteral("Replacement process completed. 5 replacement(s) made."));
        // While the completion message is up, the status still shows the save step. "Ready." comes
        // only after the message has been closed.
        QCOMPARE(
            statusDuringMessage,
            QStringLiteral("Saving corrected file(s). Please wait, this may take a moment..."));
        QCOMPARE(button("Command2")->text(), QStringLiteral("Replace"));
        QCOMPARE(control<QLabel>("StatBar")->text(), QStringLiteral("Ready."));
        QCOMPARE(control<QProgressBar>("ProgBar")->value(), 0);
        QCOMPARE(main->progressValue(), 0.0);

        // A second run over the changed files finds no "fish" and reports 0 replacements.
        clickAndWait("Command2");
        QCOMPARE(button("Command2")->text(), QStringLiteral("Replace"));
        QCOMPARE(desktop.messages.last().text,
                 QStringLiteral("Replacement process completed. 0 replacement(s) made."));
    }

    // Each search option must show its caption with its access key, start in the given state (only
    // MatchCase is checked), be visible and enabled, be wide enough for its size hint, lie inside
    // the page that holds ReplaceWhat, and overlap no other visible direct child of that page.
    void searchOptionsStandByTheSearchTextClearOfEveryOtherControl()
    {
        selectTab(1);
        const struct {
            const char *name;
            QString caption;
            bool checked;
        } boxes[] = {{"MatchCase", QStringLiteral("Match &case"), true},
                     {"WholeWord", QStringLiteral("&Whole word"), false},
                     {"RegularExpression", QStringLiteral("Regular e&xpression"), false}};
        // The page is ReplaceWhat's parent, and the boxes are compared against that same widget's
        // direct children.
        const QWidget *page = field("ReplaceWhat")->parentWidget();
        for (const auto &b : boxes) {
            auto *box = control<QCheckBox>(b.name);
            QCOMPARE(box->text(), b.caption);
            QCOMPARE(box->isChecked(), b.checked);
            QVERIFY(box->isVisible());
            QVERIFY(box->isEnabled());
            QVERIFY2(box->sizeHint().width() <= box->width(), b.name);
            QVERIFY(page->rect().contains(box->geometry()));
            // Only direct, visible children are compared, so hidden widgets and the inner children
            // of siblings do not count.
            for (const QWidget *other : page->findChildren<QWidget *>(Qt::FindDirectChildrenOnly)) {
                if (other != box && other->isVisible())
                    QVERIFY2(!other->geometry().intersects(box->geometry()),
                             qPrintable(other->objectName() + QStringLiteral(" overlaps ") +
                                        box->objectName()));
            }
        }
    }

    // With MatchCase off and WholeWord on, "fish" matches Fish, fish and FISH, but not the "fish"
    // inside "fishes". The preview shows "cat cat cat fishes" without writing the file. The run
    // then writes the same text, the Undo tooltip names both options, and the undo restores the
    // original bytes.
    void searchOptionsReachThePreviewTheRunAndUndo()
    {
        TempDir dir;
        const std::string a = dir.write("a.txt", "Fish fish FISH fishes\r\n");
        useFiles({QString::fromStdString(a)});
        typeTexts(QStringLiteral("fish"), QStringLiteral("cat"));
        control<QCheckBox>("MatchCase")->setChecked(false);
        control<QCheckBox>("WholeWord")->setChecked(true);
        clickEntry(0);
        QStringList lines;
        previewAndLook([&](QWidget *, PreviewView *view) {
            for (std::size_t line = 0; line < view->document().lineCount(); ++line)
                lines << view->lineText(line);
        });
        // After the final CRLF the preview lists one more, empty line.
        QCOMPARE(lines, (QStringList{QStringLiteral("cat cat cat fishes"), QString()}));
        QCOMPARE(readBytes(a), std::string("Fish fish FISH fishes\r\n"));

        selectTab(2);
        clickAndWait("Command2");
        QCOMPARE(readBytes(a), std::string("cat cat cat fishes\r\n"));
        QVERIFY2(button("UndoLastReplace")
                     ->toolTip()
                     .contains(QStringLiteral(
                         "\"fish\" replaced by \"cat\" (ignoring case, whole words only) ")),
                 qPrintable(button("UndoLastReplace")->toolTip()));
        // answers feeds the next question asked. 0 picks its first button, Undo.
        desktop.answers = {0};
        clickAndWait("UndoLastReplace");
        QCOMPARE(readBytes(a), std::string("Fish fish FISH fishes\r\n"));
    }

    // The pattern fish(es)?\b with the replacement cat$1 turns "fish" into "cat" and "fishes" into
    // "cates", so the capture group reaches the replacement. An invalid pattern is refused with a
    // warning, and the file is not touched.
    void aRegularExpressionReachesThePreviewAndTheRunOrIsRefused()
    {
        TempDir dir;
        const std::string a = dir.write("a.txt", "one fish, two fishes\r\n");
        useFiles({QString::fromStdString(a)});
        typeTexts(QStringLiteral("fish(es)?\\b"), QStringLiteral("cat$1"));
        control<QCheckBox>("RegularExpression")->setChecked(true);
        clickEntry(0);
        QStringList lines;
        previewAndLook([&](QWidget *, PreviewView *view) {
            for (std::size_t line = 0; line < view->document().lineCount(); ++line)
                lines << view->lineText(line);
        });
        QCOMPARE(lines, (QStringList{QStringLiteral("one cat, two cates"), QString()}));
        selectTab(2);
        clickAndWait("Command2");
        QCOMPARE(readBytes(a), std::string("one cat, two cates\r\n"));

        // The unclosed group makes the pattern invalid. The message reports the position as
        // character 5, and the file keeps the previous run's content.
        typeTexts(QStringLiteral("ca(t"), QStringLiteral("x"));
        clickAndWait("Command2");
        QCOMPARE(desktop.messages.last().icon, QMessageBox::Warning);
        QCOMPARE(desktop.messages.last().text,
                 QStringLiteral("The regular expression cannot be used: missing closing "
                                "parenthesis (at character 5)."));
        QCOMPARE(readBytes(a), std::string("one cat, two cates\r\n"));
    }

    // The list names the same file three times. Each file step reports 100*i/3 as an exact double
    // (33.33..., 66.66..., 100) before the reset to 0. The bar shows 33 and 67, so the fractions
    // are rounded only for display.
    void progressValuesKeepTheirFractions()
    {
        TempDir dir;
        // The content "x" holds no "fish", so the run changes nothing and only the progress
        // reports are checked.
        const QString f = QString::fromStdString(dir.write("f.txt", "x"));
        useFiles({f, f, f});
        typeTexts(QStringLiteral("fish"), QStringLiteral("cat"));
        test::ShownStatus shown(control<QLabel>("StatBar"), control<QProgressBar>("ProgBar"));
        main->watchStatus(&shown, 0);
        clickAndWait("Command2");
        QCOMPARE(shown.values, (QList<double>{100.0 / 3, 100.0 / 3 * 2, 100.0, 0.0}));
        QCOMPARE(shown.barValues, (QList<int>{33, 67, 100, 0}));
    }

    // Three cases stop before any run starts: an empty list, a list whose one entry is empty, and
    // empty find text. Each case must show a message with the given words, keep the caption
    // "&Replace" and the status "Ready.", and leave the file untouched.
    void replaceSaysWhenThereIsNothingToDo()
    {
        TempDir dir;
        const std::string f = dir.write("f.txt", "fish\r\n");
        const struct {
            QStringList entries;
            QString find;
            QString words;
        } cases[] = {
            {{}, QStringLiteral("fish"), QStringLiteral("file list names no file")},
            {{QString()}, QStringLiteral("fish"), QStringLiteral("file list names no file")},
            {{QString::fromStdString(f)}, QString(), QStringLiteral("text to replace is empty")},
        };
        for (const auto &c : cases) {
            useFiles(c.entries);
            typeTexts(c.find, QStringLiteral("cat"));
            clickAndWait("Command2");
            QVERIFY(desktop.messages.last().text.contains(c.words));
            QCOMPARE(button("Command2")->text(), QStringLiteral("&Replace"));
            QCOMPARE(control<QLabel>("StatBar")->text(), QStringLiteral("Ready."));
        }
        QCOMPARE(readBytes(f), std::string("fish\r\n"));
    }

    // A missing first file does not stop the run: the second file is still changed. The warning
    // counts 1 of 2 files not changed and gives the reason for each failed file, both in its text
    // and in its details.
    void failedFilesAreReportedAsSuchWithTheirWholeList()
    {
        TempDir dir;
        const std::string f = dir.write("f.txt", "fish\r\n");
        const QString missing = QString::fromStdString(dir.file("missing.txt"));
        useFiles({missing, QString::fromStdString(f)});
        typeTexts(QStringLiteral("fish"), QStringLiteral("cat"));
        clickAndWait("Command2");
        const QString why = missing + QStringLiteral(": cannot read: no such file or folder");
        QCOMPARE(desktop.messages.last().icon, QMessageBox::Warning);
        QCOMPARE(desktop.messages.last().text,
                 QStringLiteral("1 of 2 files was not changed.\n\n"
                                "Replacement process completed. 1 replacement(s) made.\n\n"
                                "Files not changed:\n") +
                     why);
        QCOMPARE(desktop.messages.last().details, QStringLiteral("Files not changed:\n") + why);
        QCOMPARE(readBytes(f), std::string("cat\r\n"));

        // Every file failing: the message lists ten, its details every one.
        QStringList entries;
        // Twelve names that were never written, so every read fails.
        for (int i = 0; i < 12; ++i)
            entries << QString::fromStdString(dir.file("gone" + std::to_string(i) + ".txt"));
        useFiles(entries);
        clickAndWait("Command2");
        const auto &failed = desktop.messages.last();
        QCOMPARE(failed.icon, QMessageBox::Warning);
        QVERIFY(failed.text.startsWith(QStringLiteral("12 of 12 files were not changed.\n\n"
                                                      "Replacement process completed.")));
        QVERIFY(failed.text.contains(QStringLiteral("... and 2 more.")));
        for (const QString &entry : entries)
            QVERIFY2(failed.details.contains(entry + QStringLiteral(": cannot read")),
                     qPrintable(entry));
        // The details are not cut short, so they hold no "... more." line.
        QVERIFY(!failed.details.contains(QStringLiteral("more.")));

        // The real message box offers them behind its details button, to select and copy.
        QString copied;
        // whenModalOpens registers a callback for the next modal window. The callback copies the
        // details text through the clipboard and closes the box.
        test::whenModalOpens([&copied](QWidget *modal) {
            if (auto *details = modal->findChild<QTextEdit *>()) {
                details->selectAll();
                details->copy();
                copied = QGuiApplication::clipboard()->text();
            }
            modal->close();
        });
        // A real Desktop, not the stub, shows the box here so that its details widget can be
        // reached. The text copied from it must equal the details string exactly.
        Desktop().message(main.get(), QMessageBox::Warning, QStringLiteral("Q-VEXT"), failed.text,
                          failed.details);
        QCOMPARE(copied, failed.details);
    }

    // A typed Return in ReplaceWhat gives '\n', which must match the file's CRLF. The '\n' in
    // ReplaceWith is also written as CRLF, since "<i>" is followed by "\r\n". The second file uses
    // LF line ends and a UTF-8 non-breaking space: U+00A0 in the find text matches it, and the
    // plain "a b" later in the line stays as it is.
    void typedLinesAndCharactersReachTheFilesExactly()
    {
        TempDir dir;
        const std::string dos = dir.write("dos.txt", "<b>\r\nold\r\n</b>\r\n");
        // The literal is split in two because a hex escape takes every hex digit that follows it,
        // and 'b' is a hex digit.
        const std::string nbsp = dir.write("nbsp.txt", "a\xc2\xa0"
                                                       "b a b\n");
        useFiles({QString::fromStdString(dos), QString::fromStdString(nbsp)});
        tabRow()->setCurrentIndex(1);
        QPlainTextEdit *what = field("ReplaceWhat");
        what->setFocus();
        QTest::keyClicks(what, QStringLiteral("<b>"));
        QTest::keyClick(what, Qt::Key_Return);
        QTest::keyClicks(what, QStringLiteral("old"));
        field("ReplaceWith")->setPlainText(QStringLiteral("<i>\nnew"));
        clickAndWait("Command2");
        QCOMPARE(readBytes(dos), std::string("<i>\r\nnew\r\n</b>\r\n"));

        typeTexts(QStringLiteral("a\u00a0b"), QStringLiteral("c"));
        clickAndWait("Command2");
        QCOMPARE(readBytes(nbsp), std::string("c a b\n"));
    }

    // Before any focus, ReplaceWhat's text is grey (192,192,192) and ReplaceWith's is black. A
    // focused field turns black, and a field that loses focus turns mid grey (128,128,128). The
    // last check shows the colours change while the field stays empty.
    void focusColoursFollowTheFocus()
    {
        QCOMPARE(textColour("ReplaceWhat"), QColor(192, 192, 192));
        QCOMPARE(textColour("ReplaceWith"), QColor(Qt::black));
        tabRow()->setCurrentIndex(1);
        field("ReplaceWhat")->setFocus();
        QCOMPARE(textColour("ReplaceWhat"), QColor(Qt::black));
        field("ReplaceWith")->setFocus();
        QCOMPARE(textColour("ReplaceWhat"), QColor(128, 128, 128));
        QCOMPARE(textColour("ReplaceWith"), QColor(Qt::black));
        tabRow()->setFocus();
        QCOMPARE(textColour("ReplaceWhat"), QColor(128, 128, 128));
        QCOMPARE(textColour("ReplaceWith"), QColor(128, 128, 128));
        QCOMPARE(field("ReplaceWhat")->toPlainText(), QString());
    }

    // Return in a text field inserts a line break rather than pressing a button, so no message
    // appears.
    void enterInATextFieldStartsALine()
    {
        tabRow()->setCurrentIndex(1);
        QPlainTextEdit *with = field("ReplaceWith");
        with->setFocus();
        QTest::keyClicks(with, QStringLiteral("a"));
        QTest::keyClick(with, Qt::Key_Return);
        QTest::keyClicks(with, QStringLiteral("b"));
        QCOMPARE(with->toPlainText(), QStringLiteral("a\nb"));
        QVERIFY(desktop.messages.isEmpty());
    }

    // Once a row has been clicked, Edit File and Preview stay enabled, even after the list is
    // replaced or emptied and the selection drops to -1.
    void selectingAnEntryEnablesThePerFileButtonsForGood()
    {
        useFiles({QStringLiteral("/a.txt"), QStringLiteral("/b.txt")});
        QVERIFY(!button("Command4")->isEnabled());
        clickEntry(1);
        QCOMPARE(context().fileList.selectedIndex(), 1);
        QVERIFY(button("Command4")->isEnabled());
        QVERIFY(button("Command5")->isEnabled());
        useFiles({QStringLiteral("/c.txt")});
        QCOMPARE(context().fileList.selectedIndex(), -1);
        QVERIFY(button("Command4")->isEnabled());
        useFiles({});
        QVERIFY(button("Command5")->isEnabled());
    }

    // Each entry reaches the editor as one single argument, spaces and shell characters included.
    // An entry that is not an absolute path is joined to the current folder, so "-rf" becomes
    // cwd/-rf, which starts with '/' and cannot be read as an option.
    void editFileStartsAnEditorWithTheEntryAsOneArgument()
    {
        // programs maps a program name to the path the stub reports for it. Only gedit is known
        // here.
        desktop.programs[QStringLiteral("gedit")] = QStringLiteral("/usr/bin/gedit");
        const QString cwd = QDir::currentPath();
        const struct {
            QString entry;
            QStringList arguments;
        } cases[] = {
            {QStringLiteral("/docs/a.txt"), {QStringLiteral("/docs/a.txt")}},
            {QStringLiteral("/my docs/a b.txt"), {QStringLiteral("/my docs/a b.txt")}},
            {QStringLiteral("-rf"), {cwd + QStringLiteral("/-rf")}},
            {QStringLiteral("x; rm y"), {cwd + QStringLiteral("/x; rm y")}},
        };
        for (const auto &c : cases) {
            useFiles({c.entry});
            clickEntry(0);
            QTest::mouseClick(button("Command4"), Qt::LeftButton);
            QCOMPARE(desktop.starts.last().program, QStringLiteral("/usr/bin/gedit"));
            QCOMPARE(desktop.starts.last().arguments, c.arguments);
        }
        // The new list leaves no selection, but the button stays enabled from the earlier click.
        useFiles({QStringLiteral("/x")});
        QTest::mouseClick(button("Command4"), Qt::LeftButton);
        QCOMPARE(desktop.starts.last().arguments, QStringList()); // "no selected entry: no file"
        QVERIFY(desktop.messages.isEmpty());
    }

    // With no editor known to the stub, nothing is started and a message says "No text editor".
    // Once xdg-open is known but starts fail, it is still tried and the failure is reported.
    void editFileSaysWhenNoEditorCanBeStarted()
    {
        useFiles({QStringLiteral("/a.txt")});
        clickEntry(0);
        QTest::mouseClick(button("Command4"), Qt::LeftButton);
        // The empty starts list shows that no start was attempted when no editor was found.
        QVERIFY(desktop.starts.isEmpty());
        QVERIFY(desktop.messages.last().text.contains(QStringLiteral("No text editor")));

        desktop.programs[QStringLiteral("xdg-open")] = QStringLiteral("/usr/bin/xdg-open");
        desktop.startsSucceed = false;
        QTest::mouseClick(button("Command4"), Qt::LeftButton);
        QCOMPARE(desktop.starts.last().program, QStringLiteral("/usr/bin/xdg-open"));
        QVERIFY(desktop.messages.last().text.contains(QStringLiteral("could not be started")));
    }

    // Preview works on the selected entry only (row 1, b.txt). It opens a modal PreviewCrap titled
    // with that path and writes nothing. The status goes through the same steps as a run, without
    // saving, then shows "Ready.". No progress value is reported, and the Replace caption keeps
    // its '&'.
    void previewShowsTheSelectedFileChangedAndWritesNothing()
    {
        TempDir dir;
        const std::string a = dir.write("a.txt", "no fish here? fish\r\n");
        const std::string b = dir.write("b.txt", "one fish two fish\r\n");
        const QString bPath = QString::fromStdString(b);
        useFiles({QString::fromStdString(a), bPath});
        typeTexts(QStringLiteral("fish"), QStringLiteral("cat"));
        clickEntry(1);
        test::ShownStatus shown(control<QLabel>("StatBar"), control<QProgressBar>("ProgBar"));
        main->watchStatus(&shown, 0);
        QString caption;
        QStringList lines;
        bool wasModal = false;
        previewAndLook([&](QWidget *modal, PreviewView *view) {
            // Checked inside the callback, while the window is still open.
            wasModal = qobject_cast<PreviewCrap *>(modal) != nullptr && modal->isModal();
            caption = modal->windowTitle();
            for (std::size_t line = 0; line < view->document().lineCount(); ++line)
                lines << view->lineText(line);
        });
        QVERIFY(wasModal);
        QCOMPARE(caption, QStringLiteral("Preview - ") + bPath);
        QCOMPARE(lines, (QStringList{QStringLiteral("one cat two cat"), QString()}));
        QCOMPARE(shown.texts, (QStringList{QStringLiteral("Loading file into memory..."),
                                           QStringLiteral("Scanning file for instances..."),
                                           QStringLiteral("Finding and replacing instances 0..."),
                                           QStringLiteral("Finding and replacing instances 1..."),
                                           QStringLiteral("Finding and replacing instances 2..."),
                                           QStringLiteral("Ready.")}));
        QVERIFY2(shown.values.isEmpty(), "the progress bar keeps its value");
        QCOMPARE(readBytes(b), std::string("one fish two fish\r\n"));
        QCOMPARE(button("Command2")->text(), QStringLiteral("&Replace"));
        QVERIFY(button("Command5")->isEnabled());
    }

    // Inspects the preview window: the changed lines, scroll bars always on, a fixed-pitch font,
    // focus on the view, white paper and black ink, a fixed size with the view filling it, and the
    // change background painted only under replaced text.
    void previewWindowShowsTheTextReadOnlyWithTheChangesMarked()
    {
        TempDir dir;
        const std::string f = dir.write("f.txt", "fish and chips\r\nmore fish\r\n");
        useFiles({QString::fromStdString(f)});
        typeTexts(QStringLiteral("fish"), QStringLiteral("cod"));
        clickEntry(0);
        struct {
            QString first, second;
            bool fixedPitch = false, fixedSize = false, hasFocus = false;
            Qt::ScrollBarPolicy across = Qt::ScrollBarAsNeeded, down = Qt::ScrollBarAsNeeded;
            QSize size;
            QRect textPlace;
            QList<bool> marked; // at a cell within "cod", "and" and the second "cod"
            QColor paper, ink;
        } seen;
        previewAndLook([&](QWidget *modal, PreviewView *view) {
            seen.first = view->lineText(0);
            seen.second = view->lineText(1);
            seen.across = view->horizontalScrollBarPolicy();
            seen.down = view->verticalScrollBarPolicy();
            seen.fixedPitch = QFontInfo(view->font()).fixedPitch();
            seen.size = modal->size();
            seen.textPlace = view->geometry();
            seen.fixedSize = modal->minimumSize() == modal->maximumSize();
            seen.hasFocus = modal->focusWidget() == view;
            seen.paper = view->palette().color(QPalette::Base);
            seen.ink = view->palette().color(QPalette::Text);
            // The viewport is grabbed to an image and sampled, so the check covers what was
            // actually painted. cellRect maps a line and column to view coordinates; column 6 of
            // "more cod" falls on the 'o' of "cod".
            const QImage shown = view->viewport()->grab().toImage();
            for (const auto &[line, column] : {std::pair{0, 2}, std::pair{0, 5}, std::pair{1, 6}})
                seen.marked.append(shown.pixelColor(view->cellRect(line, column).topLeft()) ==
                                   PreviewView::changeBackground());
        });
        QCOMPARE(seen.first, QStringLiteral("cod and chips"));
        QCOMPARE(seen.second, QStringLiteral("more cod"));
        QCOMPARE(seen.across, Qt::ScrollBarAlwaysOn);
        QCOMPARE(seen.down, Qt::ScrollBarAlwaysOn);
        QVERIFY(seen.fixedPitch);
        QVERIFY(seen.hasFocus);
        QCOMPARE(seen.paper, QColor(Qt::white));
        QCOMPARE(seen.ink, QColor(Qt::black));
        QCOMPARE(seen.size, twipsSize(7680, 5115));
        QCOMPARE(seen.textPlace, QRect(QPoint(0, 0), twipsSize(7680, 5115)));
        QVERIFY(seen.fixedSize);
        QCOMPARE(seen.marked, (QList<bool>{true, false, true}));
    }

    // Each case must add exactly one message with the given words, never claim anything was
    // replaced, and leave no modal window open. The last case, a missing file, must give a warning
    // naming the path.
    void previewSaysWhatItLacks()
    {
        TempDir dir;
        const QString present = QString::fromStdString(dir.write("here.txt", "fish\r\n"));
        const QString missing = QString::fromStdString(dir.file("gone.txt"));
        const struct {
            QStringList entries;
            int selected; // -1: none
            QString find;
            QString words;
        } cases[] = {
            {{}, -1, QStringLiteral("fish"), QStringLiteral("file list names no file")},
            {{QString(), QString()},
             1,
             QStringLiteral("fish"),
             QStringLiteral("file list names no file")},
            {{present, QString()}, -1, QStringLiteral("fish"), QStringLiteral("Select a file")},
            {{present, QString()}, 1, QStringLiteral("fish"), QStringLiteral("Select a file")},
            {{present}, 0, QString(), QStringLiteral("text to replace is empty")},
            {{missing}, 0, QStringLiteral("fish"), QStringLiteral("no such file or folder")},
        };
        // Preview stays on once an entry has been selected, whatever the list holds later.
        useFiles({QStringLiteral("/x")});
        // This first click enables Preview. Later useFiles calls reset the selection but not the
        // button.
        clickEntry(0);
        for (const auto &c : cases) {
            useFiles(c.entries);
            if (c.selected >= 0)
                clickEntry(c.selected);
            typeTexts(c.find, QStringLiteral("cat"));
            const qsizetype before = desktop.messages.size();
            clickAndWait("Command5");
            // The message count is polled, so a message that arrives after the click has returned
            // is still counted.
            QTRY_COMPARE(desktop.messages.size(), before + 1);
            QVERIFY2(desktop.messages.last().text.contains(c.words),
                     qPrintable(desktop.messages.last().text));
            // A preview replaces nothing, so it never says that it did not.
            QVERIFY2(!desktop.messages.last().text.contains(QStringLiteral("replaced")),
                     qPrintable(desktop.messages.last().text));
            // No preview window may remain open after a refusal.
            QCOMPARE(QApplication::activeModalWidget(), nullptr);
        }
        QCOMPARE(desktop.messages.last().icon, QMessageBox::Warning);
        QVERIFY(desktop.messages.last().text.contains(missing));
    }

    // Each case holds the worker while it reads file stopIn of five, cancels, then releases the
    // worker. The held file is finished and the later files are left alone. The completion
    // question offers OK or Undo, and answering Undo (1) restores every changed file.
    void aRunGoesOnBesideTheWindowAndStopsBetweenFilesWhenCancelled()
    {
        // The worker is held inside file `stopIn` (counting from 1) while the test cancels;
        // that file is finished, the ones after it are not touched.
        const struct {
            int stopIn;
            bool withEscape; // else with the Replace button, which reads "Cancel"
            int answer;      // to the completion message: 0 OK, 1 Undo
        } cases[] = {{1, true, 0}, {3, false, 0}, {2, true, 1}};
        for (const auto &c : cases) {
            TempDir dir;
            const std::vector<std::string> paths = sampleFiles(dir, 5);
            typeTexts(QStringLiteral("fish"), QStringLiteral("cat"));
            clickEntry(0);
            test::ShownStatus shown(control<QLabel>("StatBar"), control<QProgressBar>("ProgBar"));
            main->watchStatus(&shown, 0);
            desktop.answers = {c.answer, 0}; // then, asked what Undo takes back: Undo
            QStringList statusDuringMessages;
            desktop.duringMessage = [&] {
                statusDuringMessages << control<QLabel>("StatBar")->text();
            };
            selectTab(2);
            const QString captionBefore = button("Command2")->text();
            // The gate holds the worker at the FileRead step for this one path. stopIn counts from
            // 1, so stopIn 3 holds at paths[2].
            WorkerGate gate(RunStep::FileRead, paths[static_cast<std::size_t>(c.stopIn - 1)]);

            QTest::mouseClick(button("Command2"), Qt::LeftButton);
            QTRY_VERIFY(gate.reached());
            // The window is free while the worker is held.
            QVERIFY(main->busy());
            QCOMPARE(button("Command2")->text(), QStringLiteral("Cancel"));
            QVERIFY(button("Command2")->isEnabled());
            // While the run goes on, the controls listed here must be disabled, and Command3 must
            // stay enabled.
            for (const char *clashing : {"Command1", "Command4", "Command5", "MenuOpenFileList",
                                         "MenuSaveFileListAs", "UndoLastReplace"})
                QVERIFY2(!button(clashing)->isEnabled(), clashing);
            QVERIFY(button("Command3")->isEnabled());
            // Waits for stopIn progress values to reach the window before cancelling, so the
            // cancel falls while file stopIn is held.
            QTRY_COMPARE(shown.values.size(), c.stopIn);
            if (c.withEscape)
                QTest::keyClick(main.get(), Qt::Key_Escape);
            else
                QTest::mouseClick(button("Command2"), Qt::LeftButton);
            // Opening the gate after the cancel lets the held file finish. The worker then stops
            // before the next file.
            gate.open();
            QTRY_VERIFY(!main->busy());

            for (std::size_t i = 0; i < paths.size(); ++i) {
                // A file reads "one cat" only if it came no later than the held file and the
                // answer kept the changes. For stopIn 3 and answer 0, files 0 to 2 read "one cat"
                // and files 3 and 4 read "one fish".
                const bool changed = static_cast<int>(i) < c.stopIn && c.answer == 0;
                QCOMPARE(readBytes(paths[i]),
                         std::string(changed ? "one cat\r\n" : "one fish\r\n"));
            }
            // The files changed before the cancel can be taken back.
            const auto offered = std::find_if(
                desktop.questions.rbegin(), desktop.questions.rend(), [](const auto &question) {
                    return question.buttons.contains(QStringLiteral("OK"));
                });
            QVERIFY(offered != desktop.questions.rend());
            const auto &offer = *offered;
            // With one match per file, the number of changed files and the number of replacements
            // are both stopIn, so one %1 fills both.
            QCOMPARE(offer.text,
                     QStringLiteral("Replacement process cancelled after %1 file(s) had been "
                                    "changed. %1 replacement(s) made.")
                         .arg(c.stopIn));
            QCOMPARE(offer.buttons, (QStringList{QStringLiteral("OK"), QStringLiteral("Undo")}));
            // The status line says what is true while the message is read: no count of a
            // replacement the cancel left unmade.
            QCOMPARE(
                statusDuringMessages.first(),
                QStringLiteral("Cancelled. %1 replacement(s) made in %1 file(s).").arg(c.stopIn));
            QCOMPARE(control<QLabel>("StatBar")->text(), QStringLiteral("Ready."));
            if (c.answer == 1) {
                QVERIFY(desktop.questions.last().text.startsWith(
                    QStringLiteral("Undo the last replacement run?")));
                QVERIFY(desktop.messages.last().text.contains(QStringLiteral("Undo completed")));
            }
            desktop.duringMessage = nullptr;
            // What the worker reported reached the window in order, up to the cancel.
            QStringList expected;
            QList<double> values;
            // For each file the status goes through load, scan, counter 0, the running counter
            // (equal to the file number, as each file holds one match) and save. Progress rises by
            // 100/5 = 20 per file.
            for (int file = 1; file <= c.stopIn; ++file) {
                expected << QStringLiteral("Loading file into memory...")
                         << QStringLiteral("Scanning file for instances...")
                         << QStringLiteral("Finding and replacing instances 0...")
                         << QStringLiteral("Finding and replacing instances %1...").arg(file)
                         << QStringLiteral("Saving corrected file(s). Please wait, this may "
                                           "take a moment...");
                values << 100.0 / 5 * file;
            }
            QCOMPARE(shown.texts, expected << QStringLiteral("Ready."));
            QCOMPARE(shown.values, values << 0.0);
            QCOMPARE(button("Command2")->text(), captionBefore);
            for (const char *command :
                 {"Command1", "Command4", "Command5", "MenuOpenFileList", "MenuSaveFileListAs"})
                QVERIFY2(button(command)->isEnabled(), command);
            // Undo stays possible only when the changes were kept. After an undo there is nothing
            // left to take back.
            QCOMPARE(button("UndoLastReplace")->isEnabled(), c.answer == 0);
            // Detaches the recorder before shown is destroyed at the end of the loop body.
            main->watchStatus(nullptr, 33);
        }
    }

    // After a run, the Undo tooltip names the find and replace texts and the file count. Pressing
    // Undo asks first, and the question makes "Do not undo" its default and escape button.
    void undoSaysWhatItTakesBackAndAsksFirst()
    {
        TempDir dir;
        const std::vector<std::string> paths = sampleFiles(dir, 2);
        typeTexts(QStringLiteral("fish"), QStringLiteral("cat"));
        selectTab(2);
        clickAndWait("Command2");
        QPushButton *undo = button("UndoLastReplace");
        QCOMPARE(undo->text(), QStringLiteral("&Undo Last Replace"));
        QVERIFY2(undo->toolTip().startsWith(QStringLiteral(
                     "Takes back the last replacement run: \"fish\" replaced by \"cat\" ")),
                 qPrintable(undo->toolTip()));
        QVERIFY(undo->toolTip().endsWith(QStringLiteral(" in 2 file(s).")));

        // Asked, with "Do not undo" for Enter and Escape: nothing is taken back by them.
        desktop.questions.clear();
        QTest::mouseClick(undo, Qt::LeftButton);
        QTRY_VERIFY(!main->busy());
        QCOMPARE(desktop.questions.size(), 1);
        const auto question = desktop.questions.first();
        QCOMPARE(question.icon, QMessageBox::Question);
        QVERIFY2(question.text.startsWith(QStringLiteral(
                     "Undo the last replacement run?\n\n\"fish\" replaced by \"cat\" ")),
                 qPrintable(question.text));
        QVERIFY(question.text.contains(QStringLiteral(" in 2 file(s).")));
        QCOMPARE(question.buttons,
                 (QStringList{QStringLiteral("Undo"), QStringLiteral("Do not undo")}));
        // Index 1 is "Do not undo", so Enter and Escape both decline. The files still read "one
        // cat" below.
        QCOMPARE(question.defaultButton, 1);
        QCOMPARE(question.escapeButton, 1);
        for (const std::string &path : paths)
            QCOMPARE(readBytes(path), std::string("one cat\r\n"));
        QVERIFY(undo->isEnabled());

        // The completion message's Undo asks the same, of the run just made.
        typeTexts(QStringLiteral("cat"), QStringLiteral("dog"));
        desktop.answers = {1, 0}; // Undo, then Undo
        clickAndWait("Command2");
        QTRY_VERIFY(!main->busy());
        QVERIFY2(
            desktop.questions.last().text.contains(QStringLiteral("\"cat\" replaced by \"dog\" ")),
            qPrintable(desktop.questions.last().text));
        // Undoing the cat-to-dog run restores "one cat", not the original "fish".
        QCOMPARE(desktop.messages.last().text,
                 QStringLiteral("Undo completed. 2 file(s) restored."));
        for (const std::string &path : paths)
            QCOMPARE(readBytes(path), std::string("one cat\r\n"));
        // That run's undo data replaced the one before's: nothing is left to take back.
        QVERIFY(!undo->isEnabled());
        QCOMPARE(undo->toolTip(), QString());
    }

    // A run is started in a child process that kills itself with SIGKILL at its first file read,
    // leaving an interrupted run behind in the undo folder. A new window must report it, and Undo
    // must still point at the earlier fish-to-cat run.
    void theStartSaysWhichRunUndoWouldTakeBack()
    {
        TempDir dir;
        const std::vector<std::string> paths = sampleFiles(dir, 2);
        typeTexts(QStringLiteral("fish"), QStringLiteral("cat"));
        selectTab(2);
        clickAndWait("Command2");
        // Another start's run, killed before it changed anything.
        const std::string whale = dir.write("whale.txt", "a whale\n");
        // The child uses the window's own undo folder, so the new window finds the traces the
        // child left.
        const std::string undoFolder = context().undoFolder;
        const test::ChildResult child = test::inChild([&] {
            // The hook is set inside the child's lambda, so the window's own runs do not hit it.
            runStepHook() = [](RunStep step, const std::string &) {
                if (step == RunStep::FileRead)
                    std::raise(SIGKILL);
            };
            SilentObserver quiet;
            runReplacement({{whale}, {"whale", "shark"}, undoFolder, true, nullptr}, quiet);
            // This string is returned only if the kill never happened, and the signal check below
            // would then fail.
            return std::string("ran to the end");
        });
        QCOMPARE(child.signal, SIGKILL);
        desktop.messages.clear();
        // Destroying and recreating the window makes it read the undo state anew, as a restart
        // would.
        main.reset();
        main = std::make_unique<General1>(desktop);
        main->show();
        QTRY_COMPARE(desktop.messages.size(), 1);
        const QString said = desktop.messages.first().text;
        QVERIFY2(said.startsWith(QStringLiteral("The last replacement run was interrupted.")),
                 qPrintable(said));
        QVERIFY2(said.contains(QStringLiteral("It changed no file for good, so \"Undo Last "
                                              "Replace\" would take back an earlier run: "
                                              "\"fish\" replaced by \"cat\" ")),
                 qPrintable(said));
        QVERIFY(button("UndoLastReplace")->isEnabled());
        QVERIFY(button("UndoLastReplace")
                    ->toolTip()
                    .contains(QStringLiteral("\"fish\" replaced by \"cat\" ")));
    }

    // Undo is disabled at first and enabled after a run, and its caption's Alt+U belongs to no
    // other button. Undoing restores the files and disables the button. After another run, a newly
    // created window finds the undo data again.
    void undoLastReplaceTakesTheLastRunBack()
    {
        QVERIFY2(!button("UndoLastReplace")->isEnabled(), "nothing to undo yet");
        QCOMPARE(button("UndoLastReplace")->text(), QStringLiteral("&Undo Last Replace"));
        TempDir dir;
        const std::vector<std::string> paths = sampleFiles(dir, 2);
        typeTexts(QStringLiteral("fish"), QStringLiteral("cat"));
        selectTab(2);
        clickAndWait("Command2");
        QCOMPARE(readBytes(paths[0]), std::string("one cat\r\n"));
        QVERIFY(button("UndoLastReplace")->isEnabled());
        // Its own access key: no other control of the window answers to Alt+U.
        const QKeySequence altU(Qt::ALT | Qt::Key_U);
        QCOMPARE(QKeySequence::mnemonic(button("UndoLastReplace")->text()), altU);
        // Every QAbstractButton in the window is checked, check boxes included, since any of their
        // captions could also claim Alt+U.
        for (const QAbstractButton *other : main->findChildren<QAbstractButton *>()) {
            if (other != button("UndoLastReplace"))
                QVERIFY2(QKeySequence::mnemonic(other->text()) != altU, qPrintable(other->text()));
        }
        desktop.answers = {0}; // asked first: Undo
        QTest::mouseClick(button("UndoLastReplace"), Qt::LeftButton);
        QTRY_VERIFY(!main->busy());
        for (const std::string &path : paths)
            QCOMPARE(readBytes(path), std::string("one fish\r\n"));
        QCOMPARE(desktop.messages.last().text,
                 QStringLiteral("Undo completed. 2 file(s) restored."));
        QVERIFY2(!button("UndoLastReplace")->isEnabled(), "the run is undone");
        // Even after the program is started anew, as the data lives on the disk.
        clickAndWait("Command2");
        main.reset();
        main = std::make_unique<General1>(desktop);
        main->show();
        QTRY_VERIFY(button("UndoLastReplace")->isEnabled());
    }

    // The undo folder is set below a regular file, so it cannot be created, and the run asks
    // before going on. Answer 1 (Cancel) leaves the files as they were; answer 0 replaces without
    // undo. In both cases Undo stays disabled.
    void aRunWhoseUndoDataCannotBeKeptAsksFirst()
    {
        for (const int answer : {1, 0}) { // Cancel, then Replace without undo
            TempDir dir;
            const std::vector<std::string> paths = sampleFiles(dir, 2);
            // dir.write creates an empty file, and "/undo" appended to its path names a folder
            // below that file.
            context().undoFolder = dir.write("not-a-folder", "") + "/undo";
            typeTexts(QStringLiteral("fish"), QStringLiteral("cat"));
            desktop.answers = {answer};
            selectTab(2);
            clickAndWait("Command2");
            const auto &question = desktop.questions.first();
            QVERIFY(question.text.contains(QStringLiteral("Replace anyway, without undo?")));
            QCOMPARE(question.buttons, (QStringList{QStringLiteral("Replace without undo"),
                                                    QStringLiteral("Cancel")}));
            // Cancel is the default, so Enter never replaces without undo.
            QCOMPARE(question.defaultButton, 1);
            for (const std::string &path : paths)
                QCOMPARE(readBytes(path),
                         std::string(answer == 0 ? "one cat\r\n" : "one fish\r\n"));
            QVERIFY(!button("UndoLastReplace")->isEnabled());
            desktop.questions.clear();
        }
    }

    void aPreviewGoesOnBesideTheWindowAndCanBeCancelled()
    {
        // Large enough to be read in several windows; the worker is held after the first.
        TempDir dir;
        // Each line is "one fish " plus 190 dots plus CRLF, 201 bytes. Growing the text to at
        // least 10<<20 = 10485760 bytes takes 52168 lines, which is also inTheFile.
        const std::string line = "one fish " + std::string(190, '.') + "\r\n";
        std::string text;
        while (text.size() < (10u << 20))
            text += line;
        const qsizetype inTheFile = static_cast<qsizetype>(text.size() / line.size());
        const std::string f = dir.write("big.txt", text);
        useFiles({QString::fromStdString(f)});
        typeTexts(QStringLiteral("fish"), QStringLiteral("cat"));
        clickEntry(0);
        test::ShownStatus shown(control<QLabel>("StatBar"), control<QProgressBar>("ProgBar"));
        main->watchStatus(&shown, 0);
        const test::ModalWatch watch([](QWidget *modal) { modal->close(); });
        // With no path given, the gate holds the worker at its first window read of any file.
        WorkerGate gate(RunStep::WindowRead);

        QTest::mouseClick(button("Command5"), Qt::LeftButton);
        QTRY_VERIFY(gate.reached());
        QVERIFY(main->busy());
        QVERIFY(!button("Command5")->isEnabled());
        QCOMPARE(button("Command2")->text(), QStringLiteral("Cancel"));
        // Escape cancels a preview just as it cancels a run.
        QTest::keyClick(main.get(), Qt::Key_Escape);
        gate.open();
        QTRY_VERIFY(!main->busy());
        // A window would have been opened, and closed by the watch, by now.
        QVERIFY2(!watch.seen(), "a cancelled preview opens no window");
        QVERIFY(desktop.messages.isEmpty());
        QVERIFY(button("Command5")->isEnabled());
        QCOMPARE(button("Command2")->text(), QStringLiteral("&Replace"));
        QCOMPARE(readBytes(f), text);
        // The texts are the three fixed steps, the counters 1 to n, then "Ready.". That makes
        // size-4 the last counter n, and n below the file's line count shows the preview stopped
        // early.
        QVERIFY(shown.texts.size() > 4);
        QCOMPARE(shown.texts.mid(0, 3),
                 (QStringList{QStringLiteral("Loading file into memory..."),
                              QStringLiteral("Scanning file for instances..."),
                              QStringLiteral("Finding and replacing instances 0...")}));
        QCOMPARE(shown.texts.last(), QStringLiteral("Ready."));
        // Cut short: fewer replacements than the file holds.
        QCOMPARE(
            shown.texts[shown.texts.size() - 2],
            QStringLiteral("Finding and replacing instances %1...").arg(shown.texts.size() - 4));
        QVERIFY(shown.texts.size() - 4 < inTheFile);
    }

    // The close is held while the worker, stopped inside file 2 of 4, finishes that file.
    // Meanwhile a busy window says it is stopping and its Cancel is disabled. The program is then
    // ended once, with files 1 and 2 changed and files 3 and 4 not.
    void closingTheWindowDuringARunCancelsItAndThenEndsTheProgram()
    {
        TempDir dir;
        const std::vector<std::string> paths = sampleFiles(dir, 4);
        typeTexts(QStringLiteral("fish"), QStringLiteral("cat"));
        WorkerGate gate(RunStep::FileRead, paths[1]);
        QTest::mouseClick(button("Command2"), Qt::LeftButton);
        QTRY_VERIFY(gate.reached());
        main->close();
        QVERIFY2(main->isVisible(), "the window waits for the file under way");
        QCOMPARE(desktop.ended, 0);
        // And says so, over itself.
        BusyWindow *stopping = main->findChild<BusyWindow *>();
        QVERIFY(stopping);
        QTRY_VERIFY(stopping->isVisible());
        QVERIFY(test::child<QLabel>(stopping, "BusyText")
                    ->text()
                    .startsWith(QStringLiteral("Stopping before the program ends")));
        QVERIFY(!test::child<QPushButton>(stopping, "BusyCancel")->isEnabled());
        gate.open();
        // ended counts the calls that end the program, and it must reach exactly one.
        QTRY_COMPARE(desktop.ended, 1);
        QVERIFY(desktop.messages.isEmpty());
        // Quitting closes every window first, and one that refuses keeps the program going.
        for (QWidget *window : QApplication::topLevelWidgets())
            if (window->isVisible() && window != main.get())
                QVERIFY2(window->close(), qPrintable(window->objectName()));
        // i < 2 covers the first file and the held one, both of which were finished.
        for (std::size_t i = 0; i < paths.size(); ++i)
            QCOMPARE(readBytes(paths[i]), std::string(i < 2 ? "one cat\r\n" : "one fish\r\n"));
    }

    // A large file cancelled part way: its replacements are not made, and the status line
    // does not go on counting them while the message says so.
    void theStatusAfterACancelSaysWhatIsTrue()
    {
        TempDir dir;
        std::string text;
        // At least 14<<20 bytes of a 19-byte line with two matches, so the worker reads it in
        // several windows.
        while (text.size() < (14u << 20))
            text += "one fish two fish\r\n";
        const std::string big = dir.write("big.txt", text);
        useFiles({QString::fromStdString(big)});
        typeTexts(QStringLiteral("fish"), QStringLiteral("cat"));
        selectTab(2);
        QStringList statusDuringMessages;
        desktop.duringMessage = [&] { statusDuringMessages << control<QLabel>("StatBar")->text(); };
        WorkerGate gate(RunStep::WindowRead, {}, 3); // two windows of the file passed
        QTest::mouseClick(button("Command2"), Qt::LeftButton);
        QTRY_VERIFY(gate.reached());
        // The busy cursor stays on while the worker is held.
        QCOMPARE(main->cursor().shape(), Qt::BusyCursor);
        // One file of one, yet the bar is not full: it moves through the file's bytes.
        QTRY_VERIFY(main->progressValue() > 0.0);
        QVERIFY(main->progressValue() < 100.0);
        QTRY_VERIFY(control<QLabel>("StatBar")->text().startsWith(
            QStringLiteral("Finding and replacing instances ")));
        QTest::keyClick(main.get(), Qt::Key_Escape);
        // The caption turns to "Stopping..." as soon as Escape is pressed, while the worker is
        // still held.
        QCOMPARE(button("Command2")->text(), QStringLiteral("Stopping..."));
        gate.open();
        QTRY_VERIFY(!main->busy());
        // Cancelling part way through the only file leaves its bytes exactly as they were.
        QCOMPARE(readBytes(big), text);
        QCOMPARE(desktop.messages.last().text,
                 QStringLiteral("Replacement process cancelled after 0 file(s) had been changed. "
                                "0 replacement(s) made."));
        QCOMPARE(statusDuringMessages,
                 QStringList{QStringLiteral("Cancelled. 0 replacement(s) made in 0 file(s).")});
        QCOMPARE(control<QLabel>("StatBar")->text(), QStringLiteral("Ready."));
        QCOMPARE(main->progressValue(), 0.0);
        QCOMPARE(main->cursor().shape(), Qt::ArrowCursor);
        QCOMPARE(button("Command2")->text(), QStringLiteral("&Replace"));
    }

    // The preview's button lies on another tab than the status line: its work shows over the
    // window, with how far it has got and a Cancel of its own.
    void aLongPreviewShowsItsWorkWhereTheUserLooks()
    {
        TempDir dir;
        std::string text;
        while (text.size() < (14u << 20))
            text += "one fish two fish\r\n";
        const std::string big = dir.write("big.txt", text);
        useFiles({QString::fromStdString(big)});
        typeTexts(QStringLiteral("fish"), QStringLiteral("cat"));
        clickEntry(0);
        const test::ModalWatch watch([](QWidget *modal) { modal->close(); });
        WorkerGate gate(RunStep::WindowRead, {}, 3);
        QTest::mouseClick(button("Command5"), Qt::LeftButton);
        QTRY_VERIFY(gate.reached());
        QCOMPARE(main->cursor().shape(), Qt::BusyCursor);
        BusyWindow *busy = main->findChild<BusyWindow *>();
        QVERIFY(busy);
        QTRY_VERIFY(busy->isVisible());
        // The busy window's centre must lie within the main window's frame.
        QVERIFY(main->frameGeometry().contains(busy->frameGeometry().center()));
        QCOMPARE(test::child<QLabel>(busy, "BusyText")->text(),
                 QStringLiteral("Building the preview of %1...").arg(QString::fromStdString(big)));
        auto *bar = test::child<QProgressBar>(busy, "BusyProgress");
        QTRY_VERIFY(bar->value() > bar->minimum());
        QVERIFY(bar->value() < bar->maximum());
        QCOMPARE(control<QProgressBar>("ProgBar")->value(), 0); // the run's bar is left alone
        QTest::mouseClick(test::child<QPushButton>(busy, "BusyCancel"), Qt::LeftButton);
        QCOMPARE(test::child<QPushButton>(busy, "BusyCancel")->text(),
                 QStringLiteral("Stopping..."));
        gate.open();
        QTRY_VERIFY(!main->busy());
        // findChild also finds hidden children, so a null result shows the busy window is gone
        // from the window's children, not merely hidden.
        QVERIFY(!main->findChild<BusyWindow *>());
        QCOMPARE(main->cursor().shape(), Qt::ArrowCursor);
        QVERIFY2(!watch.seen(), "a cancelled preview opens no window");
        QVERIFY(desktop.messages.isEmpty());
    }

    // Each row gives a button name, the tab to show, the key, and the expected effect. The effect
    // is either words of a message or the title of a dialog. With "/a.txt" listed and selected but
    // no find text, Replace and Preview refuse with "text to replace is empty", Edit File finds no
    // editor, and the list commands open their dialogs.
    void enterPressesTheFocusedButton_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("tab");
        QTest::addColumn<int>("key");
        QTest::addColumn<QString>("effect"); // words of the message, or a dialog's caption
        QTest::newRow("Replace") << "Command2" << 2 << int(Qt::Key_Return)
                                 << "text to replace is empty";
        QTest::newRow("Preview, keypad Enter")
            << "Command5" << 0 << int(Qt::Key_Enter) << "text to replace is empty";
        QTest::newRow("Edit File") << "Command4" << 0 << int(Qt::Key_Return) << "No text editor";
        QTest::newRow("Edit List") << "Command1" << 0 << int(Qt::Key_Return) << "Edit File List";
        QTest::newRow("Open File List")
            << "MenuOpenFileList" << 2 << int(Qt::Key_Return) << "Open File List";
    }
    // First an autorepeat key press is sent, which must do nothing. Then one real press and
    // release of the key must act exactly once.
    void enterPressesTheFocusedButton()
    {
        QFETCH(QString, name);
        QFETCH(int, tab);
        QFETCH(int, key);
        QFETCH(QString, effect);
        useFiles({QStringLiteral("/a.txt")});
        clickEntry(0);
        selectTab(tab);
        QPushButton *pressed = button(name.toLatin1().constData());
        pressed->setFocus();
        QString caption;
        const test::ModalWatch watch([&caption](QWidget *modal) {
            caption = modal->windowTitle();
            modal->close();
        });
        // Held down, Enter presses once: the autorepeat that follows does nothing.
        QKeyEvent repeat(QEvent::KeyPress, key, Qt::NoModifier, QString(), true);
        // sendEvent delivers the press at once; the constructor's last argument marks it as
        // autorepeat.
        QApplication::sendEvent(pressed, &repeat);
        QVERIFY(desktop.messages.isEmpty());
        QVERIFY(!main->busy());

        // Keypad Enter carries KeypadModifier, as it does from a real keyboard.
        QTest::keyClick(pressed, Qt::Key(key),
                        key == Qt::Key_Enter ? Qt::KeypadModifier : Qt::NoModifier);
        // Either a message or a modal dialog ends the wait; the branch below checks that only one
        // of them happened.
        QTRY_VERIFY(!desktop.messages.isEmpty() || watch.seen());
        QTRY_VERIFY(!main->busy());
        if (watch.seen()) {
            QCOMPARE(caption, effect);
            QVERIFY(desktop.messages.isEmpty());
        } else {
            QCOMPARE(desktop.messages.size(), 1);
            QVERIFY2(desktop.messages.last().text.contains(effect),
                     qPrintable(desktop.messages.last().text));
        }
    }

    // Return on the list presses no button. Escape with nothing running neither closes the window
    // nor ends the program.
    void enterOnTheListAndEscapeAtRestPressNothing()
    {
        useFiles({QStringLiteral("/a.txt")});
        clickEntry(0);
        QListView *list = control<QListView>("List1");
        list->setFocus();
        QTest::keyClick(list, Qt::Key_Return);
        QTest::keyClick(main.get(), Qt::Key_Escape);
        QVERIFY(desktop.messages.isEmpty());
        QVERIFY(desktop.starts.isEmpty());
        QCOMPARE(QApplication::activeModalWidget(), nullptr);
        QVERIFY(main->isVisible());
        QCOMPARE(desktop.ended, 0);
    }

    // Each list command must open a modal dialog with the expected title, parented to the main
    // window.
    void theListCommandsOpenTheirDialogsModally()
    {
        const struct {
            const char *button;
            int tab;
            QString caption;
        } cases[] = {
            {"Command1", 0, QStringLiteral("Edit File List")},
            {"MenuOpenFileList", 2, QStringLiteral("Open File List")},
            {"MenuSaveFileListAs", 2, QStringLiteral("Save File List As")},
        };
        for (const auto &c : cases) {
            tabRow()->setCurrentIndex(c.tab);
            QString caption;
            QWidget *owner = nullptr;
            // The callback is registered anew in each pass, before the click that opens the
            // dialog.
            test::whenModalOpens([&](QWidget *modal) {
                caption = modal->windowTitle();
                owner = modal->parentWidget();
                modal->close();
            });
            QTest::mouseClick(button(c.button), Qt::LeftButton);
            QCOMPARE(caption, c.caption);
            QCOMPARE(owner, main.get());
        }
    }

    // With nothing running, closing ends the program at once: ended is already 1 without any wait.
    void closingTheWindowEndsTheProgram()
    {
        main->close();
        QCOMPARE(desktop.ended, 1);
    }
};

// QTEST_MAIN creates the application object and runs the slots. The moc include provides the
// meta-object code that Q_OBJECT needs for a class declared in a .cpp file.
QTEST_MAIN(TestGeneral1)
#include "general1_test.moc"
