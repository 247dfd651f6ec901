#pragma once

#include <QList>
#include <QPoint>
#include <QRect>

namespace qvext {

// Where a window of frame's size goes so that it covers none of keepClear, staying inside
// area: where it is when it covers none already, else the nearest place beside one of them
// (or beside all of them together) that covers none; when there is none, the corner of area
// where it covers the least.
QPoint clearPlace(const QRect &frame, const QList<QRect> &keepClear, const QRect &area);

} // namespace qvext
