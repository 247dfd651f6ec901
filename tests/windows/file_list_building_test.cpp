// Building the file list as people keep their files: several names at once, whole folder
// trees, drops from a file manager, lists from outside; and the list boxes' keyboard.
#include "AddFolderTree.h"
#include "General1.h"
#include "OpenFileList.h"
#include "SelectFiles.h"
#include "folder_browser.h"
#include "test_support.h"
#include "window_test_support.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QListWidget>
#include <QMimeData>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QUrl>
#include <sys/stat.h>
#include <unistd.h>

using namespace qvext;

class TestFileListBuilding : public test::WindowTest {
    Q_OBJECT

public:
    // The top level gives the picker names to choose from. site holds the tree-walk cases: names
    // in mixed case, a .min. file, node_modules, a hidden .git folder, and a nested folder with
    // html and txt files. beta and sub serve the folder list's search.
    TestFileListBuilding()
        : WindowTest({{"alpha.txt", "a"},
                      {"INDEX.HTM", "i"},
                      {"notes.txt", "n"},
                      {"zeta.txt", "z"},
                      {"picture.png", "p"},
                      {"site/b.html", "b"},
                      {"site/A.html", "a"},
                      {"site/x.min.html", "x"},
                      {"site/.git/config.html", "g"},
                      {"site/node_modules/m.html", "m"},
                      {"site/pages/p.html", "p"},
                      {"site/pages/p.txt", "t"},
                      {"beta/b.txt", "b"},
                      {"sub/s.txt", "s"}})
    {
    }

private:
    template<class T> T *control(const char *name) { return dialogControl<T>(name); }
    QPushButton *button(const char *name) { return control<QPushButton>(name); }
    QListWidget *names() { return control<QListWidget>("File1"); }
    void open() { openDialog<SelectFiles>(); }
    // Paths under site are given in the same form as the dialog's list shows them.
    QString site(const QString &name) { return inHere(QStringLiteral("site/") + name); }
    QStringList dialogList() { return test::shownRows(control<QListView>("List1")); }
    // A missing name gives a null QPoint, so the click lands at the corner rather than on some
    // other row.
    QPoint placeOf(QListWidget *list, const QString &name)
    {
        const QList<QListWidgetItem *> found = list->findItems(name, Qt::MatchExactly);
        return found.isEmpty() ? QPoint() : list->visualItemRect(found.first()).center();
    }
    void clickName(const QString &name, Qt::KeyboardModifiers modifiers = {})
    {
        QTest::mouseClick(names()->viewport(), Qt::LeftButton, modifiers, placeOf(names(), name));
    }
    // The Add Folder Tree window that Add Tree or a drop opened over the dialog.
    AddFolderTree *treeWindow(QWidget *owner)
    {
        AddFolderTree *window = nullptr;
        // QTRY_VERIFY returns from its function when it fails, which a function returning a
        // pointer cannot do. The lambda gives it a void function to return from.
        [&] { QTRY_VERIFY((window = owner->findChild<AddFolderTree *>()) != nullptr); }();
        return window;
    }
    void waitUntilClosed(AddFolderTree *window)
    {
        // The QPointer becomes null if the window is deleted, so a window that was deleted and one
        // that was only hidden both count as closed. The walk gets 10 seconds.
        const QPointer<AddFolderTree> watched(window);
        QTRY_VERIFY_WITH_TIMEOUT(!watched || !watched->isVisible(), 10000);
    }
    // Drags these files in from a file manager and drops them on the list box.
    static bool drop(QListView *view, const QStringList &paths)
    {
        QMimeData data;
        QList<QUrl> urls;
        for (const QString &path : paths)
            urls << QUrl::fromLocalFile(path);
        data.setUrls(urls);
        const QPoint at = view->viewport()->rect().center();
        QDragEnterEvent enter(at, Qt::CopyAction | Qt::MoveAction, &data, Qt::LeftButton,
                              Qt::NoModifier);
        // As in a real drag, the drop is sent only once the enter event has been accepted.
        QApplication::sendEvent(view->viewport(), &enter);
        if (!enter.isAccepted())
            return false;
        QDropEvent dropped(QPointF(at), Qt::CopyAction | Qt::MoveAction, &data, Qt::LeftButton,
                           Qt::NoModifier);
        QApplication::sendEvent(view->viewport(), &dropped);
        // A copy: a file manager that took it for a move would remove the files.
        return dropped.isAccepted() && dropped.dropAction() == Qt::CopyAction;
    }

    // A page that holds a NUL byte: a binary file, which a tree leaves out unless asked.
    void makeBinaryPage() { test::writeBytes(fileHere("site/blob.html"), std::string("<p>\0", 4)); }

private Q_SLOTS:
    void addTakesEveryNameSelectedInTheOrderShown()
    {
        open();
        clickName(QStringLiteral("notes.txt"));
        // Ctrl+click adds alpha.txt to the selection. Add takes the names in the order shown, not
        // the order clicked.
        clickName(QStringLiteral("alpha.txt"), Qt::ControlModifier);
        QTest::mouseClick(button("AddBtn"), Qt::LeftButton);
        QCOMPARE(dialogList(), (QStringList{inHere(QStringLiteral("alpha.txt")),
                                            inHere(QStringLiteral("notes.txt"))}));

        clickName(QStringLiteral("alpha.txt"));
        // Shift+click selects the range alpha.txt to notes.txt, INDEX.HTM included. Adding names
        // already in the list puts them in again.
        clickName(QStringLiteral("notes.txt"), Qt::ShiftModifier);
        QTest::keyClick(names(), Qt::Key_Down, Qt::ShiftModifier); // and on to zeta.txt
        QTest::keyClick(names(), Qt::Key_Up, Qt::ShiftModifier);   // and back
        QTest::mouseClick(button("AddBtn"), Qt::LeftButton);
        QCOMPARE(
            dialogList(),
            (QStringList{inHere(QStringLiteral("alpha.txt")), inHere(QStringLiteral("notes.txt")),
                         inHere(QStringLiteral("alpha.txt")), inHere(QStringLiteral("INDEX.HTM")),
                         inHere(QStringLiteral("notes.txt"))}));
    }

    void ctrlAAndShiftArrowsSelectFromTheKeyboard()
    {
        open();
        names()->setFocus(Qt::TabFocusReason);
        // Ctrl+A selects every name shown, and Alt+A then presses Add through its access key.
        QTest::keyClick(names(), Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(names(), Qt::Key_A, Qt::AltModifier); // Add -> by its access key
        const QStringList all{
            inHere(QStringLiteral("alpha.txt")), inHere(QStringLiteral("INDEX.HTM")),
            inHere(QStringLiteral("notes.txt")), inHere(QStringLiteral("zeta.txt"))};
        QTRY_COMPARE(dialogList(), all); // an access key presses its button a moment later

        // Home then two Shift+Down select the first three names, which Add appends after the four
        // already there.
        QTest::keyClick(names(), Qt::Key_Home);
        QTest::keyClick(names(), Qt::Key_Down, Qt::ShiftModifier);
        QTest::keyClick(names(), Qt::Key_Down, Qt::ShiftModifier);
        QTest::keyClick(names(), Qt::Key_A, Qt::AltModifier);
        QTRY_COMPARE(dialogList(), all + all.mid(0, 3));
    }

    void addTreeAddsTheFolderTreeByMouse()
    {
        makeBinaryPage();
        // b.html is already in the list when the walk begins, so the walk must skip it.
        context().fileList.assign({QFile::encodeName(site(QStringLiteral("b.html")))});
        open();
        // The pattern is set without typing, and the tree window shows the box's text as it
        // stands.
        control<QLineEdit>("Text1")->setText(QStringLiteral("*.html")); // typed, not set
        QTest::mouseClick(button("AddTreeBtn"), Qt::LeftButton);
        AddFolderTree *window = treeWindow(dialog.get());
        QCOMPARE(window->windowTitle(), QStringLiteral("Add Folder Tree"));
        QCOMPARE(window->findChild<QLabel *>(QStringLiteral("TreeFolder"))->text(), here());
        QCOMPARE(window->findChild<QLabel *>(QStringLiteral("TreePattern"))->text(),
                 QStringLiteral("*.html"));
        auto *exclude = window->findChild<QLineEdit *>(QStringLiteral("ExcludePattern"));
        QTest::mouseClick(exclude, Qt::LeftButton);
        // node_modules excludes a folder and *.min.* excludes x.min.html. blob.html is left out as
        // binary, and .git as hidden.
        QTest::keyClicks(exclude, QStringLiteral("node_modules;*.min.*"));
        QTest::mouseClick(window->findChild<QPushButton *>(QStringLiteral("AddTreeStart")),
                          Qt::LeftButton);
        waitUntilClosed(window);
        // Folder by folder, names sorted; the entry the list held is not added again.
        QCOMPARE(dialogList(),
                 (QStringList{site(QStringLiteral("b.html")), site(QStringLiteral("A.html")),
                              site(QStringLiteral("pages/p.html"))}));
        // The summary counts what the walk added, what it skipped, and the folders it did not
        // enter.
        QCOMPARE(desktop.messages.size(), 1);
        QCOMPARE(desktop.messages[0].text,
                 QStringLiteral("Added 2 files from %1.\n"
                                "Skipped 3 files: 1 already in the list, 1 binary, 1 excluded.\n"
                                "Not looked into: 1 excluded folder, 1 hidden folder.")
                     .arg(here()));
        // The exclude pattern is kept in the context for the next tree window.
        QCOMPARE(context().treeOptions.exclude, QStringLiteral("node_modules;*.min.*"));
        QVERIFY(dialog->isVisible());
        QCOMPARE(control<QLabel>("EntryCount")->text(), QStringLiteral("3 entries"));
    }

    void addTreeAddsTheFolderTreeByKeyboard()
    {
        open();
        auto *pattern = control<QLineEdit>("Text1");
        pattern->setFocus();
        pattern->selectAll();
        QTest::keyClicks(pattern, QStringLiteral("*.html"));
        // Alt+T opens the tree window, where the focus starts in the exclude field.
        QTest::keyClick(pattern, Qt::Key_T, Qt::AltModifier);
        AddFolderTree *window = treeWindow(dialog.get());
        QTRY_COMPARE(QApplication::focusWidget(),
                     static_cast<QWidget *>(
                         window->findChild<QLineEdit *>(QStringLiteral("ExcludePattern"))));
        QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("site"));
        // Tab moves to the binary box and Space ticks it. Alt+H ticks the hidden box through its
        // access key, a moment later.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space); // binary files too
        QVERIFY(window->findChild<QCheckBox *>(QStringLiteral("IncludeBinary"))->isChecked());
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_H, Qt::AltModifier); // hidden too
        QTRY_VERIFY(window->findChild<QCheckBox *>(QStringLiteral("IncludeHidden"))->isChecked());
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        waitUntilClosed(window);
        // The site folder itself is excluded, so nothing matches anywhere else.
        QCOMPARE(dialogList(), QStringList());
        QCOMPARE(desktop.messages.last().text,
                 QStringLiteral("No file was added from %1.\nNot looked into: 1 excluded folder.")
                     .arg(here()));
        // The options last used are kept as one value, exclude pattern and boxes together.
        QCOMPARE(context().treeOptions, (TreeOptions{QStringLiteral("site"), true, false, true}));

        // The next window starts with the options last used.
        QTRY_COMPARE(QApplication::activeWindow(), dialog.get());
        // A second window starts with the kept options.
        QTest::keyClick(dialog.get(), Qt::Key_T, Qt::AltModifier);
        window = treeWindow(dialog.get());
        QCOMPARE(window->findChild<QLineEdit *>(QStringLiteral("ExcludePattern"))->text(),
                 QStringLiteral("site"));
        QVERIFY(window->findChild<QCheckBox *>(QStringLiteral("IncludeHidden"))->isChecked());
        // Escape closes the window before any walk starts, so no new message is added.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
        waitUntilClosed(window);
        QCOMPARE(desktop.messages.size(), 1);
    }

    void cancelStopsTheWalkAndAddsNothing()
    {
        open();
        for (const bool byMouse : {true, false}) {
            QTest::mouseClick(button("AddTreeBtn"), Qt::LeftButton);
            AddFolderTree *window = treeWindow(dialog.get());
            QTest::mouseClick(window->findChild<QPushButton *>(QStringLiteral("AddTreeStart")),
                              Qt::LeftButton);
            // The walk is still running, since its end is dealt with by the event loop, which has
            // not run yet.
            QVERIFY(window->walking());
            // The walk's end is dealt with by the event loop, which has not run yet.
            if (byMouse)
                QTest::mouseClick(window->findChild<QPushButton *>(QStringLiteral("CancelTree")),
                                  Qt::LeftButton);
            else
                QTest::keyClick(window, Qt::Key_Escape);
            // The label says "Stopping..." as soon as cancel is asked for, before the walk has
            // stopped.
            QCOMPARE(window->findChild<QLabel *>(QStringLiteral("TreeProgress"))->text(),
                     QStringLiteral("Stopping..."));
            waitUntilClosed(window);
            QCOMPARE(dialogList(), QStringList());
            // A cancelled walk adds nothing and shows no summary.
            QVERIFY(desktop.messages.isEmpty());
        }
        // The dialog goes on as before.
        clickName(QStringLiteral("zeta.txt"));
        QTest::mouseClick(button("AddBtn"), Qt::LeftButton);
        QCOMPARE(dialogList(), QStringList{inHere(QStringLiteral("zeta.txt"))});
    }

    void filesAndFoldersDroppedOnTheDialogListAreAdded()
    {
        open();
        // Dropped files are added whatever the pattern: picture.png goes in even under *.txt.
        control<QLineEdit>("Text1")->setText(QStringLiteral("*.txt"));
        auto *list = control<QListView>("List1");
        QVERIFY(drop(list,
                     {inHere(QStringLiteral("zeta.txt")), inHere(QStringLiteral("picture.png"))}));
        QCOMPARE(dialogList(), (QStringList{inHere(QStringLiteral("zeta.txt")),
                                            inHere(QStringLiteral("picture.png"))}));
        // A folder goes as Add Tree goes, with the pattern box's pattern, in the order dropped.
        QVERIFY(drop(list, {inHere(QStringLiteral("alpha.txt")), inHere(QStringLiteral("site")),
                            inHere(QStringLiteral("beta"))}));
        waitUntilClosed(treeWindow(dialog.get()));
        QCOMPARE(
            dialogList(),
            (QStringList{inHere(QStringLiteral("zeta.txt")), inHere(QStringLiteral("picture.png")),
                         inHere(QStringLiteral("alpha.txt")), site(QStringLiteral("pages/p.txt")),
                         inHere(QStringLiteral("beta/b.txt"))}));
        QCOMPARE(desktop.messages.size(), 1);
        QVERIFY2(desktop.messages[0].text.startsWith(QStringLiteral("Added 3 files from ")),
                 qPrintable(desktop.messages[0].text));
        // A drag of no local file is not taken.
        QMimeData web;
        web.setUrls({QUrl(QStringLiteral("https://example.org/page.html"))});
        QDragEnterEvent enter(list->viewport()->rect().center(), Qt::CopyAction, &web,
                              Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(list->viewport(), &enter);
        QVERIFY(!enter.isAccepted());
    }

    void filesAndFoldersDroppedOnTheMainListAreAdded()
    {
        makeBinaryPage();
        selectTab(0);
        // On the main list the walk takes its pattern from the context. No exclude pattern is set
        // here, so x.min.html and node_modules are added. blob.html is still left out as binary,
        // and .git as hidden.
        context().filePattern = QStringLiteral("*.html");
        context().fileList.assign({QFile::encodeName(site(QStringLiteral("A.html")))});
        auto *list = mainControl<QListView>("List1");
        QVERIFY(drop(list, {inHere(QStringLiteral("notes.txt"))}));
        QVERIFY(drop(list, {inHere(QStringLiteral("site"))}));
        waitUntilClosed(treeWindow(main.get()));
        QCOMPARE(test::pathTexts(context().fileList.entries()),
                 (QStringList{site(QStringLiteral("A.html")), inHere(QStringLiteral("notes.txt")),
                              site(QStringLiteral("b.html")), site(QStringLiteral("x.min.html")),
                              site(QStringLiteral("node_modules/m.html")),
                              site(QStringLiteral("pages/p.html"))}));
    }

    // A list file holds one name a line: a name with a line break is not taken in, and the
    // user is told which, whether picked, dropped or found in a tree.
    void aNameWithALineBreakIsNotAddedAndSaidSo()
    {
        // A list file holds one name per line, so these two names cannot go into one.
        test::writeBytes(fileHere("two\nlines.txt"), "x");
        test::writeBytes(fileHere("site/line\nbreak.html"), "x");
        open();
        // Ctrl+A then Add: every other name is added, and one message names the file left out,
        // with its line break shown as \x0A.
        QTest::keyClick(names(), Qt::Key_A, Qt::ControlModifier);
        QTest::mouseClick(button("AddBtn"), Qt::LeftButton);
        QVERIFY(!dialogList().isEmpty());
        for (const QString &entry : dialogList())
            QVERIFY2(!entry.contains(QStringLiteral("\\x0A")), qPrintable(entry));
        QCOMPARE(desktop.messages.size(), 1);
        QCOMPARE(desktop.messages.last().text,
                 QStringLiteral("%1 was not added: its name holds a line break, which a list file "
                                "cannot hold.")
                     .arg(inHere(QStringLiteral("two\\x0Alines.txt"))));

        auto *list = control<QListView>("List1");
        const qsizetype before = dialogList().size();
        // The drop is taken but adds nothing, and a second message says why.
        QVERIFY(drop(list, {inHere(QStringLiteral("two\nlines.txt"))}));
        QCOMPARE(dialogList().size(), before);
        QCOMPARE(desktop.messages.size(), 2);

        control<QLineEdit>("Text1")->setText(QStringLiteral("*.html"));
        // In a tree the name is counted among the skipped files of the summary, not given a
        // message of its own.
        QVERIFY(drop(list, {inHere(QStringLiteral("site"))}));
        waitUntilClosed(treeWindow(dialog.get()));
        for (const QString &entry : dialogList())
            QVERIFY2(!entry.contains(QStringLiteral("\\x0A")), qPrintable(entry));
        QVERIFY2(desktop.messages.last().text.contains(
                     QStringLiteral("1 whose name holds a line break, which a list file cannot "
                                    "hold")),
                 qPrintable(desktop.messages.last().text));
    }

    void theFirstKeyInAListWithNothingSelectedSelects_data()
    {
        QTest::addColumn<int>("key");
        // A row of -1 stands for the last row of the list.
        QTest::addColumn<int>("row"); // -1: the last
        QTest::newRow("Down") << int(Qt::Key_Down) << 0;
        QTest::newRow("Up") << int(Qt::Key_Up) << 0;
        QTest::newRow("Space") << int(Qt::Key_Space) << 0;
        QTest::newRow("Home") << int(Qt::Key_Home) << 0;
        QTest::newRow("End") << int(Qt::Key_End) << -1;
    }
    void theFirstKeyInAListWithNothingSelectedSelects()
    {
        QFETCH(int, key);
        QFETCH(int, row);
        // The main list is given three entries so that both it and the dialog's list have rows to
        // select.
        context().fileList.assign(test::pathBytes(
            {QStringLiteral("/a.txt"), QStringLiteral("/b.txt"), QStringLiteral("/c.txt")}));
        selectTab(0);
        auto *mainList = mainControl<QListView>("List1");
        open();
        const struct {
            QAbstractItemView *view;
            QPushButton *enabled; // what a selection turns on
        } lists[] = {{mainList, mainControl<QPushButton>("Command5")},
                     {control<QListView>("List1"), button("RmvBtn")},
                     {names(), button("AddBtn")}};
        // Each list starts with nothing selected and its button off. The first key selects one
        // row, Up included, and turns the button on.
        for (const auto &list : lists) {
            QVERIFY(!list.enabled->isEnabled());
            list.view->setFocus(Qt::TabFocusReason);
            QTest::keyClick(list.view, Qt::Key(key));
            const int rows = list.view->model()->rowCount();
            const QModelIndexList selected = list.view->selectionModel()->selectedRows();
            QCOMPARE(selected.size(), 1);
            QCOMPARE(selected.first().row(), row < 0 ? rows - 1 : row);
            QVERIFY(list.enabled->isEnabled());
            // Once something is selected the keys move as always.
            if (key == Qt::Key_Home) {
                QTest::keyClick(list.view, Qt::Key_Down);
                QCOMPARE(list.view->selectionModel()->selectedRows().value(0).row(), 1);
            }
        }
    }

    void typingANameFindsItInTheFolderList()
    {
        open();
        auto *folders = control<DirectoryList>("Dir1");
        const QByteArray start = folders->path();
        folders->setFocus(Qt::TabFocusReason);
        // Typing "su" finds sub. The "b" that follows extends the search to "sub", which still
        // matches sub.
        QTest::keyClicks(folders, QStringLiteral("su"));
        QCOMPARE(folders->currentItem()->text(), QStringLiteral("sub"));
        QTest::keyClick(folders, Qt::Key_B);
        // After the keyboard input interval has passed, the next key starts a new search, so "b"
        // now finds beta.
        QTest::qWait(QApplication::keyboardInputInterval() + 50); // a new search
        QTest::keyClick(folders, Qt::Key_B);
        QCOMPARE(folders->currentItem()->text(), QStringLiteral("beta"));
        QCOMPARE(folders->path(), start); // found, not opened
        // Only Return opens the folder that was found.
        QTest::keyClick(folders, Qt::Key_Return);
        QCOMPARE(folders->path(), start + "/beta");
    }

    void theDriveBoxChangesTheDriveOnlyWhenChosen()
    {
        open();
        auto *drives = control<DriveChooser>("Drive1");
        auto *folders = control<DirectoryList>("Dir1");
        // A second volume, whatever this machine has mounted: the site folder stands for it.
        drives->addItem(QStringLiteral("other"), QFile::encodeName(inHere(QStringLiteral("site"))));
        const QByteArray start = folders->path();
        drives->setFocus(Qt::TabFocusReason);
        // End only shows the other drive; the folder list does not move until the choice is made.
        QTest::keyClick(drives, Qt::Key_End);
        QCOMPARE(drives->currentText(), QStringLiteral("other"));
        QCOMPARE(folders->path(), start); // only shown
        QTest::keyClick(drives, Qt::Key_Return);
        QCOMPARE(folders->path(), QFile::encodeName(inHere(QStringLiteral("site"))));
        QVERIFY(dialog->isVisible()); // Enter chose the drive; it did not press OK

        QTest::keyClick(drives, Qt::Key_Home);
        QCOMPARE(folders->path(), QFile::encodeName(inHere(QStringLiteral("site"))));
        // Leaving the box by Tab chooses the drive it shows, here the first one.
        QTest::keyClick(drives, Qt::Key_Tab); // leaving the box chooses it
        QCOMPARE(folders->path(), drives->itemData(0).toByteArray());

        // From the list, Alt+Down's, the choice counts at once.
        drives->setFocus(Qt::TabFocusReason);
        // A choice made in the open list takes effect at once, with no further key.
        QTest::keyClick(drives, Qt::Key_Down, Qt::AltModifier);
        QTRY_VERIFY(drives->view()->isVisible());
        QTest::keyClick(drives->view(), Qt::Key_End);
        QTest::keyClick(drives->view(), Qt::Key_Return);
        QTRY_COMPARE(folders->path(), QFile::encodeName(inHere(QStringLiteral("site"))));
        QVERIFY(dialog->isVisible());
    }

    void anAddedEntryComesIntoViewAndTheEntriesAreCounted()
    {
        QStringList many;
        for (int i = 0; i < 300; ++i)
            many << QStringLiteral("/entry%1.txt").arg(i);
        // 300 entries fill the list past what its view can show at once.
        context().fileList.assign(test::pathBytes(many));
        open();
        auto *count = control<QLabel>("EntryCount");
        QCOMPARE(count->text(), QStringLiteral("300 entries"));
        auto *list = control<QListView>("List1");
        clickName(QStringLiteral("notes.txt"));
        QTest::mouseClick(button("AddBtn"), Qt::LeftButton);
        QCOMPARE(count->text(), QStringLiteral("301 entries"));
        // Row 300 is the 301st entry, the one just added; it must now be in view.
        const QRect last = list->visualRect(list->model()->index(300, 0));
        QVERIFY(list->viewport()->rect().contains(last));
        test::clickRow(list, 300);
        QTest::mouseClick(button("RmvBtn"), Qt::LeftButton);
        QCOMPARE(count->text(), QStringLiteral("300 entries"));
        context().fileList.assign({QByteArray("/one")});
        // The dialog is rebuilt, so the count is read from the new list: "1 entry", in the
        // singular.
        dialog.reset();
        open();
        QCOMPARE(control<QLabel>("EntryCount")->text(), QStringLiteral("1 entry"));
    }

    void aListNamedAtStartIsLoadedOnceTheWindowShows()
    {
        const std::string list = fileHere("site.lst");
        test::writeBytes(list, "/one\r\n/two\r\n");
        // The list named at start is loaded once the window shows. The status bar names the list
        // by its file name and gives its count, and no message box appears.
        main->openListAtStart(QByteArray::fromStdString(list));
        QTRY_COMPARE(context().fileList.count(), 2);
        QCOMPARE(mainControl<QLabel>("StatBar")->text(),
                 QStringLiteral("Loaded the file list site.lst: 2 entries."));
        QVERIFY(desktop.messages.isEmpty());
    }

    void aFileThatIsNoListIsRefusedNamingTheLine()
    {
        context().fileList.assign({QByteArray("/kept")});
        const std::string picture = fileHere("picture.lst");
        // Byte count 4 + 4 + 6 = 14: the third line holds NUL bytes, and the length keeps them in
        // the string.
        test::writeBytes(picture, std::string("/a\r\n/b\r\n\x89PNG\0\0", 14));
        const QString refusal =
            QStringLiteral("The file %1 is not a file list: line 3 holds a NUL byte, which no "
                           "file name can hold.")
                .arg(QString::fromStdString(picture));
        main->openListAtStart(QByteArray::fromStdString(picture));
        // The refusal names the first line that cannot be a file name and comes as a warning.
        QTRY_COMPARE(desktop.messages.size(), 1);
        QCOMPARE(desktop.messages[0].text, refusal);
        QCOMPARE(desktop.messages[0].icon, QMessageBox::Warning);

        openDialog<OpenFileList>();
        auto *name = dialogControl<QLineEdit>("Text1");
        name->setText(QStringLiteral("picture.lst"));
        QTest::mouseClick(dialogControl<QPushButton>("Command1"), Qt::LeftButton);
        QCOMPARE(desktop.messages.size(), 2);
        QCOMPARE(desktop.messages[1].text, refusal);
        QVERIFY(dialog->isVisible()); // so another name can be given
        // The list held before the refused file is kept unchanged.
        QCOMPARE(context().fileList.entries(), QByteArrayList{QByteArray("/kept")});
    }
};

QTEST_MAIN(TestFileListBuilding)
#include "file_list_building_test.moc"
