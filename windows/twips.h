#pragma once

#include <QFont>
#include <QRect>
#include <QString>

class QWidget;

namespace qvext {

// Window measures are given in twips (1/1440 inch) and become pixels through the screen's
// logical resolution.
int twipsToPixelsX(double twips);
int twipsToPixelsY(double twips);
QRect twipsRect(double left, double top, double width, double height);
QSize twipsSize(double width, double height);

// Places a control at a position and size in twips within its parent.
void placeTwips(QWidget *control, double left, double top, double width, double height);

// How wide a window must be for its title bar, of that height, to show its caption whole.
int captionWidth(const QString &caption, QFont titleFont, int titleBarHeight);

// Centres a top-level window on its screen, its top edge lifted by liftTwips from the true
// centre: left = screen width / 2 - window width / 2, then top = screen height / 2 - window
// height / 2 - lift, with the window's outer size. A window not yet framed by the window
// manager is centred again by its frame once it has one; if its title bar would cut its
// caption short, it is made as wide as the caption needs first.
void centreWindow(QWidget *window, double liftTwips = 175.0);

} // namespace qvext
