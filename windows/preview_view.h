#pragma once

#include "preview_document.h"

#include <QAbstractScrollArea>
#include <optional>

class QLabel;

namespace qvext {

// The Preview window's text field: read-only, both scroll bars always on, no wrapping. It
// draws only the lines in view, straight from the preview's bytes, so a file of a hundred
// megabytes opens at once and costs little more than its text. The vertical scroll bar counts
// lines and the horizontal one character cells, so neither runs out of range on huge files.
//
// Keys: the arrows, Page Up and Page Down scroll; Home and End go to the left edge and to the
// end of the widest line in view; Ctrl+Home and Ctrl+End to the start and the end of the
// text; F3 and Shift+F3 to the next and the previous change: from the change last gone to,
// as from a cursor, or from the view's top (F3) or bottom (Shift+F3) edge before the first
// one and after Ctrl+Home or Ctrl+End. Which change that is shows on a
// strip along the bottom edge, inside the field (so the field still fills the window
// exactly), that appears with the first F3 or Shift+F3 and takes its height from the text.
class PreviewView final : public QAbstractScrollArea {
    Q_OBJECT

public:
    explicit PreviewView(QWidget *parent = nullptr);

    void setDocument(PreviewDocument document);
    const PreviewDocument &document() const { return m_document; }

    std::size_t firstShownLine() const;
    std::size_t firstShownColumn() const;
    // Lines and columns that fit whole in view.
    std::size_t shownLineCount() const;
    std::size_t shownColumnCount() const;
    // Where a cell is drawn in the viewport.
    QRect cellRect(std::size_t line, std::size_t column) const;
    // A line as it reads: decoded, its tabs kept.
    QString lineText(std::size_t line) const;

    // The change last gone to; none before the first F3 or Shift+F3.
    std::optional<std::size_t> currentChange() const { return m_current; }
    // "change 3 of 12"; empty before the first F3 or Shift+F3.
    QString changeStatus() const;
    void nextChange();
    void previousChange();

    static QColor changeBackground() { return QColor(255, 236, 150); }

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void scrollContentsBy(int dx, int dy) override;
    void changeEvent(QEvent *event) override;

private:
    void goToChange(std::size_t index);
    void updateMetrics();
    void updateScrollBars();
    void placeChangeStrip();
    // The column just past a line's last character.
    std::size_t lineWidth(std::size_t lineBegin) const;
    void showColumn(std::size_t column);
    // Where the cells a column's distance from the first shown one begin.
    qreal cellX(qint64 columnsIn) const;
    void paintLine(QPainter &painter, std::size_t lineBegin, int top) const;

    PreviewDocument m_document;
    std::optional<std::size_t> m_current;
    QLabel *m_changeStrip;
    // Fractional, as the font's advance is: whole pixels would drift from the glyphs.
    qreal m_cellWidth = 1;
    int m_lineHeight = 1;
    int m_ascent = 0;
};

} // namespace qvext
