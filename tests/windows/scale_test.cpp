// The windows on a screen scaled to 200 % (or, built with QVEXT_SCALE, to another factor),
// where sizes in twips become more pixels and fonts are drawn at another resolution than at
// 100 %.
#include "Review.h"
#include "SplashScreen.h"
#include "window_test_support.h"

#include <QLabel>
#include <QScreen>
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

    // The review opens large, but no larger than the screen leaves room for.
    void theReviewOpensWithinTheScreen()
    {
        test::RecordingDesktop desktop;
        Review review({}, {}, ExchangeTexts{"fish", "cat"}, desktop, nullptr);
        review.show();
        QVERIFY(QTest::qWaitForWindowExposed(&review));
        const QRect screen = review.screen()->availableGeometry();
        QVERIFY2(screen.contains(review.frameGeometry()),
                 qPrintable(QStringLiteral("%1,%2 %3x%4")
                                .arg(review.frameGeometry().x())
                                .arg(review.frameGeometry().y())
                                .arg(review.frameGeometry().width())
                                .arg(review.frameGeometry().height())));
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
