#include "twips.h"

#include <QApplication>
#include <QEvent>
#include <QFontMetrics>
#include <QScreen>
#include <QWidget>
#include <algorithm>
#include <cmath>

namespace qvext {
namespace {

constexpr double kTwipsPerInch = 1440.0;

QScreen *screen()
{
    return QGuiApplication::primaryScreen();
}

double dpiX()
{
    return screen() ? screen()->logicalDotsPerInchX() : 96.0;
}

double dpiY()
{
    return screen() ? screen()->logicalDotsPerInchY() : 96.0;
}

bool frameKnown(const QWidget *window)
{
    return window->frameGeometry() != window->geometry();
}

void placeCentred(QWidget *window, double liftTwips)
{
    QScreen *where = window->screen() ? window->screen() : screen();
    if (!where)
        return;
    const QRect area = where->geometry();
    const QSize outer = window->frameGeometry().size();
    const double left = area.width() / 2.0 - outer.width() / 2.0;
    const double top =
        area.height() / 2.0 - outer.height() / 2.0 - liftTwips * dpiY() / kTwipsPerInch;
    QPoint at(area.x() + static_cast<int>(std::lround(left)),
              area.y() + static_cast<int>(std::lround(top)));
    // A tall window keeps its title bar on the screen, clear of panels: its top first.
    const QRect room = where->availableGeometry();
    at.setX(std::max(std::min(at.x(), room.right() + 1 - outer.width()), room.left()));
    at.setY(std::max(std::min(at.y(), room.bottom() + 1 - outer.height()), room.top()));
    window->move(at); // a window's position is its frame's
}

// A narrow window whose title bar would cut its caption short gets as wide as the caption
// needs, its controls where they are. Only a window manager that draws a title bar tells
// how high it is, so this waits for the frame.
void fitCaption(QWidget *window)
{
    const QRect inside = window->geometry();
    const QRect outer = window->frameGeometry();
    const int titleBar = (inside.top() - outer.top()) - (inside.left() - outer.left());
    if (titleBar <= 0 || window->windowTitle().isEmpty())
        return;
    const int needed =
        captionWidth(window->windowTitle(), QApplication::font("QMdiSubWindowTitleBar"), titleBar);
    if (needed > window->width()) {
        window->setMinimumWidth(needed);
        window->setMaximumWidth(needed);
    }
}

// A window's frame is known only once the window manager has framed it, after the window is
// shown; until then the window was centred by its inside. This centres it again by its frame
// the first time the frame is seen, then goes.
class CentreOnceFramed final : public QObject {
public:
    CentreOnceFramed(QWidget *window, double liftTwips)
        : QObject(window)
        , m_lift(liftTwips)
    {
        window->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        auto *window = static_cast<QWidget *>(watched);
        switch (event->type()) {
        case QEvent::Show:
        case QEvent::Move:
        case QEvent::Resize:
        case QEvent::Paint:
        case QEvent::WindowActivate:
            if (frameKnown(window)) {
                fitCaption(window);
                placeCentred(window, m_lift);
                deleteLater();
                window->removeEventFilter(this);
            }
            break;
        default:
            break;
        }
        return false;
    }

private:
    double m_lift;
};

} // namespace

int captionWidth(const QString &caption, QFont titleFont, int titleBarHeight)
{
    // Title bars often write in bold, in a font of their own; beside the caption they hold
    // the window's icon and up to three buttons (some window managers add their own to a
    // fixed window), each about as wide as the bar is high, and room around them all.
    titleFont.setBold(true);
    return QFontMetrics(titleFont).horizontalAdvance(caption) + 7 * titleBarHeight;
}

int twipsToPixelsX(double twips)
{
    return static_cast<int>(std::lround(twips * dpiX() / kTwipsPerInch));
}

int twipsToPixelsY(double twips)
{
    return static_cast<int>(std::lround(twips * dpiY() / kTwipsPerInch));
}

QSize twipsSize(double width, double height)
{
    return {twipsToPixelsX(width), twipsToPixelsY(height)};
}

QRect twipsRect(double left, double top, double width, double height)
{
    // Both edges are rounded, so neighbouring controls meet as they do in twips.
    const int x = twipsToPixelsX(left);
    const int y = twipsToPixelsY(top);
    return {x, y, twipsToPixelsX(left + width) - x, twipsToPixelsY(top + height) - y};
}

void placeTwips(QWidget *control, double left, double top, double width, double height)
{
    control->setGeometry(twipsRect(left, top, width, height));
}

void centreWindow(QWidget *window, double liftTwips)
{
    placeCentred(window, liftTwips);
    if (!frameKnown(window) && !(window->windowFlags() & Qt::FramelessWindowHint))
        new CentreOnceFramed(window, liftTwips);
}

} // namespace qvext
