#include "preview_view.h"

#include "controls.h"
#include "fonts.h"
#include "messages.h"

#include <QKeyEvent>
#include <QLabel>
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
    return n > std::size_t(INT_MAX) ? INT_MAX : static_cast<int>(n);
}

void appendCode(QString &text, char32_t code)
{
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
{
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setFocusPolicy(Qt::StrongFocus);
    m_changeStrip->setObjectName(QStringLiteral("PreviewChange"));
    m_changeStrip->setFont(windowFont());
    m_changeStrip->setIndent(kMargin);
    setBackground(m_changeStrip, QColor(192, 192, 192));
    setTextColour(m_changeStrip, Qt::black);
    m_changeStrip->hide();
    updateMetrics();
}

void PreviewView::setDocument(PreviewDocument document)
{
    m_document = std::move(document);
    m_current.reset();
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
    return static_cast<std::size_t>(
        std::max(1.0, std::floor((viewport()->width() - kMargin) / m_cellWidth)));
}

qreal PreviewView::cellX(qint64 columnsIn) const
{
    return kMargin + static_cast<qreal>(columnsIn) * m_cellWidth;
}

QRect PreviewView::cellRect(std::size_t line, std::size_t column) const
{
    const auto in = static_cast<qint64>(column) - static_cast<qint64>(firstShownColumn());
    const auto down = static_cast<qint64>(line) - static_cast<qint64>(firstShownLine());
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
    if (m_changeStrip->isHidden())
        return QString();
    const std::size_t count = m_document.changes().size();
    return Messages::previewChange(m_current ? *m_current + 1 : 0, count);
}

void PreviewView::nextChange()
{
    const std::size_t count = m_document.changes().size();
    if (count == 0) {
        goToChange(0);
        return;
    }
    // From the change last gone to; before the first, from the top of the view.
    const std::size_t from =
        m_current ? *m_current + 1
                  : m_document.firstChangeFrom(m_document.lineBegin(firstShownLine()));
    goToChange(std::min(from, count - 1));
}

void PreviewView::previousChange()
{
    std::size_t to = 0;
    if (m_current) {
        to = *m_current > 0 ? *m_current - 1 : 0;
    } else {
        // Before the first, the last change that begins above the view's bottom edge.
        const std::size_t below = firstShownLine() + shownLineCount();
        const std::size_t end =
            below < m_document.lineCount() ? m_document.lineBegin(below) : m_document.text().size();
        const std::vector<std::size_t> &changes = m_document.changes();
        const auto before = static_cast<std::size_t>(
            std::lower_bound(changes.begin(), changes.end(), end) - changes.begin());
        to = before > 0 ? before - 1 : 0;
    }
    goToChange(to);
}

void PreviewView::goToChange(std::size_t index)
{
    if (m_changeStrip->isHidden()) {
        setViewportMargins(0, 0, 0, QFontMetrics(m_changeStrip->font()).height() + 4);
        m_changeStrip->show();
        placeChangeStrip();
        updateScrollBars();
    }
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

void PreviewView::keyPressEvent(QKeyEvent *event)
{
    const bool control = event->modifiers() & Qt::ControlModifier;
    QScrollBar *down = verticalScrollBar();
    QScrollBar *across = horizontalScrollBar();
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
            toLineEnd(lineWidth(m_document.lineBegin(m_document.lineCount() - 1)));
        } else {
            std::size_t widest = 0;
            std::size_t begin = m_document.lineBegin(firstShownLine());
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
    std::size_t begin = m_document.lineBegin(firstShownLine());
    for (int top = kMargin; top <= area.bottom() && begin != std::string::npos;
         top += m_lineHeight) {
        if (top + m_lineHeight > area.top())
            paintLine(painter, begin, top);
        begin = m_document.nextLineBegin(begin);
    }
}

void PreviewView::paintLine(QPainter &painter, std::size_t lineBegin, int top) const
{
    const std::string_view text = m_document.text();
    const std::vector<std::size_t> &changes = m_document.changes();
    const std::size_t length = m_document.changeLength();
    const std::size_t firstColumn = firstShownColumn();
    const std::size_t endColumn = firstColumn + shownColumnCount() + 1;
    const auto in = [&](std::size_t column) {
        return static_cast<qint64>(column) - static_cast<qint64>(firstColumn);
    };
    // Backgrounds on whole pixels, so neighbouring cells meet without a seam.
    const auto edge = [&](std::size_t column) { return qRound(cellX(in(column))); };
    const std::size_t current = m_current ? changes[*m_current] : std::string::npos;

    CellWalk walk(text, lineBegin);
    while (!walk.atLineEnd() && walk.column() + walk.width() <= firstColumn)
        walk.next();
    std::size_t change = m_document.firstChangeFrom(walk.offset());
    // Backgrounds first, so no glyph is painted over; the text goes on top in runs of
    // plain ASCII, other characters one by one, each in its own cell.
    std::vector<std::pair<qreal, QString>> pieces;
    QString run;
    qreal runX = 0;
    std::size_t frameFirst = std::string::npos;
    std::size_t frameEnd = 0;
    int bar = -1; // an empty current change is shown as a thin bar
    for (;; walk.next()) {
        const std::size_t at = walk.offset();
        const std::size_t column = walk.column();
        if (at == current && length == 0)
            bar = edge(column);
        if (walk.atLineEnd() || column >= endColumn)
            break;
        const std::size_t width = walk.width();
        while (change < changes.size() && changes[change] + length <= at)
            ++change;
        if (length > 0 && change < changes.size() && changes[change] <= at) {
            painter.fillRect(edge(column), top, edge(column + width) - edge(column), m_lineHeight,
                             changeBackground());
            if (changes[change] == current) {
                frameFirst = std::min(frameFirst, column);
                frameEnd = column + width;
            }
        }
        const auto c = static_cast<unsigned char>(text[at]);
        if (c >= 0x20 && c < 0x7f) {
            if (run.isEmpty())
                runX = cellX(in(column));
            run += QLatin1Char(static_cast<char>(c));
            continue;
        }
        if (!run.isEmpty())
            pieces.emplace_back(runX, std::exchange(run, QString()));
        if (c >= 0x80) {
            QString one;
            appendCode(one, characterCode(text, at));
            pieces.emplace_back(cellX(in(column)), one);
        }
    }
    if (!run.isEmpty())
        pieces.emplace_back(runX, run);

    if (frameFirst != std::string::npos) {
        painter.setPen(kCurrentFrame);
        painter.drawRect(edge(frameFirst), top, edge(frameEnd) - edge(frameFirst) - 1,
                         m_lineHeight - 1);
    }
    if (bar >= 0)
        painter.fillRect(bar, top, 2, m_lineHeight, kCurrentFrame);
    painter.setPen(palette().color(QPalette::Text));
    for (const auto &[left, piece] : pieces)
        painter.drawText(QPointF(left, top + m_ascent), piece);
}

void PreviewView::resizeEvent(QResizeEvent *event)
{
    QAbstractScrollArea::resizeEvent(event);
    updateScrollBars();
    placeChangeStrip();
}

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
    m_cellWidth = std::max(1.0, QFontMetricsF(font()).horizontalAdvance(QLatin1Char('M')));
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
    m_changeStrip->setGeometry(area.left(), area.bottom() + 1, area.width(),
                               QFontMetrics(m_changeStrip->font()).height() + 4);
}

} // namespace qvext
