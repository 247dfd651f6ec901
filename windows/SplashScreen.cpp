#include "SplashScreen.h"

#include "controls.h"
#include "fonts.h"
#include "twips.h"
#include "version.h"

#include <QCloseEvent>
#include <QFrame>
#include <QLabel>
#include <QTimer>

namespace qvext {
SplashScreen::SplashScreen(std::function<void()> showMainWindow)
    : QWidget(nullptr, Qt::Window | Qt::FramelessWindowHint)
    , m_showMainWindow(std::move(showMainWindow))
{
    setObjectName(QStringLiteral("SplashScreen"));
    setFont(windowFont());
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QStringLiteral("3 seconds until load"));
    setFixedSize(twipsSize(4605, 2955));

    Frame1 = new QFrame(this);
    Frame1->setObjectName(QStringLiteral("Frame1"));
    Frame1->setFrameStyle(QFrame::Box | QFrame::Sunken);
    placeTwips(Frame1, 10, -80, 4575, 3015);

    CountDown = makeLabel(Frame1, "CountDown", QStringLiteral("3"), 45, 150, 180, 170);
    CountDown->setFrameStyle(QFrame::Box | QFrame::Plain);
    CountDown->setFont(platformFont(Face::Terminal, 6, true));

    Label2 =
        makeLabel(Frame1, "Label2", QStringLiteral("vext"), 120, 240, 4335, 975, Qt::AlignHCenter);
    Label2->setFont(platformFont(Face::TimesNewRoman, 48, true));
    setTextColour(Label2, QColor(255, 0, 0));
    // The small blue name lies across the top of the big red name's box.
    Label1 = makeLabel(Frame1, "Label1", QStringLiteral("Quillfen"), 120, 240, 4335, 375,
                       Qt::AlignHCenter);
    Label1->setFont(platformFont(Face::MsSansSerif, 13.5));
    setTextColour(Label1, QColor(0, 0, 255));
    Label3 = makeLabel(Frame1, "Label3", QStringLiteral("the verbatim exchange tool"), 120, 1200,
                       4335, 255, Qt::AlignHCenter);
    setTextColour(Label3, QColor(0, 0, 255));
    Label4 = makeLabel(Frame1, "Label4", QStringLiteral("Version:"), 1400, 1560, 615, 255);
    lblVersion = makeLabel(Frame1, "lblVersion", QString(), 2040, 1560, 975, 255);
    lblVersion->setFrameStyle(QFrame::Box | QFrame::Plain);
    Label5 = makeLabel(Frame1, "Label5", QStringLiteral("\u00a9 2026 The Quillfen VEXT authors"),
                       120, 2040, 4335, 255, Qt::AlignHCenter);
    Label7 = makeLabel(Frame1, "Label7",
                       QStringLiteral("By using this program you agree to the conditions on the "
                                      "'Functions' tab."),
                       0, 2280, 4575, 255, Qt::AlignHCenter);
    Label7->setFont(platformFont(Face::SmallFonts, 6.75));
    Label8 = makeLabel(Frame1, "Label8", QStringLiteral("www.quillfen.example"), 120, 2640, 4335,
                       375, Qt::AlignHCenter);

    Timer1 = new QTimer(this);
    Timer1->setObjectName(QStringLiteral("Timer1"));
    Timer1->setInterval(1000);
    connect(Timer1, &QTimer::timeout, this, &SplashScreen::Timer1_Timer);
    Form_Load();
    Timer1->start();
}

void SplashScreen::Form_Load()
{
    centreWindow(this, 275);
    lblVersion->setText(versionText());
}

void SplashScreen::Timer1_Timer()
{
    if (m_done)
        return;
    ++iSeconds;
    if (iSeconds == 3) {
        m_done = true;
        Timer1->stop();
        m_showMainWindow();
        close();
        return;
    }
    const QString seconds = lrstr(3 - iSeconds);
    setWindowTitle(seconds + QStringLiteral(" seconds until load"));
    CountDown->setText(seconds);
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
