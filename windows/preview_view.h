#pragma once

#include "preview_document.h"

#include <QAbstractScrollArea>
#include <algorithm>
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
// exactly), that takes its height from the text and names the two keys on its right.
//
// The text can be selected, though not changed: with the mouse (Shift+click extends), with
// Shift and the keys that move (arrows, Home, End, Page Up, Page Down, with Ctrl to the
// text's ends) from the last click or the top of the view, and whole with Ctrl+A. Ctrl+C
// (or Ctrl+Insert, or the context menu) copies it, each line break as LF. A change that
// removed its text (an empty replacement) is marked by a bar where the text was.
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
    // "change 3 of 12", or before the first F3 or Shift+F3 "12 change(s)".
    QString changeStatus() const;
    void nextChange();
    void previousChange();
    // Goes to the change of that number, from 0, as F3 would.
    void showChange(std::size_t index) { goToChange(index); }

    static QColor changeBackground() { return QColor(255, 236, 150); }
    // The bar that marks where a removed text was.
    static QColor removalMark() { return QColor(200, 60, 0); }

    // The selection, as offsets into the text: from the anchor to the caret.
    std::size_t selectionStart() const { return std::min(m_anchor, m_caret); }
    std::size_t selectionEnd() const { return std::max(m_anchor, m_caret); }
    // The selected text as it reads, each line break as LF.
    QString selectedText() const;
    void selectAll();
    // Puts the selected text on the clipboard.
    void copy() const;

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;
    void scrollContentsBy(int dx, int dy) override;
    void changeEvent(QEvent *event) override;

private:
    // Moves the caret for a key with Shift; false when the key moves nothing.
    bool extendSelection(const QKeyEvent *event);
    void setCaret(std::size_t offset, bool keepAnchor);
    void showCaret();
    // The text's offset nearest a point of the viewport.
    std::size_t offsetAt(QPoint point) const;
    // The offset on a line that lies at or after a column.
    std::size_t offsetAtColumn(std::size_t lineBegin, std::size_t column) const;
    // Where a line's break begins (the text's end on the last line).
    std::size_t lineEnd(std::size_t lineBegin) const;
    std::size_t previousCharacter(std::size_t offset) const;
    std::size_t nextCharacter(std::size_t offset) const;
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
    QLabel *m_keysHint;
    std::size_t m_anchor = 0;
    std::size_t m_caret = 0;
    bool m_caretPlaced = false; // by a click or a key, else Shift+key starts at the view's top
    // Fractional, as the font's advance is: whole pixels would drift from the glyphs.
    qreal m_cellWidth = 1;
    int m_lineHeight = 1;
    int m_ascent = 0;
};

} // namespace qvext
