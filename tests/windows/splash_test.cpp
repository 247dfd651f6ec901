/*
 * Checks the splash window that counts down before the main window opens. Each test builds a
 * SplashScreen with a callback and reads its state through children found by name: the "CountDown"
 * label, "lblVersion" and the one-second "Timer1". The countdown test calls onTick() directly
 * rather than waiting on the timer, so three calls stand for three seconds; the third runs the
 * callback once, stops the timer and the window goes away.
 */
#include "SplashScreen.h"
#include "project_version.h"
#include "twips.h"
#include "window_test_support.h"

#include <QLabel>
#include <QPointer>
#include <QScreen>
#include <QTest>
#include <QTimer>

using namespace qvext;

class TestSplashScreen : public QObject {
    Q_OBJECT

private:
    // Only the first character of the label is compared, so the digit is checked whatever text
    // follows it.
    QString digit(SplashScreen *splash)
    {
        return splash->findChild<QLabel *>(QStringLiteral("CountDown"))->text().left(1);
    }

private Q_SLOTS:
    void opensAloneWithItsNameAndVersion()
    {
        int shown = 0;
        // Kept through a QPointer because the splash removes itself after its countdown; the
        // callback counts how often the main window would be opened.
        QPointer<SplashScreen> splash = new SplashScreen([&] { ++shown; });
        splash->show();
        QCOMPARE(splash->windowTitle(), QStringLiteral("3 seconds until load"));
        QCOMPARE(digit(splash), QStringLiteral("3"));
        QCOMPARE(splash->findChild<QLabel *>(QStringLiteral("lblVersion"))->text(),
                 QStringLiteral(QVEXT_VERSION_TEXT));
        QCOMPARE(splash->findChild<QLabel *>(QStringLiteral("Label4"))->text(),
                 QStringLiteral("Version:"));
        QVERIFY(splash->windowFlags() & Qt::FramelessWindowHint);
        QCOMPARE(splash->size(), twipsSize(4605, 2955));
        auto *timer = splash->findChild<QTimer *>(QStringLiteral("Timer1"));
        QVERIFY(timer->isActive());
        QCOMPARE(timer->interval(), 1000);
        QCOMPARE(shown, 0);
        // This splash never counted down, so the test removes it.
        delete splash;
    }

    void sitsAHundredTwipsAboveTheCentre()
    {
        SplashScreen splash([] {});
        const QRect screen = splash.screen()->geometry();
        QCOMPARE(splash.x(), screen.x() + qRound(screen.width() / 2.0 - splash.width() / 2.0));
        const double lift =
            275 * splash.screen()->logicalDotsPerInchY() / 1440; // in floating point
        QCOMPARE(splash.y(),
                 screen.y() + qRound(screen.height() / 2.0 - splash.height() / 2.0 - lift));
    }

    void countsDownThenShowsTheMainWindowAndGoes()
    {
        int shown = 0;
        QPointer<SplashScreen> splash = new SplashScreen([&] { ++shown; });
        splash->show();
        QTimer *timer = splash->findChild<QTimer *>(QStringLiteral("Timer1"));
        splash->onTick();
        QCOMPARE(splash->windowTitle(), QStringLiteral("2 seconds until load"));
        QCOMPARE(digit(splash), QStringLiteral("2"));
        splash->onTick();
        QCOMPARE(splash->windowTitle(), QStringLiteral("1 seconds until load"));
        QCOMPARE(digit(splash), QStringLiteral("1"));
        QCOMPARE(shown, 0);
        splash->onTick();
        QCOMPARE(shown, 1);
        QVERIFY(!timer->isActive());
        // QTRY_VERIFY processes events until the pointer clears, so a removal that waits on the
        // event loop still passes.
        QTRY_VERIFY(splash.isNull()); // closed for good
    }

    void theCountdownDigitShowsWhole()
    {
        SplashScreen splash([] {});
        splash.show();
        test::checkCountdownDigits(splash);
    }

    void theVersionAndItsNumberShareABaseline()
    {
        SplashScreen splash([] {});
        splash.show();
        QVERIFY(QTest::qWaitForWindowExposed(&splash));
        test::checkVersionBaseline(splash);
    }

    void theUserCannotCloseItBeforeItsTime()
    {
        SplashScreen splash([] {});
        splash.show();
        // close() returns false when the window ignores its close event.
        QVERIFY(!splash.close());
        QVERIFY(splash.isVisible());
    }
};

QTEST_MAIN(TestSplashScreen)
#include "splash_test.moc"
