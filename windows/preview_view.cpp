/*
 * Draws a PreviewDocument as a fixed-pitch grid inside a scroll area and paints only the lines in
 * view. The vertical scroll bar counts lines and the horizontal one counts cells, so the first
 * shown line and column are simply their values. Every grid position becomes pixels through cellX,
 * using the width of 'M' in the widget's font. The selection runs between m_anchor and m_caret,
 * both byte offsets, which the mouse and the Shift keys set; plain movement keys only scroll. F3
 * and Shift+F3 step through the changes, and the strip under the text says which change is
 * current.
 */
#include "preview_view.h"

#include "controls.h"
#include "fonts.h"
#include "messages.h"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <algorithm>
#include <climits>
#include <cmath>
#include <utility>
#include <vector>

namespace qvext {
namespace {

constexpr int kMargin = 4; // kept clear around the text, as in a text field
const QColor kCurrentFrame(150, 90, 0);

int clampedInt(std::size_t n)
{
    // Scroll bars take int, so counts past INT_MAX are held at INT_MAX.
    return n > std::size_t(INT_MAX) ? INT_MAX : static_cast<int>(n);
}

void appendCode(QString &text, char32_t code)
{
    // A code point above U+FFFF needs a UTF-16 surrogate pair, because a QChar holds only one
    // unit.
    if (QChar::requiresSurrogates(code)) {
        text += QChar(QChar::highSurrogate(code));
        text += QChar(QChar::lowSurrogate(code));
    } else {
        text += QChar(static_cast<char16_t>(code));
    }
}

} // namespace

PreviewView::PreviewView(QWidget *parent)
    : QAbstractScrollArea(parent)
    , m_changeStrip(new QLabel(this))
    , m_keysHint(new QLabel(tr("F3: next change   Shift+F3: previous"), m_changeStrip))
{
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setFocusPolicy(Qt::StrongFocus);
    m_changeStrip->setObjectName(QStringLiteral("PreviewChange"));
    m_changeStrip->setFont(windowFont());
    m_changeStrip->setIndent(kMargin);
    setBackground(m_changeStrip, QColor(192, 192, 192));
    setTextColour(m_changeStrip, Qt::black);
    m_keysHint->setObjectName(QStringLiteral("PreviewKeys"));
    m_keysHint->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    m_keysHint->setIndent(kMargin);
    m_changeStrip->hide();
    viewport()->setCursor(Qt::IBeamCursor);
    // The cell width and the line height are needed before any scroll range is set or any point is
    // mapped to an offset.
    updateMetrics();
}

void PreviewView::setDocument(PreviewDocument document)
{
    m_document = std::move(document);
    // A new document drops the current change and the selection, because their offsets belonged to
    // the old text.
    m_current.reset();
    m_anchor = m_caret = 0;
    m_caretPlaced = false;
    if (m_changeStrip->isHidden()) { // from the start, so F3 can be found
        // The strip's height, its font's height plus 4, is taken off the viewport's bottom, so the
        // strip sits below the text rather than over it.
        setViewportMargins(0, 0, 0, QFontMetrics(m_changeStrip->font()).height() + 4);
        m_changeStrip->show();
        placeChangeStrip();
    }
    m_changeStrip->setText(changeStatus());
    // The ranges are set from the new line count and widest line before scrolling back to the top.
    updateScrollBars();
    verticalScrollBar()->setValue(0);
    horizontalScrollBar()->setValue(0);
    viewport()->update();
}

std::size_t PreviewView::firstShownLine() const
{
    return static_cast<std::size_t>(verticalScrollBar()->value());
}

std::size_t PreviewView::firstShownColumn() const
{
    return static_cast<std::size_t>(horizontalScrollBar()->value());
}

std::size_t PreviewView::shownLineCount() const
{
    return static_cast<std::size_t>(std::max(1, (viewport()->height() - kMargin) / m_lineHeight));
}

std::size_t PreviewView::shownColumnCount() const
{
    // Only whole cells count, and never fewer than one, so page steps always move.
    return static_cast<std::size_t>(
        std::max(1.0, std::floor((viewport()->width() - kMargin) / m_cellWidth)));
}

qreal PreviewView::cellX(qint64 columnsIn) const
{
    return kMargin + static_cast<qreal>(columnsIn) * m_cellWidth;
}

QRect PreviewView::cellRect(std::size_t line, std::size_t column) const
{
    // These are signed, because a cell left of or above the view gives a negative distance and a
    // rectangle outside the viewport.
    const auto in = static_cast<qint64>(column) - static_cast<qint64>(firstShownColumn());
    const auto down = static_cast<qint64>(line) - static_cast<qint64>(firstShownLine());
    // Both edges are rounded and the width is their difference, so neighbouring cells share an
    // edge exactly.
    const int left = qRound(cellX(in));
    return QRect(left, kMargin + static_cast<int>(down) * m_lineHeight,
                 qRound(cellX(in + 1)) - left, m_lineHeight);
}

QString PreviewView::lineText(std::size_t line) const
{
    const std::string_view bytes = m_document.lineBytes(line);
    QString text;
    for (std::size_t at = 0; at < bytes.size(); at += characterBytes(bytes, at))
        appendCode(text, characterCode(bytes, at));
    return text;
}

QString PreviewView::changeStatus() const
{
    // This stays empty until a first document has been set, which is what shows the strip.
    if (m_changeStrip->isHidden())
        return QString();
    const std::size_t count = m_document.changes().size();
    // Shown counting from 1, and 0 when no change is current.
    return Messages::previewChange(m_current ? *m_current + 1 : 0, count);
}

void PreviewView::nextChange()
{
    const std::size_t count = m_document.changes().size();
    // With no changes, goToChange(0) only refreshes the strip.
    if (count == 0) {
        goToChange(0);
        return;
    }
    // From the change last gone to; before the first, from the top of the view.
    const std::size_t from =
        m_current ? *m_current + 1
                  : m_document.firstChangeFrom(m_document.lineBegin(firstShownLine()));
    // The result is held at the last change, so F3 on the last change stays there. When
    // firstChangeFrom finds nothing below the top of the view, it gives count, and that is held to
    // the last change too.
    goToChange(std::min(from, count - 1));
}

void PreviewView::previousChange()
{
    std::size_t to = 0;
    if (m_current) {
        // Shift+F3 on the first change stays on it.
        to = *m_current > 0 ? *m_current - 1 : 0;
    } else {
        // Before the first, the last change that begins above the view's bottom edge.
        const std::size_t below = firstShownLine() + shownLineCount();
        const std::size_t end =
            below < m_document.lineCount() ? m_document.lineBegin(below) : m_document.text().size();
        const std::vector<std::size_t> &changes = m_document.changes();
        // lower_bound gives the first change that starts at or after end, so the change before it
        // is the last one starting above the bottom edge. When there is none, change 0 is used.
        const auto before = static_cast<std::size_t>(
            std::lower_bound(changes.begin(), changes.end(), end) - changes.begin());
        to = before > 0 ? before - 1 : 0;
    }
    goToChange(to);
}

void PreviewView::goToChange(std::size_t index)
{
    if (index < m_document.changes().size()) {
        m_current = index;
        const std::size_t start = m_document.changes()[index];
        const std::size_t line = m_document.lineOf(start);
        const std::size_t first = firstShownLine();
        const std::size_t shown = shownLineCount();
        if (line < first || line >= first + shown)
            verticalScrollBar()->setValue(clampedInt(line > shown / 2 ? line - shown / 2 : 0));
        showColumn(m_document.columnOf(start));
    }
    m_changeStrip->setText(changeStatus());
    viewport()->update();
}

void PreviewView::showColumn(std::size_t column)
{
    const std::size_t first = firstShownColumn();
    const std::size_t shown = shownColumnCount();
    // The same rule applies across: column 200 with 80 columns shown scrolls to column 160.
    if (column < first || column >= first + shown)
        horizontalScrollBar()->setValue(clampedInt(column > shown / 2 ? column - shown / 2 : 0));
}

std::size_t PreviewView::lineWidth(std::size_t lineBegin) const
{
    CellWalk walk(m_document.text(), lineBegin);
    while (!walk.atLineEnd())
        walk.next();
    return walk.column();
}

QString PreviewView::selectedText() const
{
    const std::string_view text = m_document.text();
    QString selected;
    const std::size_t end = std::min(selectionEnd(), text.size());
    for (std::size_t at = selectionStart(); at < end;) {
        const char c = text[at];
        // Each break, CR LF included, is copied as a single LF.
        if (c == '\r' || c == '\n') {
            selected += QLatin1Char('\n');
            at += (c == '\r' && at + 1 < text.size() && text[at + 1] == '\n') ? 2 : 1;
            continue;
        }
        appendCode(selected, characterCode(text, at));
        at += characterBytes(text, at);
    }
    return selected;
}

void PreviewView::selectAll()
{
    m_anchor = 0;
    m_caret = m_document.text().size();
    m_caretPlaced = true;
    viewport()->update();
}

void PreviewView::copy() const
{
    if (selectionStart() != selectionEnd())
        QGuiApplication::clipboard()->setText(selectedText());
}

std::size_t PreviewView::lineEnd(std::size_t lineBegin) const
{
    CellWalk walk(m_document.text(), lineBegin);
    while (!walk.atLineEnd())
        walk.next();
    return walk.offset();
}

std::size_t PreviewView::offsetAtColumn(std::size_t lineBegin, std::size_t column) const
{
    CellWalk walk(m_document.text(), lineBegin);
    while (!walk.atLineEnd() && walk.column() < column)
        walk.next();
    return walk.offset();
}

std::size_t PreviewView::previousCharacter(std::size_t offset) const
{
    const std::size_t begin = m_document.lineBegin(m_document.lineOf(offset));
    // begin - 1 is the last byte of the previous line's break, and lineOf counts that byte as part
    // of the line it ends.
    if (offset == begin) // to the end of the line before, before its break
        return begin == 0 ? 0 : lineEnd(m_document.lineBegin(m_document.lineOf(begin - 1)));
    CellWalk walk(m_document.text(), begin);
    std::size_t before = begin;
    // The walk stops on the last character that starts before offset, so a multibyte character is
    // stepped over whole.
    while (!walk.atLineEnd() && walk.offset() < offset) {
        before = walk.offset();
        walk.next();
    }
    return before;
}

std::size_t PreviewView::nextCharacter(std::size_t offset) const
{
    const std::string_view text = m_document.text();
    if (offset >= text.size())
        return text.size();
    // On a break, the step goes over the whole break, CR LF counted as one. From the last line's
    // break it goes to the text's size.
    if (CellWalk::isBreak(text[offset])) {
        const std::size_t next = m_document.nextLineBegin(offset);
        return next == std::string::npos ? text.size() : next;
    }
    return offset + characterBytes(text, offset);
}

void PreviewView::setCaret(std::size_t offset, bool keepAnchor)
{
    // Offsets past the text are held at its end.
    m_caret = std::min(offset, m_document.text().size());
    if (!keepAnchor)
        m_anchor = m_caret;
    // This records that a click or a key has placed the caret; extendSelection depends on it.
    m_caretPlaced = true;
    viewport()->update();
}

void PreviewView::showCaret()
{
    const std::size_t line = m_document.lineOf(m_caret);
    const std::size_t first = firstShownLine();
    const std::size_t shown = shownLineCount();
    // The view scrolls just enough: a caret above the view goes to the top row, and a caret below
    // it goes to the bottom row.
    if (line < first)
        verticalScrollBar()->setValue(clampedInt(line));
    else if (line >= first + shown)
        verticalScrollBar()->setValue(clampedInt(line + 1 - shown));
    const std::size_t column = m_document.columnOf(m_caret);
    const std::size_t left = firstShownColumn();
    const std::size_t across = shownColumnCount();
    if (column < left)
        horizontalScrollBar()->setValue(clampedInt(column));
    else if (column >= left + across)
        horizontalScrollBar()->setValue(clampedInt(column + 1 - across));
}

bool PreviewView::extendSelection(const QKeyEvent *event)
{
    if (!(event->modifiers() & Qt::ShiftModifier))
        return false;
    const bool control = event->modifiers() & Qt::ControlModifier;
    // Without a click first, from the start of the top line in view.
    if (!m_caretPlaced)
        m_anchor = m_caret = m_document.lineBegin(firstShownLine());
    const std::size_t line = m_document.lineOf(m_caret);
    const std::size_t column = m_document.columnOf(m_caret);
    const std::size_t lastLine = m_document.lineCount() - 1;
    // Up, Down and the page keys keep the caret's column. offsetAtColumn stops at the first
    // character at or past that column, or at the line's end when the line is shorter.
    const auto onLine = [&](std::size_t to) {
        return offsetAtColumn(m_document.lineBegin(to), column);
    };
    std::size_t to = m_caret;
    switch (event->key()) {
    case Qt::Key_Left:
        to = previousCharacter(m_caret);
        break;
    case Qt::Key_Right:
        to = nextCharacter(m_caret);
        break;
    case Qt::Key_Up:
        // Up from the first line goes to the start of the text, and Down from the last line goes
        // to its end.
        to = line == 0 ? 0 : onLine(line - 1);
        break;
    case Qt::Key_Down:
        to = line == lastLine ? m_document.text().size() : onLine(line + 1);
        break;
    case Qt::Key_PageUp:
        to = onLine(line > shownLineCount() ? line - shownLineCount() : 0);
        break;
    case Qt::Key_PageDown:
        to = onLine(std::min(lastLine, line + shownLineCount()));
        break;
    case Qt::Key_Home:
        to = control ? 0 : m_document.lineBegin(line);
        break;
    case Qt::Key_End:
        to = control ? m_document.text().size() : lineEnd(m_document.lineBegin(line));
        break;
    default:
        return false;
    }
    setCaret(to, true);
    showCaret();
    return true;
}

void PreviewView::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton) {
        QAbstractScrollArea::mousePressEvent(event);
        return;
    }
    // A Shift-click extends the selection from the anchor, while a plain click moves both ends.
    setCaret(offsetAt(event->position().toPoint()), event->modifiers().testFlag(Qt::ShiftModifier));
}

void PreviewView::mouseMoveEvent(QMouseEvent *event)
{
    if (!(event->buttons() & Qt::LeftButton))
        return;
    // Dragged past an edge, the text comes along.
    const QPoint at = event->position().toPoint();
    const QRect area = viewport()->rect();
    if (at.y() < area.top())
        verticalScrollBar()->triggerAction(QAbstractSlider::SliderSingleStepSub);
    else if (at.y() > area.bottom())
        verticalScrollBar()->triggerAction(QAbstractSlider::SliderSingleStepAdd);
    if (at.x() < area.left())
        horizontalScrollBar()->triggerAction(QAbstractSlider::SliderSingleStepSub);
    else if (at.x() > area.right())
        horizontalScrollBar()->triggerAction(QAbstractSlider::SliderSingleStepAdd);
    setCaret(offsetAt(at), true);
}

void PreviewView::mouseReleaseEvent(QMouseEvent *event)
{
    // Where the desktop has one, a selection made with the mouse is pasted with the middle
    // button.
    QClipboard *clipboard = QGuiApplication::clipboard();
    if (event->button() == Qt::LeftButton && clipboard->supportsSelection() &&
        selectionStart() != selectionEnd())
        clipboard->setText(selectedText(), QClipboard::Selection);
}

void PreviewView::contextMenuEvent(QContextMenuEvent *event)
{
    QMenu menu(this);
    QAction *copying = menu.addAction(tr("&Copy"), this, &PreviewView::copy);
    copying->setShortcut(QKeySequence::Copy);
    copying->setEnabled(selectionStart() != selectionEnd());
    menu.addAction(tr("Select &All"), this, &PreviewView::selectAll)
        ->setShortcut(QKeySequence::SelectAll);
    menu.exec(event->globalPos());
}

std::size_t PreviewView::offsetAt(QPoint point) const
{
    // Points above the text map to the first line in view, and points below the last line map to
    // the last line.
    const int down = std::max(0, point.y() - kMargin) / m_lineHeight;
    const std::size_t line =
        std::min(firstShownLine() + static_cast<std::size_t>(down), m_document.lineCount() - 1);
    // The nearer edge of the character under the point.
    const double across = std::max(0.0, (point.x() - kMargin) / m_cellWidth);
    const double column = static_cast<double>(firstShownColumn()) + across;
    CellWalk walk(m_document.text(), m_document.lineBegin(line));
    // A point left of a character's middle lands before that character. With cells 8 pixels wide,
    // x = kMargin + 11 is 1.375 cells in. That is past the first cell's middle (0.5) but not past
    // the second's (1.5), so the caret goes before the second character.
    while (!walk.atLineEnd() &&
           static_cast<double>(walk.column()) + static_cast<double>(walk.width()) / 2 <= column)
        walk.next();
    return walk.offset();
}

void PreviewView::keyPressEvent(QKeyEvent *event)
{
    // Ctrl+Insert copies as well.
    if (event->matches(QKeySequence::Copy) ||
        (event->key() == Qt::Key_Insert && event->modifiers() == Qt::ControlModifier)) {
        copy();
        return;
    }
    if (event->matches(QKeySequence::SelectAll)) {
        selectAll();
        return;
    }
    // Shift with a movement key changes the selection. Without Shift, the same keys only scroll
    // and leave the caret where it is.
    if (extendSelection(event))
        return;
    const bool control = event->modifiers() & Qt::ControlModifier;
    QScrollBar *down = verticalScrollBar();
    QScrollBar *across = horizontalScrollBar();
    // The view scrolls so that a line of the given width ends in view with one spare cell: width
    // 100 with 80 columns shown scrolls to column 21.
    const auto toLineEnd = [&](std::size_t width) {
        const std::size_t shown = shownColumnCount();
        across->setValue(clampedInt(width + 1 > shown ? width + 1 - shown : 0));
    };
    switch (event->key()) {
    case Qt::Key_F3:
        if (event->modifiers() & Qt::ShiftModifier)
            previousChange();
        else
            nextChange();
        return;
    case Qt::Key_Up:
        down->triggerAction(QAbstractSlider::SliderSingleStepSub);
        return;
    case Qt::Key_Down:
        down->triggerAction(QAbstractSlider::SliderSingleStepAdd);
        return;
    case Qt::Key_PageUp:
        down->triggerAction(QAbstractSlider::SliderPageStepSub);
        return;
    case Qt::Key_PageDown:
        down->triggerAction(QAbstractSlider::SliderPageStepAdd);
        return;
    case Qt::Key_Left:
        across->triggerAction(QAbstractSlider::SliderSingleStepSub);
        return;
    case Qt::Key_Right:
        across->triggerAction(QAbstractSlider::SliderSingleStepAdd);
        return;
    case Qt::Key_Home:
        if (control) {
            down->setValue(0);
            m_current.reset(); // F3 goes on from the start now
            m_changeStrip->setText(changeStatus());
        }
        across->setValue(0);
        return;
    case Qt::Key_End:
        if (control) {
            down->setValue(down->maximum());
            m_current.reset(); // and Shift+F3 from the end
            m_changeStrip->setText(changeStatus());
            viewport()->update();
            // Ctrl+End also brings the end of the last line into view.
            toLineEnd(lineWidth(m_document.lineBegin(m_document.lineCount() - 1)));
        } else {
            std::size_t widest = 0;
            std::size_t begin = m_document.lineBegin(firstShownLine());
            // A plain End measures each line in view and scrolls to the end of the widest one.
            for (std::size_t row = 0; row < shownLineCount() && begin != std::string::npos; ++row) {
                widest = std::max(widest, lineWidth(begin));
                begin = m_document.nextLineBegin(begin);
            }
            toLineEnd(widest);
        }
        return;
    default:
        break;
    }
    QAbstractScrollArea::keyPressEvent(event);
}

void PreviewView::paintEvent(QPaintEvent *event)
{
    QPainter painter(viewport());
    painter.setFont(font());
    const QRect area = event->rect();
    // Each next line's start comes from nextLineBegin, which gives npos after the last line and so
    // stops the loop.
    std::size_t begin = m_document.lineBegin(firstShownLine());
    for (int top = kMargin; top <= area.bottom() && begin != std::string::npos;
         top += m_lineHeight) {
        // Lines wholly above the repaint area are not painted, but they are still stepped over.
        if (top + m_lineHeight > area.top())
            paintLine(painter, begin, top);
        begin = m_document.nextLineBegin(begin);
    }
}

void PreviewView::paintLine(QPainter &painter, std::size_t lineBegin, int top) const
{
    const std::string_view text = m_document.text();
    const std::vector<std::size_t> &changes = m_document.changes();
    const auto lengthOf = [this](std::size_t k) { return m_document.changeLength(k); };
    const std::size_t firstColumn = firstShownColumn();
    // One extra column is included so that a cell cut by the right edge is still painted.
    const std::size_t endColumn = firstColumn + shownColumnCount() + 1;
    const auto in = [&](std::size_t column) {
        return static_cast<qint64>(column) - static_cast<qint64>(firstColumn);
    };
    // Backgrounds on whole pixels, so neighbouring cells meet without a seam.
    const auto edge = [&](std::size_t column) { return qRound(cellX(in(column))); };
    const auto fill = [&](std::size_t column, std::size_t width, const QColor &colour) {
        painter.fillRect(edge(column), top, edge(column + width) - edge(column), m_lineHeight,
                         colour);
    };
    // The current change is recognised by its start offset; npos means there is none.
    const std::size_t current = m_current ? changes[*m_current] : std::string::npos;
    const std::size_t selectedFrom = selectionStart();
    const std::size_t selectedTo = selectionEnd();
    const QColor selection = palette().color(QPalette::Highlight);

    CellWalk walk(text, lineBegin);
    // Characters wholly left of the view are skipped, but a tab that straddles the left edge is
    // kept.
    while (!walk.atLineEnd() && walk.column() + walk.width() <= firstColumn)
        walk.next();
    std::size_t change = m_document.firstChangeFrom(walk.offset());
    std::size_t emptyAt = change; // the empty changes go by on their own
    // Backgrounds first, so no glyph is painted over; the text goes on top in runs of
    // plain ASCII, other characters one by one, each in its own cell, selected text in its
    // own colour.
    struct Piece {
        qreal left;
        QString text;
        bool selected;
    };
    std::vector<Piece> pieces;
    QString run;
    qreal runX = 0;
    bool runSelected = false;
    const auto endRun = [&] {
        if (!run.isEmpty())
            pieces.push_back({runX, std::exchange(run, QString()), runSelected});
    };
    std::size_t frameFirst = std::string::npos;
    std::size_t frameEnd = 0;
    std::vector<int> removals; // where an empty replacement took a text away
    int bar = -1;              // the current one of them
    for (;; walk.next()) {
        const std::size_t at = walk.offset();
        const std::size_t column = walk.column();
        // Empty changes sit between characters. Those that start at this offset are drawn as a bar
        // at the cell's left edge, 3 pixels in the frame colour for the current change and 2
        // pixels otherwise.
        while (emptyAt < changes.size() && changes[emptyAt] < at)
            ++emptyAt;
        for (std::size_t k = emptyAt; k < changes.size() && changes[k] == at; ++k) {
            if (lengthOf(k) != 0)
                continue;
            if (at == current)
                bar = edge(column);
            else
                removals.push_back(edge(column));
        }
        const bool selected = at >= selectedFrom && at < selectedTo;
        // The walk ends at the line's end or once it passes the last visible column.
        if (walk.atLineEnd() || column >= endColumn) {
            // A selected line break shows as one selected cell past the line's end.
            if (selected && walk.atLineEnd() && column < endColumn)
                fill(column, 1, selection);
            break;
        }
        const std::size_t width = walk.width();
        {
            // Changes that end at or before this character are passed over; a change that starts
            // at or before it covers it.
            while (change < changes.size() && changes[change] + lengthOf(change) <= at)
                ++change;
            if (change < changes.size() && changes[change] <= at && lengthOf(change) > 0) {
                fill(column, width, changeBackground());
                // The frame runs from the first to the last cell of the current change on this
                // line. frameFirst starts at npos, so min takes the first cell.
                if (changes[change] == current) {
                    frameFirst = std::min(frameFirst, column);
                    frameEnd = column + width;
                }
            }
        }
        if (selected)
            fill(column, width, selection);
        const auto c = static_cast<unsigned char>(text[at]);
        // Printable ASCII is drawn in runs, which are broken where the selection starts or ends.
        // Tabs, other control bytes and DEL draw no glyph but end the run.
        if (c >= 0x20 && c < 0x7f) {
            if (!run.isEmpty() && runSelected != selected)
                endRun();
            if (run.isEmpty()) {
                runX = cellX(in(column));
                runSelected = selected;
            }
            run += QLatin1Char(static_cast<char>(c));
            continue;
        }
        endRun();
        // Each non-ASCII character is its own piece at its cell's x, so a glyph of a different
        // width cannot push the characters after it off the grid.
        if (c >= 0x80) {
            QString one;
            appendCode(one, characterCode(text, at));
            pieces.push_back({cellX(in(column)), one, selected});
        }
    }
    endRun();

    if (frameFirst != std::string::npos) {
        painter.setPen(kCurrentFrame);
        // A rectangle drawn with a pen reaches one pixel past its size, hence the -1 on both
        // sides.
        painter.drawRect(edge(frameFirst), top, edge(frameEnd) - edge(frameFirst) - 1,
                         m_lineHeight - 1);
    }
    for (const int removal : removals)
        painter.fillRect(removal, top, 2, m_lineHeight, removalMark());
    if (bar >= 0)
        painter.fillRect(bar - 1, top, 3, m_lineHeight, kCurrentFrame);
    const QColor plain = palette().color(QPalette::Text);
    const QColor highlighted = palette().color(QPalette::HighlightedText);
    for (const Piece &piece : pieces) {
        painter.setPen(piece.selected ? highlighted : plain);
        painter.drawText(QPointF(piece.left, top + m_ascent), piece.text);
    }
}

void PreviewView::resizeEvent(QResizeEvent *event)
{
    QAbstractScrollArea::resizeEvent(event);
    updateScrollBars();
    placeChangeStrip();
}

// The whole viewport is repainted from the scroll bars' values rather than scrolled.
void PreviewView::scrollContentsBy(int, int)
{
    viewport()->update();
}

void PreviewView::changeEvent(QEvent *event)
{
    QAbstractScrollArea::changeEvent(event);
    if (event->type() == QEvent::FontChange)
        updateMetrics();
}

void PreviewView::updateMetrics()
{
    const QFontMetrics metrics(font());
    // The cell is the fractional advance of 'M' and at least 1, because pixels are divided by it.
    m_cellWidth = std::max(1.0, QFontMetricsF(font()).horizontalAdvance(QLatin1Char('M')));
    // This is never 0, because offsetAt and shownLineCount divide by it.
    m_lineHeight = std::max(1, metrics.lineSpacing());
    m_ascent = metrics.ascent();
    updateScrollBars();
    viewport()->update();
}

void PreviewView::updateScrollBars()
{
    const std::size_t lines = m_document.lineCount();
    const std::size_t shownLines = shownLineCount();
    QScrollBar *down = verticalScrollBar();
    // The last line may reach the bottom row: 100 lines with 20 shown gives a range of 0 to 80.
    down->setRange(0, clampedInt(lines > shownLines ? lines - shownLines : 0));
    down->setPageStep(clampedInt(shownLines));
    down->setSingleStep(1);
    // One cell past the widest line, as a text field leaves room for its cursor there.
    const std::size_t width = m_document.widestLine() + 1;
    const std::size_t shownColumns = shownColumnCount();
    QScrollBar *across = horizontalScrollBar();
    across->setRange(0, clampedInt(width > shownColumns ? width - shownColumns : 0));
    across->setPageStep(clampedInt(shownColumns));
    across->setSingleStep(1);
}

void PreviewView::placeChangeStrip()
{
    if (m_changeStrip->isHidden())
        return;
    const QRect area = viewport()->geometry();
    // The strip is placed just below the viewport, in the bottom margin set when the first
    // document came.
    m_changeStrip->setGeometry(area.left(), area.bottom() + 1, area.width(),
                               QFontMetrics(m_changeStrip->font()).height() + 4);
    m_keysHint->setGeometry(m_changeStrip->rect());
}

} // namespace qvext
