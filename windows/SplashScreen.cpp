#include "SplashScreen.h"

#include "controls.h"
#include "fonts.h"
#include "twips.h"
#include "version.h"

#include <QCloseEvent>
#include <QFontMetricsF>
#include <QFrame>
#include <QLabel>
#include <QPainter>
#include <QTimer>
#include <algorithm>

namespace qvext {
namespace {

// The countdown box is too small for more than its digit. The digit is drawn centred by its
// own outline rather than by the line of text it would sit on, whose ascent and descent
// overflow so small a box and cut the digit off at some scales; a font too big for the box
// is drawn smaller.
class CountDownBox final : public QLabel {
public:
    using QLabel::QLabel;

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        drawFrame(&painter);
        const QString digit = text().left(1);
        if (digit.isEmpty())
            return;
        const QRectF inside = contentsRect();
        QFont shown = font();
        QRectF ink = QFontMetricsF(shown, this).tightBoundingRect(digit);
        const double fit = std::min(inside.width() / ink.width(), inside.height() / ink.height());
        if (fit < 1.0) {
            shown.setPointSizeF(shown.pointSizeF() * fit * 0.9);
            ink = QFontMetricsF(shown, this).tightBoundingRect(digit);
        }
        painter.setFont(shown);
        painter.setPen(palette().color(foregroundRole()));
        painter.setClipRect(inside);
        painter.drawText(inside.center() - ink.center(), digit);
    }
};

} // namespace
SplashScreen::SplashScreen(std::function<void()> showMainWindow)
    : QWidget(nullptr, Qt::Window | Qt::FramelessWindowHint)
    , m_showMainWindow(std::move(showMainWindow))
{
    setObjectName(QStringLiteral("SplashScreen"));
    setFont(windowFont());
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QStringLiteral("3 seconds until load"));
    setFixedSize(twipsSize(4605, 2955));

    auto *frame = new QFrame(this);
    frame->setObjectName(QStringLiteral("Frame1"));
    frame->setFrameStyle(QFrame::Box | QFrame::Sunken);
    placeTwips(frame, 10, -80, 4575, 3015);

    m_countdownLabel = new CountDownBox(QStringLiteral("3"), frame);
    m_countdownLabel->setObjectName(QStringLiteral("CountDown"));
    placeTwips(m_countdownLabel, 45, 150, 180, 170);
    m_countdownLabel->setFrameStyle(QFrame::Box | QFrame::Plain);
    m_countdownLabel->setFont(platformFont(Face::Terminal, 6, true));

    QLabel *bigName =
        makeLabel(frame, "Label2", QStringLiteral("vext"), 120, 240, 4335, 975, Qt::AlignHCenter);
    bigName->setFont(platformFont(Face::TimesNewRoman, 48, true));
    setTextColour(bigName, QColor(255, 0, 0));
    // The small blue name lies across the top of the big red name's box.
    QLabel *smallName = makeLabel(frame, "Label1", QStringLiteral("Quillfen"), 120, 240, 4335, 375,
                                  Qt::AlignHCenter);
    smallName->setFont(platformFont(Face::MsSansSerif, 13.5));
    setTextColour(smallName, QColor(0, 0, 255));
    QLabel *motto = makeLabel(frame, "Label3", QStringLiteral("the verbatim exchange tool"), 120,
                              1200, 4335, 255, Qt::AlignHCenter);
    setTextColour(motto, QColor(0, 0, 255));
    QLabel *versionWord =
        makeLabel(frame, "Label4", QStringLiteral("Version:"), 1400, 1560, 615, 255);
    m_versionLabel = makeLabel(frame, "lblVersion", QString(), 2040, 1560, 975, 255);
    m_versionLabel->setFrameStyle(QFrame::Box | QFrame::Plain);
    // The same room above and below the text in both, centred in it, so they share a
    // baseline at every scale: a box's frame, and the indent a framed label keeps, would push
    // its text below a top-aligned neighbour's.
    const int frameWidth = m_versionLabel->frameWidth();
    versionWord->setContentsMargins(0, frameWidth, 0, frameWidth);
    for (QLabel *versionLine : {versionWord, m_versionLabel})
        versionLine->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    makeLabel(frame, "Label5", QStringLiteral("\u00a9 2026 The Quillfen VEXT authors"), 120, 2040,
              4335, 255, Qt::AlignHCenter);
    QLabel *conditions = makeLabel(frame, "Label7",
                                   QStringLiteral("By using this program you agree to the "
                                                  "conditions on the 'Functions' tab."),
                                   0, 2280, 4575, 255, Qt::AlignHCenter);
    conditions->setFont(platformFont(Face::SmallFonts, 6.75));
    makeLabel(frame, "Label8", QStringLiteral("www.quillfen.example"), 120, 2640, 4335, 375,
              Qt::AlignHCenter);

    m_timer = new QTimer(this);
    m_timer->setObjectName(QStringLiteral("Timer1"));
    m_timer->setInterval(1000);
    connect(m_timer, &QTimer::timeout, this, &SplashScreen::onTick);
    onLoad();
    m_timer->start();
}

void SplashScreen::onLoad()
{
    centreWindow(this, 275);
    m_versionLabel->setText(versionText());
}

void SplashScreen::onTick()
{
    if (m_done)
        return;
    ++m_secondsPassed;
    if (m_secondsPassed == 3) {
        m_done = true;
        m_timer->stop();
        m_showMainWindow();
        close();
        return;
    }
    const QString seconds = lrstr(3 - m_secondsPassed);
    setWindowTitle(seconds + QStringLiteral(" seconds until load"));
    m_countdownLabel->setText(seconds);
}

void SplashScreen::closeEvent(QCloseEvent *event)
{
    // Only the countdown closes the splash; until then it is the program's only window.
    if (m_done)
        event->accept();
    else
        event->ignore();
}

} // namespace qvext
