#pragma once

#include "review_text.h"

#include <QStyledItemDelegate>

namespace qvext {

// Draws an occurrence's row of the Review window: its check box, its line number, the line
// as it reads now with the occurrence struck out, an arrow, and the line as it will read with
// the replacement underlined, or a bar where nothing takes the occurrence's place. The marks
// have their own light backgrounds and black text, so they read the same in a dark scheme.
// Where the line is longer than its half of the row, its start gives way so the change
// stays in view.
class ReviewDelegate final : public QStyledItemDelegate {
    Q_OBJECT

public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter *painter, const QStyleOptionViewItem &option,
               const QModelIndex &index) const override;

    static QColor removedBackground() { return QColor(255, 205, 205); }
    static QColor insertedBackground() { return QColor(190, 240, 190); }
    static QColor deletionMark() { return QColor(170, 0, 0); }

private:
    // A file's row: a long path gives way in its folders, never in its name or count.
    void paintFile(QPainter *painter, const QStyleOptionViewItem &option,
                   const QModelIndex &index) const;
    // Draws the line within area; returns nothing.
    void paintLine(QPainter *painter, const QStyleOptionViewItem &option, const ShownLine &line,
                   const QRect &area) const;
};

} // namespace qvext
