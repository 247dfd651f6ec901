#include "General1.h"
#include "PreviewCrap.h"
#include "SelectFiles.h"
#include "test_support.h"
#include "twips.h"
#include "window_test_support.h"

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QListView>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTabBar>
#include <QTest>
#include <QTextCursor>

using namespace qvext;
using qvext::test::readBytes;
using qvext::test::TempDir;

class TestGeneral1 : public test::WindowTest {
    Q_OBJECT

private:
    template<class T> T *control(const char *name) { return mainControl<T>(name); }
    QPushButton *button(const char *name) { return control<QPushButton>(name); }
    QPlainTextEdit *field(const char *name) { return control<QPlainTextEdit>(name); }
    void typeTexts(const QString &find, const QString &replace)
    {
        field("ReplaceWhat")->setPlainText(find);
        field("ReplaceWith")->setPlainText(replace);
    }
    void useFiles(const QStringList &paths)
    {
        QByteArrayList entries;
        for (const QString &path : paths)
            entries << QFile::encodeName(path);
        context().fileList.assign(entries);
    }
    // Selects an entry as the user does, with a click on its row.
    void clickEntry(int row)
    {
        tabRow()->setCurrentIndex(0);
        test::clickRow(control<QListView>("List1"), row);
    }
    QColor textColour(const char *name) { return field(name)->palette().color(QPalette::Text); }

private Q_SLOTS:
    void opensAsItShould()
    {
        QCOMPARE(main->windowTitle(), QStringLiteral("Quillfen VEXT, Version 1.0.6"));
        QCOMPARE(main->size(), twipsSize(5055, 4920));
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
        QCOMPARE(test::focusOrder(tabs),
                 (QStringList{QStringLiteral("Command5"), QStringLiteral("Command4"),
                              QStringLiteral("Command1"), QStringLiteral("List1"),
                              QStringLiteral("ReplaceWhat"), QStringLiteral("ReplaceWith"),
                              QStringLiteral("Command2"), QStringLiteral("MenuOpenFileList"),
                              QStringLiteral("MenuSaveFileListAs"), QStringLiteral("Picture1"),
                              QStringLiteral("Command3"), QStringLiteral("UndoLastReplace")}));
        QCOMPARE(control<QLabel>("StatBar")->text(), QStringLiteral("Ready."));
        QCOMPARE(control<QProgressBar>("ProgBar")->value(), 0);
        QCOMPARE(control<QLabel>("lblVersion")->text(), QStringLiteral("1.0.6"));
        QCOMPARE(context().filePattern, QStringLiteral("*.htm*;*.txt"));
        QCOMPARE(button("Command2")->text(), QStringLiteral("&Replace"));
        QVERIFY(!button("Command4")->isEnabled());
        QVERIFY(!button("Command5")->isEnabled());
        QVERIFY(button("Command2")->isVisible());
        QVERIFY2(!button("Command1")->isVisible(), "only the shown tab's controls are visible");
        QCOMPARE(button("Command2")->geometry(), twipsRect(120, 480, 4815, 495));
        QCOMPARE(control<QListView>("List1")->geometry(), twipsRect(120, 480, 4815, 3900));
    }

    void replaceRunsOverTheListShowingEveryStatus()
    {
        TempDir dir;
        const std::string a = dir.write("a.txt", "fish fish fish\r\n");
        const std::string b = dir.write("b.txt", "one fish\r\ntwo fish\r\n");
        useFiles({QString::fromStdString(a), QString::fromStdString(b)});
        typeTexts(QStringLiteral("fish"), QStringLiteral("cat"));
        test::ShownStatus shown(control<QLabel>("StatBar"), control<QProgressBar>("ProgBar"));
        main->watchStatus(&shown, 0);
        QString statusDuringMessage;
        desktop.duringMessage = [&] { statusDuringMessage = control<QLabel>("StatBar")->text(); };

        QTest::mouseClick(button("Command2"), Qt::LeftButton);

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
        QCOMPARE(shown.values, (QList<double>{50.0, 100.0, 0.0}));
        QCOMPARE(shown.barValues, (QList<int>{50, 100, 0}));
        QCOMPARE(desktop.messages.size(), 1);
        QCOMPARE(desktop.messages[0].title, QStringLiteral("Q-VEXT"));
        QCOMPARE(desktop.messages[0].icon, QMessageBox::Information);
        QCOMPARE(desktop.messages[0].text,
                 QStringLiteral("Replacement process completed. 5 replacement(s) made."));
        QCOMPARE(
            statusDuringMessage,
            QStringLiteral("Saving corrected file(s). Please wait, this may take a moment..."));
        QCOMPARE(button("Command2")->text(), QStringLiteral("Replace"));
        QCOMPARE(control<QLabel>("StatBar")->text(), QStringLiteral("Ready."));
        QCOMPARE(control<QProgressBar>("ProgBar")->value(), 0);
        QCOMPARE(main->progressValue(), 0.0);

        QTest::mouseClick(button("Command2"), Qt::LeftButton);
        QCOMPARE(button("Command2")->text(), QStringLiteral("Replace"));
        QCOMPARE(desktop.messages.last().text,
                 QStringLiteral("Replacement process completed. 0 replacement(s) made."));
    }

    void progressValuesKeepTheirFractions()
    {
        TempDir dir;
        const QString f = QString::fromStdString(dir.write("f.txt", "x"));
        useFiles({f, f, f});
        typeTexts(QStringLiteral("fish"), QStringLiteral("cat"));
        test::ShownStatus shown(control<QLabel>("StatBar"), control<QProgressBar>("ProgBar"));
        main->watchStatus(&shown, 0);
        QTest::mouseClick(button("Command2"), Qt::LeftButton);
        QCOMPARE(shown.values, (QList<double>{100.0 / 3, 100.0 / 3 * 2, 100.0, 0.0}));
        QCOMPARE(shown.barValues, (QList<int>{33, 67, 100, 0}));
    }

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
            QTest::mouseClick(button("Command2"), Qt::LeftButton);
            QVERIFY(desktop.messages.last().text.contains(c.words));
            QCOMPARE(button("Command2")->text(), QStringLiteral("&Replace"));
            QCOMPARE(control<QLabel>("StatBar")->text(), QStringLiteral("Ready."));
        }
        QCOMPARE(readBytes(f), std::string("fish\r\n"));
    }

    void failedFilesAreListedInTheMessage()
    {
        TempDir dir;
        const std::string f = dir.write("f.txt", "fish\r\n");
        const QString missing = QString::fromStdString(dir.file("missing.txt"));
        useFiles({missing, QString::fromStdString(f)});
        typeTexts(QStringLiteral("fish"), QStringLiteral("cat"));
        QTest::mouseClick(button("Command2"), Qt::LeftButton);
        QCOMPARE(desktop.messages.last().text,
                 QStringLiteral("Replacement process completed. 1 replacement(s) made.\n\n"
                                "1 file was not changed:\n") +
                     missing + QStringLiteral(": cannot read: no such file or folder"));
        QCOMPARE(readBytes(f), std::string("cat\r\n"));
    }

    void typedLinesAndCharactersReachTheFilesExactly()
    {
        TempDir dir;
        const std::string dos = dir.write("dos.txt", "<b>\r\nold\r\n</b>\r\n");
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
        QTest::mouseClick(button("Command2"), Qt::LeftButton);
        QCOMPARE(readBytes(dos), std::string("<i>\r\nnew\r\n</b>\r\n"));

        typeTexts(QStringLiteral("a\u00a0b"), QStringLiteral("c"));
        QTest::mouseClick(button("Command2"), Qt::LeftButton);
        QCOMPARE(readBytes(nbsp), std::string("c a b\n"));
    }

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

    void editFileStartsAnEditorWithTheEntryAsOneArgument()
    {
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
        useFiles({QStringLiteral("/x")});
        QTest::mouseClick(button("Command4"), Qt::LeftButton);
        QCOMPARE(desktop.starts.last().arguments, QStringList()); // "no selected entry: no file"
        QVERIFY(desktop.messages.isEmpty());
    }

    void editFileSaysWhenNoEditorCanBeStarted()
    {
        useFiles({QStringLiteral("/a.txt")});
        clickEntry(0);
        QTest::mouseClick(button("Command4"), Qt::LeftButton);
        QVERIFY(desktop.starts.isEmpty());
        QVERIFY(desktop.messages.last().text.contains(QStringLiteral("No text editor")));

        desktop.programs[QStringLiteral("xdg-open")] = QStringLiteral("/usr/bin/xdg-open");
        desktop.startsSucceed = false;
        QTest::mouseClick(button("Command4"), Qt::LeftButton);
        QCOMPARE(desktop.starts.last().program, QStringLiteral("/usr/bin/xdg-open"));
        QVERIFY(desktop.messages.last().text.contains(QStringLiteral("could not be started")));
    }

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
        QString caption, text;
        bool wasModal = false;
        test::whenModalOpens([&](QWidget *modal) {
            wasModal = qobject_cast<PreviewCrap *>(modal) != nullptr;
            caption = modal->windowTitle();
            text = modal->findChild<QPlainTextEdit *>(QStringLiteral("PreviewText"))->toPlainText();
            modal->close();
        });
        QTest::mouseClick(button("Command5"), Qt::LeftButton);
        QVERIFY(wasModal);
        QCOMPARE(caption, QStringLiteral("Preview - ") + bPath);
        QCOMPARE(text, QStringLiteral("one cat two cat\n"));
        QCOMPARE(shown.texts, (QStringList{QStringLiteral("Loading file into memory..."),
                                           QStringLiteral("Scanning file for instances..."),
                                           QStringLiteral("Finding and replacing instances 0..."),
                                           QStringLiteral("Finding and replacing instances 1..."),
                                           QStringLiteral("Finding and replacing instances 2..."),
                                           QStringLiteral("Ready.")}));
        QVERIFY2(shown.values.isEmpty(), "the progress bar keeps its value");
        QCOMPARE(readBytes(b), std::string("one fish two fish\r\n"));
        QCOMPARE(button("Command2")->text(), QStringLiteral("&Replace"));
    }

    void previewWindowShowsTheTextReadOnlyWithTheChangesMarked()
    {
        TempDir dir;
        const std::string f = dir.write("f.txt", "fish and chips\r\nmore fish\r\n");
        useFiles({QString::fromStdString(f)});
        typeTexts(QStringLiteral("fish"), QStringLiteral("cod"));
        clickEntry(0);
        struct {
            QString text;
            bool readOnly = false, fixedPitch = false, fixedSize = false;
            QPlainTextEdit::LineWrapMode wrap = QPlainTextEdit::WidgetWidth;
            Qt::ScrollBarPolicy across = Qt::ScrollBarAsNeeded, down = Qt::ScrollBarAsNeeded;
            QSize size;
            QRect textPlace;
            QList<bool> marked; // at a character within "cod", "and" and the second "cod"
        } seen;
        test::whenModalOpens([&](QWidget *modal) {
            auto *text = modal->findChild<QPlainTextEdit *>(QStringLiteral("PreviewText"));
            seen.text = text->toPlainText();
            seen.readOnly = text->isReadOnly();
            seen.wrap = text->lineWrapMode();
            seen.across = text->horizontalScrollBarPolicy();
            seen.down = text->verticalScrollBarPolicy();
            seen.fixedPitch = QFontInfo(text->font()).fixedPitch();
            seen.size = modal->size();
            seen.textPlace = text->geometry();
            seen.fixedSize = modal->minimumSize() == modal->maximumSize();
            for (const int character : {2, 5, 20}) {
                QTextCursor at(text->document());
                at.setPosition(character + 1); // the format of the character before
                seen.marked.append(at.charFormat().hasProperty(QTextFormat::BackgroundBrush));
            }
            modal->close();
        });
        QTest::mouseClick(button("Command5"), Qt::LeftButton);
        QCOMPARE(seen.text, QStringLiteral("cod and chips\nmore cod\n"));
        QVERIFY(seen.readOnly);
        QCOMPARE(seen.wrap, QPlainTextEdit::NoWrap);
        QCOMPARE(seen.across, Qt::ScrollBarAlwaysOn);
        QCOMPARE(seen.down, Qt::ScrollBarAlwaysOn);
        QVERIFY(seen.fixedPitch);
        QCOMPARE(seen.size, twipsSize(7680, 5115));
        QCOMPARE(seen.textPlace, QRect(QPoint(0, 0), twipsSize(7680, 5115)));
        QVERIFY(seen.fixedSize);
        QCOMPARE(seen.marked, (QList<bool>{true, false, true}));
    }

    void previewAsksForASelectedReadableFile()
    {
        TempDir dir;
        const QString missing = QString::fromStdString(dir.file("gone.txt"));
        useFiles({QStringLiteral("/a.txt"), QString(), missing});
        typeTexts(QStringLiteral("fish"), QStringLiteral("cat"));
        clickEntry(0);
        useFiles({QStringLiteral("/a.txt"), QString(), missing}); // no selection now
        QTest::mouseClick(button("Command5"), Qt::LeftButton);
        QVERIFY(desktop.messages.last().text.contains(QStringLiteral("Select a file")));
        clickEntry(1); // an empty entry
        QTest::mouseClick(button("Command5"), Qt::LeftButton);
        QVERIFY(desktop.messages.last().text.contains(QStringLiteral("Select a file")));
        clickEntry(2);
        QTest::mouseClick(button("Command5"), Qt::LeftButton);
        QCOMPARE(desktop.messages.last().icon, QMessageBox::Warning);
        QVERIFY(desktop.messages.last().text.contains(missing));
        QVERIFY(desktop.messages.last().text.contains(QStringLiteral("no such file or folder")));
        QCOMPARE(QApplication::activeModalWidget(), nullptr);
    }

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

    void closingTheWindowEndsTheProgram()
    {
        main->close();
        QCOMPARE(desktop.ended, 1);
    }
};

QTEST_MAIN(TestGeneral1)
#include "general1_test.moc"
