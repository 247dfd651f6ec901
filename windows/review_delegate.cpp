/*
 * Paints the review list's rows. A file row goes through the style, with its folders elided when
 * the path and count overflow. A change row is drawn as the style's empty item, then a
 * right-aligned line number, then the text before and after the change in two equal halves around
 * an arrow. paintLine draws each half piece by piece: context in the row's ink, removed text
 * struck out and inserted text underlined on their own backgrounds, and a deletion as a narrow
 * bar. Both kinds of row get a check box frame drawn over the style's.
 */
#include "review_delegate.h"

#include "review_model.h"

#include <QApplication>
#include <QPainter>
#include <algorithm>

namespace qvext {
namespace {

// A deleted piece takes two bar widths, 4 pixels, and its 2-pixel bar starts 1 pixel in, leaving a
// 1-pixel gap on each side.
constexpr int kBarWidth = 2;
const QString kArrow = QStringLiteral(" \u2192 ");

// Fusion draws a check box's frame in a shade of the list's colours, which all but vanishes
// on a dark list, and an unchecked box with it: a frame in the text's colour shows the box in
// every scheme.
void frameCheckBox(QPainter *painter, const QStyleOptionViewItem &item, const QStyle *style,
                   const QWidget *widget)
{
    // Rows without a check box get no frame.
    if (!(item.features & QStyleOptionViewItem::HasCheckIndicator))
        return;
    const QRect box = style->subElementRect(QStyle::SE_ItemViewItemCheckIndicator, &item, widget);
    const bool selected = item.state & QStyle::State_Selected;
    QColor ink = item.palette.color(selected ? QPalette::HighlightedText : QPalette::Text);
    ink.setAlphaF(0.7F);
    painter->save();
    painter->setPen(ink);
    painter->setBrush(Qt::NoBrush);
    // A 1-pixel pen draws one pixel past a rectangle's right and bottom edges, so the box is
    // shrunk by one to keep the frame inside it.
    painter->drawRect(box.adjusted(0, 0, -1, -1));
    painter->restore();
}

} // namespace

void ReviewDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option,
                           const QModelIndex &index) const
{
    // File rows show a path and a count, not a change.
    if (index.data(ReviewModel::IsFileRole).toBool()) {
        paintFile(painter, option, index);
        return;
    }
    QStyleOptionViewItem item = option;
    initStyleOption(&item, index);
    item.text.clear(); // the line is drawn below, in pieces
    const QWidget *widget = option.widget;
    QStyle *style = widget ? widget->style() : QApplication::style();
    // The style paints the background, selection and check box; the text is left empty.
    style->drawControl(QStyle::CE_ItemViewItem, &item, painter, widget);
    // Drawn after the style so the frame lies on top of its box.
    frameCheckBox(painter, item, style, widget);
    const QRect area = style->subElementRect(QStyle::SE_ItemViewItemText, &item, widget);

    const QFontMetrics metrics(item.font);
    const bool selected = item.state & QStyle::State_Selected;
    const QColor ink = item.palette.color(selected ? QPalette::HighlightedText : QPalette::Text);
    painter->save();
    painter->setFont(item.font);
    painter->setPen(ink);
    // Wide enough for the file's last line number, its largest: the numbers of a file align,
    // and none loses a digit.
    const QModelIndex last = index.siblingAtRow(index.model()->rowCount(index.parent()) - 1);
    // fill keeps the length but makes every digit a zero: a last line of 1234567 gives seven
    // zeros, wider than the six-zero minimum; 12345 gives five, so the minimum holds.
    const QString widest =
        QString::number(last.data(ReviewModel::LineRole).toLongLong()).fill(QLatin1Char('0'));
    const int numberWidth = std::max(metrics.horizontalAdvance(QStringLiteral("000000")),
                                     metrics.horizontalAdvance(widest));
    const QRect numberArea(area.left(), area.top(), numberWidth, area.height());
    painter->drawText(numberArea, Qt::AlignRight | Qt::AlignVCenter,
                      QString::number(index.data(ReviewModel::LineRole).toLongLong()));
    const int left = numberArea.right() + 1 + metrics.horizontalAdvance(QStringLiteral("  "));
    const int arrowWidth = metrics.horizontalAdvance(kArrow);
    // The room past the number is split around the arrow: 500 pixels with a 30-pixel arrow gives
    // 235 before and 235 after. Too narrow a row gives 0, and paintLine then draws nothing.
    const int half = std::max(0, (area.right() + 1 - left - arrowWidth) / 2);
    const ShownChange change = index.data(ReviewModel::ChangeRole).value<ShownChange>();
    paintLine(painter, item, change.before, QRect(left, area.top(), half, area.height()));
    painter->setPen(ink);
    painter->drawText(QRect(left + half, area.top(), arrowWidth, area.height()), Qt::AlignCenter,
                      kArrow);
    const int afterLeft = left + half + arrowWidth;
    paintLine(painter, item, change.after,
              QRect(afterLeft, area.top(), area.right() + 1 - afterLeft, area.height()));
    painter->restore();
}

void ReviewDelegate::paintFile(QPainter *painter, const QStyleOptionViewItem &option,
                               const QModelIndex &index) const
{
    QStyleOptionViewItem item = option;
    initStyleOption(&item, index);
    const QWidget *widget = option.widget;
    QStyle *style = widget ? widget->style() : QApplication::style();
    const QFontMetrics metrics(item.font);
    // This margin is taken from both sides of the text rectangle.
    const int margin = style->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, widget) + 1;
    const int room =
        style->subElementRect(QStyle::SE_ItemViewItemText, &item, widget).width() - 2 * margin;
    const QString path = index.data(ReviewModel::PathRole).toString();
    // Too long, the folders give way: the file's name and its count stay.
    if (metrics.horizontalAdvance(item.text) > room && item.text.startsWith(path)) {
        // With no slash this is 0: nothing counts as folders and the whole text is kept.
        const qsizetype name = path.lastIndexOf(QLatin1Char('/')) + 1;
        const QString kept = item.text.mid(name);
        // The folders get what the name and count leave, and no room when those alone overflow.
        const int left = std::max(0, room - metrics.horizontalAdvance(kept));
        item.text = metrics.elidedText(path.left(name), Qt::ElideMiddle, left) + kept;
    }
    style->drawControl(QStyle::CE_ItemViewItem, &item, painter, widget);
    frameCheckBox(painter, item, style, widget);
}

void ReviewDelegate::paintLine(QPainter *painter, const QStyleOptionViewItem &option,
                               const ShownLine &line, const QRect &area) const
{
    if (area.width() <= 0)
        return;
    painter->save();
    painter->setClipRect(area);
    const QFontMetrics metrics(option.font);
    // Centres the font's height: an area 24 high with a font 16 high and an ascent of 12 puts the
    // baseline 16 below the top.
    const int baseline = area.top() + (area.height() - metrics.height()) / 2 + metrics.ascent();
    const bool selected = option.state & QStyle::State_Selected;
    const QColor ink = option.palette.color(selected ? QPalette::HighlightedText : QPalette::Text);
    int total = 0;
    // The line's full width, a deleted piece counting as two bar widths.
    for (const ShownPiece &piece : line)
        total += piece.kind == ShownPiece::Deleted ? 2 * kBarWidth
                                                   : metrics.horizontalAdvance(piece.text);
    int x = area.left();
    for (std::size_t i = 0; i < line.size(); ++i) {
        const ShownPiece &piece = line[i];
        QString text = piece.text;
        // A long start gives way, so the change begins within the first third.
        if (i == 0 && line.size() > 1 && total > area.width())
            text = metrics.elidedText(text, Qt::ElideLeft, std::max(area.width() / 3, 1));
        const int width = metrics.horizontalAdvance(text);
        // A fresh copy each time, so strike-out and underline stay on their own piece.
        QFont font = option.font;
        switch (piece.kind) {
        case ShownPiece::Context:
            painter->setPen(ink);
            break;
        case ShownPiece::Removed:
            // The fill stops 1 pixel short of the top and bottom so the marks of adjacent rows
            // don't touch.
            painter->fillRect(x, area.top() + 1, width, area.height() - 2, removedBackground());
            font.setStrikeOut(true);
            painter->setPen(Qt::black);
            break;
        case ShownPiece::Inserted:
            painter->fillRect(x, area.top() + 1, width, area.height() - 2, insertedBackground());
            font.setUnderline(true);
            painter->setPen(Qt::black);
            break;
        case ShownPiece::Deleted:
            // A deletion draws no text, so continue skips the drawing and advancing below.
            painter->fillRect(x + kBarWidth / 2, area.top() + 1, kBarWidth, area.height() - 2,
                              deletionMark());
            x += 2 * kBarWidth;
            continue;
        }
        painter->setFont(font);
        painter->drawText(QPoint(x, baseline), text);
        x += width;
    }
    painter->restore();
}

} // namespace qvext
