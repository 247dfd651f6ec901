#include "twips.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>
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

} // namespace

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
    QScreen *where = window->screen() ? window->screen() : screen();
    if (!where)
        return;
    const QRect area = where->geometry();
    const QSize outer = window->frameGeometry().size();
    const double left = area.width() / 2.0 - outer.width() / 2.0;
    const double top =
        area.height() / 2.0 - outer.height() / 2.0 - liftTwips * dpiY() / kTwipsPerInch;
    window->move(area.x() + static_cast<int>(std::lround(left)),
                 area.y() + static_cast<int>(std::lround(top)));
}

} // namespace qvext
