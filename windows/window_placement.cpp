/*
 * Finds a position for a window that avoids a set of rectangles while staying inside an area.
 * clearPlace keeps the current spot when it covers none of them. Otherwise it gathers candidate
 * spots beside each rectangle and beside their bounding union, and clamps each into the area. It
 * then drops those that still overlap and picks the one nearest the current top-left. When every
 * candidate overlaps, it falls back to the area corner that covers the least total area.
 */
#include "window_placement.h"

#include <algorithm>
#include <limits>
#include <optional>

namespace qvext {
namespace {

// Room left between the window and what it keeps clear of.
constexpr int kGap = 8;

bool coversAny(const QRect &place, const QList<QRect> &keepClear)
{
    return std::any_of(keepClear.begin(), keepClear.end(),
                       [&place](const QRect &r) { return place.intersects(r); });
}

qint64 coveredArea(const QRect &place, const QList<QRect> &keepClear)
{
    qint64 covered = 0;
    for (const QRect &r : keepClear) {
        const QRect both = place.intersected(r);
        // An empty intersection has zero width and height, so a rectangle that does not overlap
        // adds nothing.
        covered += qint64(both.width()) * both.height();
    }
    return covered;
}

// Clamps the top-left so the window fits in area. When the window is wider than area, the max pins
// it to area's left edge: with area left 0, right 99 and width 150, the upper bound becomes 0, so
// x is 0.
QPoint inside(QPoint at, const QSize &size, const QRect &area)
{
    at.setX(
        std::clamp(at.x(), area.left(), std::max(area.left(), area.right() + 1 - size.width())));
    at.setY(
        std::clamp(at.y(), area.top(), std::max(area.top(), area.bottom() + 1 - size.height())));
    return at;
}

// Beside r on each side, level with the window where it is and with r's own edge.
void addBeside(QList<QPoint> &places, const QRect &r, const QRect &frame)
{
    const int w = frame.width();
    const int h = frame.height();
    for (const int y : {frame.top(), r.top(), r.bottom() + 1 - h}) {
        places << QPoint(r.right() + 1 + kGap, y) << QPoint(r.left() - kGap - w, y);
    }
    for (const int x : {frame.left(), r.left(), r.right() + 1 - w}) {
        places << QPoint(x, r.bottom() + 1 + kGap) << QPoint(x, r.top() - kGap - h);
    }
}

} // namespace

QPoint clearPlace(const QRect &frame, const QList<QRect> &keepClear, const QRect &area)
{
    if (!coversAny(frame, keepClear))
        return frame.topLeft();
    QList<QPoint> places;
    QRect all;
    for (const QRect &r : keepClear) {
        addBeside(places, r, frame);
        all |= r;
    }
    addBeside(places, all, frame);
    const QPoint from = frame.topLeft();
    std::optional<QPoint> best;
    qint64 bestDistance = std::numeric_limits<qint64>::max();
    for (const QPoint &place : places) {
        const QPoint at = inside(place, frame.size(), area);
        if (coversAny(QRect(at, frame.size()), keepClear))
            continue;
        const QPoint d = at - from;
        // Squared distance is enough to compare candidates, and computing it in 64 bits keeps
        // large offsets from overflowing int.
        const qint64 distance = qint64(d.x()) * d.x() + qint64(d.y()) * d.y();
        if (distance < bestDistance) {
            bestDistance = distance;
            best = at;
        }
    }
    if (best)
        return *best;
    QPoint least = area.topLeft();
    qint64 leastCovered = std::numeric_limits<qint64>::max();
    for (const QPoint &corner :
         {area.topLeft(), area.topRight(), area.bottomLeft(), area.bottomRight()}) {
        const QPoint at = inside(corner, frame.size(), area);
        const qint64 covered = coveredArea(QRect(at, frame.size()), keepClear);
        if (covered < leastCovered) {
            leastCovered = covered;
            least = at;
        }
    }
    return least;
}

} // namespace qvext
