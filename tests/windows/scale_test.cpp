// The windows on a screen scaled to 200 % (or, built with QVEXT_SCALE, to another factor),
// where sizes in twips become more pixels and fonts are drawn at another resolution than at
// 100 %.
#include "SplashScreen.h"
#include "window_test_support.h"

#include <QLabel>
#include <QTest>

using namespace qvext;

#ifndef QVEXT_SCALE
#define QVEXT_SCALE "2"
#endif

class TestScale : public QObject {
    Q_OBJECT

public:
    static void initMain() { qputenv("QT_SCALE_FACTOR", QVEXT_SCALE); }

private Q_SLOTS:
    void theScreenIsScaled()
    {
        QCOMPARE(qApp->devicePixelRatio(), QByteArray(QVEXT_SCALE).toDouble());
    }

    void theCountdownDigitShowsWhole()
    {
        SplashScreen splash([] {});
        splash.show();
        QVERIFY(QTest::qWaitForWindowExposed(&splash));
        test::checkCountdownDigits(splash);
    }

    void theVersionAndItsNumberShareABaseline()
    {
        SplashScreen splash([] {});
        splash.show();
        QVERIFY(QTest::qWaitForWindowExposed(&splash));
        test::checkVersionBaseline(splash);
    }
};

QTEST_MAIN(TestScale)
#include "scale_test.moc"
