/*
 * Tests the window that guides a user through the main window's tabs step by step. Each test
 * presses Command3 to start the walk, then drives tabs, Command1 and the Edit File List dialog,
 * and compares the guide's stage and shown text with InstructionsGuide::text(n). The guide comes
 * from the shared test context. A modal dialog is handled by registering a callback with
 * test::whenModalOpens before pressing the button that opens it. Other tests check the window's
 * flags, size and place, and how it steps aside for message boxes, dialogs and the controls its
 * text points at.
 */
#include "General1.h"
#include "Instructions.h"
#include "SelectFiles.h"
#include "twips.h"
#include "window_test_support.h"

#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QTabBar>
#include <QTest>

using namespace qvext;

class TestInstructions : public test::WindowTest {
    Q_OBJECT

private:
    InstructionsGuide &guide() { return context().guide; }
    // Opens the Edit File List dialog from its button and closes it with its close box;
    // returns the text shown while it was open.
    QString editList()
    {
        selectTab(0);
        QString textWhileOpen;
        // Registered before the press, so the text can be read while the dialog is open; closing
        // it inside the callback gives control back to the test.
        test::whenModalOpens([&](QWidget *modal) {
            textWhileOpen = guide().shownText();
            modal->close();
        });
        press("Command1");
        return textWhileOpen;
    }
    // Valid only while the guide's window exists, since it dereferences window() and the found
    // label without a check.
    QString shownOnLabel()
    {
        return guide().window()->findChild<QLabel *>(QStringLiteral("Label1"))->text();
    }

private Q_SLOTS:
    // The full walk in order has six steps: start, tab 0, the dialog while open, after it closes,
    // tab 1, tab 2. Text and stage are recorded after each step.
    void theWalkInOrder()
    {
        QVERIFY(!guide().isActive());
        press("Command3");
        QVERIFY(guide().isActive());
        QList<QString> texts{guide().shownText()};
        QList<int> stages{guide().stage()};
        selectTab(0);
        texts << guide().shownText();
        stages << guide().stage();
        // Tab 0 again, so Command1 is on the tab shown, as editList does.
        selectTab(0);
        QString textWhileOpen;
        test::whenModalOpens([&](QWidget *modal) {
            textWhileOpen = guide().shownText();
            stages << guide().stage();
            modal->close();
        });
        press("Command1");
        texts << textWhileOpen << guide().shownText();
        stages << guide().stage();
        selectTab(1);
        texts << guide().shownText();
        stages << guide().stage();
        selectTab(2);
        texts << guide().shownText();
        stages << guide().stage();
        // Text numbering starts at 1, so index i holds text(i + 1): each step of the walk shows
        // its own text.
        for (int i = 0; i < 6; ++i)
            QCOMPARE(texts[i], InstructionsGuide::text(i + 1));
        // The stage becomes 1 only once the dialog has closed and 2 on tab 1, and the last step
        // leaves it at 2.
        QCOMPARE(stages, (QList<int>{0, 0, 0, 1, 2, 2}));
        QCOMPARE(shownOnLabel(),
                 QStringLiteral("Now simply press the 'Replace' button to find and replace the "
                                "text/code in all the "
                                "files in the file list!\nYou can also now go back to the 'File "
                                "List' tab and select "
                                "a file, then view it or preview it with the changes."));
    }

    void outOfOrderNothingHappens()
    {
        press("Command3");
        selectTab(1);
        selectTab(2);
        // Tabs 1 and 2 chosen before the list has been edited change neither the text nor the
        // stage.
        QCOMPARE(guide().shownText(), InstructionsGuide::text(1));
        QCOMPARE(guide().stage(), 0);
        QCOMPARE(editList(), InstructionsGuide::text(3)); // stage 1
        selectTab(0);
        selectTab(2);
        // Tab 2 out of order at stage 1 keeps text 4, the text shown after the dialog, and the
        // stage stays 1.
        QCOMPARE(guide().shownText(), InstructionsGuide::text(4));
        QCOMPARE(guide().stage(), 1);
        selectTab(1); // stage 2
        // At stage 2, opening the dialog again shows text 3 and leaves it shown after closing,
        // without lowering the stage.
        QCOMPARE(editList(), InstructionsGuide::text(3));
        QCOMPARE(guide().shownText(), InstructionsGuide::text(3));
        QCOMPARE(guide().stage(), 2);
        selectTab(0);
        selectTab(1);
        // Tab 1 does not bring back text 5 at stage 2; only tab 2 moves on, to text 6.
        QCOMPARE(guide().shownText(), InstructionsGuide::text(3));
        selectTab(2);
        QCOMPARE(guide().shownText(), InstructionsGuide::text(6));
    }

    void reopeningStartsOverAndTheCloseBoxActsLikeTheButton()
    {
        press("Command3");
        editList();
        selectTab(1);
        QCOMPARE(guide().stage(), 2);
        // A second press of Command3 while the guide is active ends it, so the button toggles the
        // guide.
        press("Command3");
        QVERIFY(!guide().isActive());
        // Polled, because the window goes away only after the event loop has run.
        QTRY_VERIFY(!guide().window());
        // Starting again resets the walk to stage 0 and text 1, on both the guide and the label.
        press("Command3");
        QCOMPARE(guide().stage(), 0);
        QCOMPARE(guide().shownText(), InstructionsGuide::text(1));
        QCOMPARE(shownOnLabel(), InstructionsGuide::text(1));

        guide().window()->close(); // the close box
        QVERIFY(!guide().isActive());
        selectTab(0);
        QCOMPARE(editList(), InstructionsGuide::text(1)); // nothing changes any more
        QVERIFY(!guide().isActive());
        QCOMPARE(guide().stage(), 0);
    }

    void itStaysAboveBesideTheMainWindow()
    {
        press("Command3");
        Instructions *window = guide().window();
        QVERIFY(window->isVisible());
        QVERIFY(window->windowFlags() & Qt::WindowStaysOnTopHint);
        QCOMPARE(window->windowFlags() & Qt::WindowType_Mask, Qt::Tool);
        QCOMPARE(window->parentWidget(), nullptr);
        QCOMPARE(window->windowTitle(), QStringLiteral("Instructions"));
        QCOMPARE(window->size(), twipsSize(3345, 1455));
        QCOMPARE(window->palette().color(QPalette::Window), QColor(255, 255, 192));
        // The window sits 2000 twips left of the main frame's right edge and 2000 twips below its
        // top. For example, a frame at (100, 50) with width 800 puts it at (900 -
        // twipsToPixelsX(2000), 50 + twipsToPixelsY(2000)).
        const QRect frame = main->frameGeometry();
        QCOMPARE(window->pos(), QPoint(frame.x() + frame.width() - twipsToPixelsX(2000),
                                       frame.y() + twipsToPixelsY(2000)));
        // Clicking into the main window leaves the tool window shown.
        QTest::mouseClick(tabRow(), Qt::LeftButton);
        QVERIFY(window->isVisible());
        // Moving the main window afterwards does not drag the window along; it keeps the place it
        // took on opening, checked against the old frame.
        main->move(main->pos() + QPoint(40, 40));
        QCOMPARE(window->pos(), QPoint(frame.x() + frame.width() - twipsToPixelsX(2000),
                                       frame.y() + twipsToPixelsY(2000)));
    }

    // It stays above every window, yet never hides a message the user must read: it steps
    // aside while one is open, and comes back where it was once it has closed.
    void itStepsAsideForAMessageBoxAndComesBack()
    {
        press("Command3");
        Instructions *window = guide().window();
        QVERIFY(QTest::qWaitForWindowExposed(window));
        const QRect home = window->frameGeometry();
        bool looked = false;
        // The desktop calls this while its message is up, so every check here runs before the
        // message ends.
        desktop.duringMessage = [&] {
            // The message as the desktop shows it: a message box over the main window.
            QMessageBox box(QMessageBox::Information, desktop.messages.last().title,
                            desktop.messages.last().text, QMessageBox::Ok, main.get());
            box.show();
            QVERIFY(QTest::qWaitForWindowExposed(&box));
            // Without this overlap, the step-aside check below would pass without proving
            // anything.
            QVERIFY2(home.intersects(box.frameGeometry()), "the box would lie under it");
            QTRY_VERIFY(!window->frameGeometry().intersects(box.frameGeometry()));
            QVERIFY(window->isVisible());
            // Stepping aside still keeps the whole frame inside the screen's available area.
            QVERIFY(window->screen()->availableGeometry().contains(window->frameGeometry()));
            looked = true;
        };
        press("Command2"); // Replace with an empty list: a message says why nothing was done
        QTRY_VERIFY(looked);
        // Once the message is done, the window returns to exactly its first frame.
        QTRY_COMPARE(window->frameGeometry(), home);
    }

    void itStepsAsideForTheEditFileListDialog()
    {
        press("Command3");
        Instructions *window = guide().window();
        QVERIFY(QTest::qWaitForWindowExposed(window));
        const QRect home = window->frameGeometry();
        selectTab(0);
        openDialog<SelectFiles>();
        QVERIFY2(home.intersects(dialog->frameGeometry()), "the dialog would lie under it");
        QTRY_VERIFY(!window->frameGeometry().intersects(dialog->frameGeometry()));
        QCOMPARE(guide().shownText(), InstructionsGuide::text(3));
        // Destroying the dialog ends it here; the window then goes back to its first frame.
        dialog.reset();
        QTRY_COMPARE(window->frameGeometry(), home);
    }

    // Nor does it hide the control its text points at.
    void itKeepsClearOfWhatItPointsAt()
    {
        press("Command3");
        Instructions *window = guide().window();
        QVERIFY(QTest::qWaitForWindowExposed(window));
        // Gives the global rectangle of a main-window control, so it can be compared with the
        // window's frameGeometry, which is in screen coordinates because the window has no parent.
        const auto onScreen = [this](const char *name) {
            QWidget *control = mainControl<QWidget>(name);
            return QRect(control->mapToGlobal(QPoint(0, 0)), control->size());
        };
        editList();
        QCOMPARE(guide().shownText(), InstructionsGuide::text(4));
        QTRY_VERIFY(!window->frameGeometry().intersects(onScreen("List1")));
        selectTab(1);
        QCOMPARE(guide().shownText(), InstructionsGuide::text(5));
        QTRY_VERIFY(!window->frameGeometry().intersects(onScreen("ReplaceWhat")));
        // Checked at once, since the move that cleared ReplaceWhat must already clear ReplaceWith
        // too.
        QVERIFY(!window->frameGeometry().intersects(onScreen("ReplaceWith")));
        selectTab(2);
        QCOMPARE(guide().shownText(), InstructionsGuide::text(6));
        QTRY_VERIFY(!window->frameGeometry().intersects(onScreen("Command2")));
    }

    void closingTheMainWindowEndsTheProgramWithoutTheWindowsClosingSteps()
    {
        press("Command3");
        // A QPointer, because the window is destroyed with the main window and the check after
        // reset needs to see that.
        QPointer<Instructions> window = guide().window();
        main->close();
        // The desktop records one program end, yet the guide stays active: closing the main window
        // does not run the guide's closing steps.
        QCOMPARE(desktop.ended, 1);
        QVERIFY(guide().isActive());
        main.reset(); // the program's end takes every window with it
        QVERIFY(window.isNull());
    }
};

QTEST_MAIN(TestInstructions)
#include "instructions_test.moc"
