#include "tab_control.h"

#include <QApplication>
#include <QKeySequence>
#include <QPainter>
#include <QShortcut>
#include <QStyleOptionTab>
#include <QStyleOptionTabWidgetFrame>

namespace qvext {
namespace {

// Tabs of equal width that fill the row, so the three tabs line up with the full-width
// controls below them whatever their captions' lengths.
class EvenTabBar final : public QTabBar {
public:
    using QTabBar::QTabBar;
    int rowHeight = 0;

protected:
    QSize tabSizeHint(int index) const override
    {
        const int tabs = count();
        const int base = width() / qMax(1, tabs);
        const int extra = index == tabs - 1 ? width() - base * tabs : 0;
        return {base + extra, rowHeight};
    }
    QSize minimumTabSizeHint(int index) const override { return tabSizeHint(index); }

    void initStyleOption(QStyleOptionTab *option, int tabIndex) const override
    {
        QTabBar::initStyleOption(option, tabIndex);
        // The style marks the focused tab only once the focus has moved by keyboard; the row
        // has the focus when the window opens, and a keyboard user must see that at once.
        if (hasFocus() && tabIndex == currentIndex())
            option->state |= QStyle::State_HasFocus | QStyle::State_KeyboardFocusChange;
    }
};

} // namespace

TabControl::TabControl(const QStringList &captions, int rowHeight, QWidget *parent)
    : QWidget(parent)
    , m_rowHeight(rowHeight)
{
    auto *bar = new EvenTabBar(this);
    bar->rowHeight = rowHeight;
    bar->setExpanding(false);
    bar->setDrawBase(false);
    bar->setUsesScrollButtons(false);
    bar->setElideMode(Qt::ElideNone);
    bar->setFocusPolicy(Qt::TabFocus);
    m_bar = bar;
    for (const QString &caption : captions) {
        m_bar->addTab(caption);
        auto *page = new QWidget(this);
        page->hide();
        m_pages.append(page);
    }
    m_bar->raise();
    show(m_bar->currentIndex());
    connect(m_bar, &QTabBar::currentChanged, this, [this](int index) {
        const int previous = m_shown;
        show(index);
        Q_EMIT tabSelected(previous);
    });
    const auto addShortcut = [this](const QKeySequence &keys, int step) {
        new QShortcut(keys, this, this, [this, step] { stepTab(step); });
    };
    // Ctrl+Shift+Tab also stands for the Backtab key some keyboards send for it.
    addShortcut(QKeySequence(Qt::CTRL | Qt::Key_Tab), 1);
    addShortcut(QKeySequence(Qt::CTRL | Qt::Key_PageDown), 1);
    addShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Tab), -1);
    addShortcut(QKeySequence(Qt::CTRL | Qt::Key_PageUp), -1);
}

void TabControl::stepTab(int step)
{
    const int tabs = m_bar->count();
    if (tabs == 0)
        return;
    const QWidget *page = m_pages.value(m_shown);
    const bool focusOnPage = page && page->isAncestorOf(QApplication::focusWidget());
    m_bar->setCurrentIndex(((m_bar->currentIndex() + step) % tabs + tabs) % tabs);
    // The control that had the focus is hidden now; the row shows where the user is.
    if (focusOnPage)
        m_bar->setFocus(Qt::ShortcutFocusReason);
}

QWidget *TabControl::page(int index) const
{
    return m_pages.value(index);
}

void TabControl::show(int index)
{
    for (int i = 0; i < m_pages.size(); ++i)
        m_pages[i]->setVisible(i == index);
    m_shown = index;
}

void TabControl::resizeEvent(QResizeEvent *)
{
    m_bar->setGeometry(0, 0, width(), m_rowHeight);
    for (QWidget *page : m_pages)
        page->setGeometry(rect());
}

void TabControl::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    QStyleOptionTabWidgetFrame frame;
    frame.initFrom(this);
    frame.rect = rect().adjusted(0, m_rowHeight - 1, 0, 0);
    frame.shape = QTabBar::RoundedNorth;
    frame.tabBarSize = m_bar->size();
    style()->drawPrimitive(QStyle::PE_FrameTabWidget, &frame, &painter, this);
}

} // namespace qvext
