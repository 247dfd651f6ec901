// The windows on a screen scaled to 200 %, where sizes in twips become twice as many pixels
// and fonts are drawn at another resolution than at 100 %.
#include "SplashScreen.h"
#include "window_test_support.h"

#include <QLabel>
#include <QTest>

using namespace qvext;

class TestScale : public QObject {
    Q_OBJECT

public:
    static void initMain() { qputenv("QT_SCALE_FACTOR", "2"); }

private Q_SLOTS:
    void theScreenIsScaled() { QCOMPARE(qApp->devicePixelRatio(), 2.0); }

    void theCountdownDigitShowsWhole()
    {
        SplashScreen splash([] {});
        splash.show();
        QVERIFY(QTest::qWaitForWindowExposed(&splash));
        test::checkCountdownDigits(splash);
    }
};

QTEST_MAIN(TestScale)
#include "scale_test.moc"
