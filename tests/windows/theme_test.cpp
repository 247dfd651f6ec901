// Colours a window fixes read the same under any colour scheme. Every window here is made
// under a dark scheme, where text the theme colours is light: a fixed light background
// must bring dark text with it, and fixed text its own background.
#include "General1.h"
#include "Instructions.h"
#include "SplashScreen.h"
#include "controls.h"
#include "window_test_support.h"

#include <QImage>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QTest>

using namespace qvext;

namespace {

// The colour most of a control's area shows in its window's picture: the background, as
// text covers only a little of it.
QColor shownBehind(QWidget *control)
{
    const QImage picture = control->window()->grab().toImage();
    const qreal scale = picture.devicePixelRatio();
    const QRect area(control->mapTo(control->window(), QPoint(0, 0)) * scale,
                     control->size() * scale);
    return QColor::fromRgb(test::commonestColour(picture, area));
}

// Text the accessibility guides call large (18 points, or 14 bold) may have less contrast.
double neededContrast(const QWidget *control)
{
    const QFont font = control->font();
    const bool large = font.pointSizeF() >= 18 || (font.bold() && font.pointSizeF() >= 14);
    return large ? 3.0 : 4.5;
}

void checkReadable(QWidget *control)
{
    const QColor text = control->palette().color(control->foregroundRole());
    const QColor behind = shownBehind(control);
    const double contrast = contrastRatio(text, behind);
    QVERIFY2(contrast >= neededContrast(control),
             qPrintable(QStringLiteral("%1: %2 on %3, contrast %4")
                            .arg(control->objectName(), text.name(), behind.name())
                            .arg(contrast, 0, 'f', 2)));
}

} // namespace

class TestTheme : public test::WindowTest {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { QApplication::setPalette(test::darkPalette()); }

    void theGuidedInstructionsReadOnTheirLightYellow()
    {
        press("Command3");
        Instructions *window = context().guide.window();
        QVERIFY(QTest::qWaitForWindowExposed(window));
        auto *label = window->findChild<QLabel *>(QStringLiteral("Label1"));
        QCOMPARE(shownBehind(label), QColor(255, 255, 192));
        checkReadable(label);
    }

    void theMainWindowsLabelsReadOnItsGrey()
    {
        auto *status = mainControl<QLabel>("StatBar");
        QCOMPARE(shownBehind(status), QColor(192, 192, 192));
        checkReadable(status);
        for (const char *name : {"lblTitle", "Label3(1)", "lblVersion"})
            checkReadable(mainControl<QLabel>(name));
        selectTab(1);
        for (const char *name : {"Label1", "Label2"})
            checkReadable(mainControl<QLabel>(name));
    }

    // The bar's trough is drawn in a field's colour, which the dark scheme makes dark; in
    // the fixed grey window it stays light.
    void theProgressBarsTroughStaysLight()
    {
        auto *bar = mainControl<QProgressBar>("ProgBar");
        QCOMPARE(bar->value(), 0);
        const QColor trough = shownBehind(bar);
        QVERIFY2(trough.lightness() >= 192, qPrintable(trough.name()));
    }

    void theSplashReadsOnItsOwnBackground()
    {
        SplashScreen splash([] {});
        splash.show();
        QVERIFY(QTest::qWaitForWindowExposed(&splash));
        for (const char *name : {"Label1", "Label2", "Label3", "Label4", "lblVersion", "Label5",
                                 "Label7", "Label8", "CountDown"})
            checkReadable(test::child<QLabel>(&splash, name));
        // The title keeps its own colours: a blue name across a red one.
        QCOMPARE(test::child<QLabel>(&splash, "Label1")->palette().color(QPalette::WindowText),
                 QColor(0, 0, 255));
        QCOMPARE(test::child<QLabel>(&splash, "Label2")->palette().color(QPalette::WindowText),
                 QColor(255, 0, 0));
    }

    void aFixedBackgroundBringsReadableText_data()
    {
        QTest::addColumn<QColor>("background");
        QTest::addColumn<int>("role");
        QTest::addColumn<QColor>("text");
        const auto row = [](const char *name, const QColor &background, QPalette::ColorRole role,
                            const QColor &text) {
            QTest::newRow(name) << background << int(role) << text;
        };
        row("light yellow window", QColor(255, 255, 192), QPalette::Window, Qt::black);
        row("grey window", QColor(192, 192, 192), QPalette::Window, Qt::black);
        row("teal window", QColor(0, 128, 128), QPalette::Window, Qt::white);
        row("black window", Qt::black, QPalette::Window, Qt::white);
        row("white field", Qt::white, QPalette::Base, Qt::black);
        row("dark field", QColor(40, 40, 40), QPalette::Base, Qt::white);
        row("light button", QColor(230, 230, 230), QPalette::Button, Qt::black);
    }
    void aFixedBackgroundBringsReadableText()
    {
        QFETCH(QColor, background);
        QFETCH(int, role);
        QFETCH(QColor, text);
        const auto backgroundRole = QPalette::ColorRole(role);
        const QPalette::ColorRole textRole =
            backgroundRole == QPalette::Window ? QPalette::WindowText
            : backgroundRole == QPalette::Base ? QPalette::Text
                                               : QPalette::ButtonText;
        QWidget window;
        auto *control = new QPlainTextEdit(&window);
        setBackground(control, background, backgroundRole);
        QCOMPARE(control->palette().color(backgroundRole), background);
        QCOMPARE(control->palette().color(textRole), text);
        QVERIFY(contrastRatio(background, text) >= 4.5);
        // Switched off, the text is fainter than when on, yet still seen.
        const QColor off = control->palette().color(QPalette::Disabled, textRole);
        QVERIFY(contrastRatio(background, off) < contrastRatio(background, text));
        QVERIFY(contrastRatio(background, off) > 1.5);
        // Marks the style draws in the window's text colour on buttons and scroll bars read,
        // and edges are shaded from the window's colour, not the theme's.
        if (backgroundRole == QPalette::Window) {
            QCOMPARE(control->palette().color(QPalette::Button), background);
            QCOMPARE(control->palette().color(QPalette::ButtonText), text);
            QCOMPARE(control->palette().color(QPalette::Light),
                     QPalette(background).light().color());
            QCOMPARE(control->palette().color(QPalette::Dark), QPalette(background).dark().color());
        }
        // A text colour fixed first is kept.
        auto *coloured = new QLabel(&window);
        setTextColour(coloured, Qt::red, textRole);
        setBackground(coloured, background, backgroundRole);
        QCOMPARE(coloured->palette().color(textRole), QColor(Qt::red));
    }

    void aFixedTextColourBringsItsBackground()
    {
        QWidget window;
        auto *title = new QLabel(QStringLiteral("title"), &window);
        auto *plain = new QLabel(QStringLiteral("plain"), &window);
        setTextColour(title, QColor(0, 0, 255));
        QCOMPARE(window.palette().color(QPalette::Window), kDefaultWindowGrey);
        QCOMPARE(plain->palette().color(QPalette::WindowText), QColor(Qt::black));
        QCOMPARE(title->palette().color(QPalette::WindowText), QColor(0, 0, 255));

        // A background the window fixed itself stays.
        QWidget yellow;
        setBackground(&yellow, QColor(255, 255, 192));
        setTextColour(new QLabel(&yellow), QColor(0, 0, 255));
        QCOMPARE(yellow.palette().color(QPalette::Window), QColor(255, 255, 192));

        // A label that fills its own background fixes that one, not its window's.
        QWidget outer;
        auto *boxed = new QLabel(&outer);
        boxed->setAutoFillBackground(true);
        setTextColour(boxed, QColor(0, 0, 255));
        QCOMPARE(boxed->palette().color(QPalette::Window), kDefaultWindowGrey);
        QVERIFY(!outer.testAttribute(Qt::WA_SetPalette));

        // A text field's text colour brings a white field; the preview's text is set so.
        QPlainTextEdit field;
        setTextColour(&field, Qt::black, QPalette::Text);
        QCOMPARE(field.palette().color(QPalette::Base), QColor(Qt::white));
        QPlainTextEdit preview;
        setBackground(&preview, Qt::white, QPalette::Base);
        setTextColour(&preview, Qt::black, QPalette::Text);
        QCOMPARE(preview.palette().color(QPalette::Text), QColor(Qt::black));
        QCOMPARE(preview.palette().color(QPalette::Base), QColor(Qt::white));
    }

    void theFixedColoursStayWhenTheSchemeChanges()
    {
        press("Command3");
        QLabel *guide = context().guide.window()->findChild<QLabel *>(QStringLiteral("Label1"));
        QLabel *status = mainControl<QLabel>("StatBar");
        SplashScreen splash([] {});
        splash.show();
        QLabel *title = test::child<QLabel>(&splash, "Label1");
        QVERIFY(QTest::qWaitForWindowExposed(&splash));
        QList<QColor> dark;
        for (QWidget *control : QList<QWidget *>{guide, status, title})
            dark << control->palette().color(control->foregroundRole()) << shownBehind(control);
        QApplication::setPalette(test::lightPalette());
        QCoreApplication::processEvents(); // the windows learn of the change by posted events
        QList<QColor> light;
        for (QWidget *control : QList<QWidget *>{guide, status, title})
            light << control->palette().color(control->foregroundRole()) << shownBehind(control);
        QApplication::setPalette(test::darkPalette());
        QCoreApplication::processEvents();
        QCOMPARE(light, dark);
    }

    void contrastIsMeasuredAsTheGuidesDo()
    {
        QCOMPARE(contrastRatio(Qt::black, Qt::white), 21.0);
        QCOMPARE(contrastRatio(Qt::white, Qt::white), 1.0);
        QCOMPARE(qRound(contrastRatio(QColor(0, 0, 255), Qt::white) * 100), 859);
        QCOMPARE(qRound(contrastRatio(QColor(118, 118, 118), Qt::white) * 100), 454);
        QCOMPARE(readableTextOn(QColor(255, 255, 192)), QColor(Qt::black));
        QCOMPARE(readableTextOn(QColor(0, 0, 128)), QColor(Qt::white));
    }
};

QTEST_MAIN(TestTheme)
#include "theme_test.moc"
