/*
 * Shows a ReviewModel as a tree of files with their occurrences, and keeps the user's place in it
 * across the model's resets. Files are remembered as unfolded by their entry in the list, not by
 * row, because filtering moves rows. Before a reset, onAboutToReset stores the current row and how
 * far down the view it stood. onReset then unfolds the remembered files again, restores the
 * current row and scrolls back to that position. Keys and double clicks come down to three
 * actions: toggling a check, folding or unfolding, and the previewAsked signal.
 */
#include "review_list.h"

#include "review_delegate.h"
#include "review_model.h"

#include <QKeyEvent>
#include <QScrollBar>
#include <algorithm>
#include <utility>

namespace qvext {

ReviewList::ReviewList(ReviewModel *model, QWidget *parent)
    : QTreeView(parent)
    , m_model(model)
{
    setModel(model);
    setItemDelegate(new ReviewDelegate(this));
    setHeaderHidden(true);
    setUniformRowHeights(true); // a million rows stay cheap to lay out
    setSelectionMode(QAbstractItemView::SingleSelection);
    setExpandsOnDoubleClick(false);
    setTextElideMode(Qt::ElideMiddle); // a long path keeps its file name in view
    // Keyed by entry rather than by index, so the record survives the filter resetting the model.
    // A row that is not the model's own gives no place and is ignored.
    connect(this, &QTreeView::expanded, this, [this](const QModelIndex &index) {
        if (const auto at = m_model->place(index))
            m_unfolded.insert(at->entry);
    });
    connect(this, &QTreeView::collapsed, this, [this](const QModelIndex &index) {
        if (const auto at = m_model->place(index))
            m_unfolded.erase(at->entry);
    });
    // A double click on a check box is the check box's; elsewhere it opens or folds.
    connect(this, &QAbstractItemView::doubleClicked, this, [this](const QModelIndex &index) {
        // An occurrence row has a valid parent and asks for a preview; a file row folds or
        // unfolds. Double-click expansion is switched off above, so a file row toggles only once.
        if (index.parent().isValid())
            Q_EMIT previewAsked(index);
        else
            setExpanded(index, !isExpanded(index));
    });
    // Only rowsInserted is followed. ReviewModel::add inserts the rows after their entries, and so
    // the totals, are already counted.
    connect(model, &QAbstractItemModel::rowsInserted, this, &ReviewList::onFilesArrived);
    connect(model, &QAbstractItemModel::modelAboutToBeReset, this, &ReviewList::onAboutToReset);
    connect(model, &QAbstractItemModel::modelReset, this, &ReviewList::onReset);
}

void ReviewList::onFilesArrived(const QModelIndex &parent, int first, int last)
{
    if (parent.isValid())
        return;
    for (int row = first; row <= last; ++row) {
        const QModelIndex file = m_model->index(row, 0);
        // The totals already include every arriving file, so the test gives the same answer for
        // the whole batch. Files with no occurrence rows, such as unreadable ones, are not
        // expanded.
        if (m_model->totals().occurrences <= kUnfoldUpTo && m_model->hasChildren(file))
            expand(file);
    }
    // A first batch gives the list a current row, so Space and Enter have something to act on.
    if (!currentIndex().isValid() && first == 0)
        setCurrentIndex(m_model->index(0, 0));
}

void ReviewList::onReset()
{
    // Iterates over a copy, because each expand runs the expanded handler, which writes to
    // m_unfolded.
    const std::set<std::size_t> unfolded = m_unfolded;
    for (const std::size_t entry : unfolded) {
        if (const QModelIndex file = m_model->fileIndex(entry); file.isValid())
            expand(file);
    }
    m_unfolded = unfolded; // those the filter hides unfold again when shown
    // m_kept is taken and cleared here, so a later reset without a stored row cannot reuse it.
    const std::optional<Kept> kept = std::exchange(m_kept, std::nullopt);
    QModelIndex current = kept ? m_model->fileIndex(kept->entry) : QModelIndex();
    // The stored occurrence may no longer exist after a review again; the index is then invalid
    // and the first row becomes current.
    if (current.isValid() && kept->occurrence)
        current = m_model->index(static_cast<int>(*kept->occurrence), 0, current);
    if (!current.isValid()) {
        if (m_model->rowCount() > 0)
            setCurrentIndex(m_model->index(0, 0));
        return;
    }
    setCurrentIndex(current);
    // Back where it stood in the view, the rows around it moving instead.
    doItemsLayout();
    scrollTo(current, QAbstractItemView::PositionAtTop);
    // Scroll bar units are pixels, or rows in per-item mode. With uniform row heights, the current
    // row's height is the row step.
    const int step = verticalScrollMode() == QAbstractItemView::ScrollPerPixel
                         ? 1
                         : std::max(1, visualRect(current).height());
    // scrollTo put the row at the top, so the value moves back by the stored offset. For example,
    // a top of 90 with 20-pixel rows in per-item mode moves back 4 rows, and the row stands 80
    // pixels down.
    verticalScrollBar()->setValue(verticalScrollBar()->value() - kept->top / step);
}

void ReviewList::onAboutToReset()
{
    m_kept.reset();
    const QModelIndex current = currentIndex();
    if (const auto at = m_model->place(current))
        m_kept = Kept{at->entry, at->occurrence, visualRect(current).top()};
}

void ReviewList::toggleCheck(const QModelIndex &index)
{
    if (!(m_model->flags(index) & Qt::ItemIsUserCheckable))
        return;
    // A partially checked file reads as not Checked, so Space checks every occurrence in it.
    const bool checked = index.data(Qt::CheckStateRole).toInt() == Qt::Checked;
    m_model->setData(index, checked ? Qt::Unchecked : Qt::Checked, Qt::CheckStateRole);
}

void ReviewList::keyPressEvent(QKeyEvent *event)
{
    const QModelIndex current = currentIndex();
    // The keypad flag is ignored, so the keypad's Enter and arrow keys count as plain keys.
    const bool plain = (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
    const bool onFile = current.isValid() && !current.parent().isValid();
    if (plain && current.isValid()) {
        switch (event->key()) {
        case Qt::Key_Space:
            toggleCheck(current);
            return;
        case Qt::Key_Return:
        case Qt::Key_Enter:
            Q_EMIT previewAsked(current);
            return;
        case Qt::Key_Left:
            if (!onFile) {
                collapse(current.parent());
                setCurrentIndex(current.parent());
            } else {
                collapse(current);
            }
            return;
        // On a folded file, Right only unfolds. On an unfolded file with occurrences, it moves to
        // the first one. On an occurrence, it is consumed and does nothing.
        case Qt::Key_Right:
            if (onFile && !isExpanded(current))
                expand(current);
            else if (onFile && m_model->hasChildren(current))
                setCurrentIndex(m_model->index(0, 0, current));
            return;
        default:
            break;
        }
    }
    QTreeView::keyPressEvent(event);
}

} // namespace qvext
