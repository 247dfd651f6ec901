// The keyboard reaches every tab, and the control that has the focus shows it.
#include "General1.h"
#include "OpenFileList.h"
#include "SaveFileListAs.h"
#include "SelectFiles.h"
#include "window_test_support.h"

#include <QImage>
#include <QListView>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabBar>
#include <QTest>
#include <functional>

using namespace qvext;

class TestKeyboard : public test::WindowTest {
    Q_OBJECT

private:
    // Whether the list box's frame is drawn in the highlight colour, as for the focus.
    static bool framedInHighlight(QAbstractScrollArea *view)
    {
        // Only the left and right edge pixels of the middle row are compared; for a 200×100 grab
        // these are (0, 50) and (199, 50).
        const QImage shown = view->grab().toImage();
        const QColor highlight = view->palette().color(QPalette::Highlight);
        const int middle = shown.height() / 2;
        return shown.pixelColor(0, middle) == highlight &&
               shown.pixelColor(shown.width() - 1, middle) == highlight;
    }

private Q_SLOTS:
    // Each row gives the tab shown, the key and modifiers, the control focused first (empty
    // meaning the tab row), and the tab expected afterwards.
    void tabsSwitchWithControlKeysWhereverTheFocusIs_data()
    {
        QTest::addColumn<int>("from");
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<QString>("focus"); // a control on the tab shown, or the tab row
        QTest::addColumn<int>("to");
        // The rows prove there are three tabs: going forward from 2 wraps to 0, and going backward
        // from 0 wraps to 2.
        const auto row = [](const char *name, int from, int key, Qt::KeyboardModifiers modifiers,
                            const char *focus, int to) {
            QTest::newRow(name) << from << key << int(modifiers) << QString::fromLatin1(focus)
                                << to;
        };
        const Qt::KeyboardModifiers ctrl = Qt::ControlModifier;
        const Qt::KeyboardModifiers ctrlShift = Qt::ControlModifier | Qt::ShiftModifier;
        row("Ctrl+Tab from the last goes round", 2, Qt::Key_Tab, ctrl, "", 0);
        row("Ctrl+Tab in the list box", 0, Qt::Key_Tab, ctrl, "List1", 1);
        row("Ctrl+Tab in a text box", 1, Qt::Key_Tab, ctrl, "ReplaceWhat", 2);
        row("Ctrl+PageDown", 0, Qt::Key_PageDown, ctrl, "", 1);
        row("Ctrl+PageDown in a text box", 1, Qt::Key_PageDown, ctrl, "ReplaceWith", 2);
        row("Ctrl+PageDown on a button", 2, Qt::Key_PageDown, ctrl, "Command2", 0);
        row("Ctrl+Shift+Tab", 1, Qt::Key_Tab, ctrlShift, "", 0);
        // Shift+Tab can arrive as Key_Backtab, so both forms are tried with Ctrl+Shift.
        row("Ctrl+Shift+Tab as Backtab", 1, Qt::Key_Backtab, ctrlShift, "ReplaceWhat", 0);
        row("Ctrl+Shift+Tab from the first goes round", 0, Qt::Key_Backtab, ctrlShift, "List1", 2);
        row("Ctrl+PageUp", 2, Qt::Key_PageUp, ctrl, "Command3", 1);
        row("Ctrl+PageUp in a text box", 1, Qt::Key_PageUp, ctrl, "ReplaceWhat", 0);
        row("Ctrl+PageUp from the first goes round", 0, Qt::Key_PageUp, ctrl, "", 2);
    }
    void tabsSwitchWithControlKeysWhereverTheFocusIs()
    {
        QFETCH(int, from);
        QFETCH(int, key);
        QFETCH(int, modifiers);
        QFETCH(QString, focus);
        QFETCH(int, to);
        tabRow()->setCurrentIndex(from);
        // An empty focus column means the tab row itself holds the focus.
        QWidget *focused = focus.isEmpty() ? static_cast<QWidget *>(tabRow())
                                           : mainControl<QWidget>(qPrintable(focus));
        // The focus is set and confirmed first, so the key reaches the control named in the row
        // and not whatever held the focus before.
        focused->setFocus(Qt::TabFocusReason);
        QCOMPARE(QApplication::focusWidget(), focused);
        QTest::keyClick(focused, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
        QCOMPARE(tabRow()->currentIndex(), to);
        // The control that had the focus went with its tab; the row shows where the user is.
        QCOMPARE(QApplication::focusWidget(), static_cast<QWidget *>(tabRow()));
    }

    void aTabShownByKeyboardMovesTheGuidedWalkOn()
    {
        // Switching tabs by keyboard counts as choosing a tab for the guide, as a mouse choice
        // does: text 1 moves on to text 2.
        press("Command3");
        QCOMPARE(context().guide.shownText(), InstructionsGuide::text(1));
        tabRow()->setFocus();
        QTest::keyClick(tabRow(), Qt::Key_Tab, Qt::ControlModifier); // Functions to File List
        QCOMPARE(context().guide.shownText(), InstructionsGuide::text(2));
    }

    void theTabRowShowsTheFocusFromTheStart()
    {
        // The main window opens with the focus on the tab row, given by the program, not by
        // a key: the style alone would show nothing until the first Tab key.
        QCOMPARE(QApplication::focusWidget(), static_cast<QWidget *>(tabRow()));
        // The same tab row is grabbed with and without the focus, and only the current tab's
        // rectangle may differ.
        const QImage focused = tabRow()->grab().toImage();
        mainControl<QPushButton>("Command2")->setFocus();
        const QImage unfocused = tabRow()->grab().toImage();
        const QRect current = tabRow()->tabRect(tabRow()->currentIndex());
        QVERIFY2(focused.copy(current) != unfocused.copy(current),
                 "the current tab looks the same with and without the focus");
        // Tab 0 serves as a tab that is not current, which relies on the window opening on another
        // tab.
        const QRect other = tabRow()->tabRect(0);
        QCOMPARE(focused.copy(other), unfocused.copy(other));
    }

    void theDialogsShowTheFocusFromTheStart()
    {
        // Each opens with the focus on its first control, given by the program.
        const struct {
            std::function<void()> open;
            const char *first;
            const char *next;
        } dialogs[] = {
            {[this] { openDialog<SaveFileListAs>(); }, "Drive1", "Command2"},
            {[this] { openDialog<OpenFileList>(); }, "Command2", "Drive1"},
            {[this] { openDialog<SelectFiles>(); }, "OKBtn", "SetPatternBtn"},
        };
        for (const auto &dialogCase : dialogs) {
            dialogCase.open();
            auto *first = dialogControl<QWidget>(dialogCase.first);
            QCOMPARE(QApplication::focusWidget(), first);
            const QImage focused = first->grab().toImage();
            dialogControl<QWidget>(dialogCase.next)->setFocus();
            // The image must change once the focus leaves, which shows the focus was drawn and not
            // only held.
            QVERIFY2(first->grab().toImage() != focused, dialogCase.first);
        }
    }

    void listBoxesShowTheFocus()
    {
        tabRow()->setCurrentIndex(0);
        auto *mainList = mainControl<QListView>("List1");
        // At the start the list box is not focused, so its frame must not yet be in the highlight
        // colour.
        QVERIFY(!framedInHighlight(mainList));
        mainList->setFocus();
        QVERIFY(framedInHighlight(mainList));

        openDialog<SelectFiles>();
        for (const char *name : {"Dir1", "File1", "List1"}) {
            auto *view = dialogControl<QAbstractItemView>(name);
            QVERIFY2(!framedInHighlight(view), name);
            // OKBtn takes the focus back after each view, so the next view starts unfocused and
            // its first check means something.
            view->setFocus(Qt::OtherFocusReason);
            QVERIFY2(framedInHighlight(view), name);
            dialogControl<QPushButton>("OKBtn")->setFocus();
            QVERIFY2(!framedInHighlight(view), name);
        }
    }
};

QTEST_MAIN(TestKeyboard)
#include "keyboard_test.moc"
