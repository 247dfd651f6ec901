#pragma once

#include <QRect>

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

// Centres a top-level window on its screen, its top edge lifted by liftTwips from the true
// centre: left = screen width / 2 - window width / 2, then top = screen height / 2 - window
// height / 2 - lift, with the window's outer size. A window not yet framed by the window
// manager is centred again by its frame once it has one.
void centreWindow(QWidget *window, double liftTwips = 175.0);

} // namespace qvext
