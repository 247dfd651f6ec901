#pragma once

#include <QTabBar>
#include <QWidget>

namespace qvext {

// A tab control whose pages share its own coordinates: a control placed on a page at
// (x, y) sits at (x, y) of the tab control, below the row of tabs, so every control of the
// main window is placed in the one coordinate system of its client area. Only the shown
// page's controls are visible. Ctrl+Tab and Ctrl+PageDown show the next tab, Ctrl+Shift+Tab
// and Ctrl+PageUp the one before, from the last round to the first and back; the row shows
// the focus whenever it has it.
class TabControl final : public QWidget {
    Q_OBJECT

public:
    TabControl(const QStringList &captions, int rowHeight, QWidget *parent = nullptr);

    QWidget *page(int index) const;
    int currentTab() const { return m_bar->currentIndex(); } // the shown tab
    void setCurrentTab(int index) { m_bar->setCurrentIndex(index); }
    QTabBar *tabRow() const { return m_bar; }

Q_SIGNALS:
    // The shown tab changed; carries the tab shown before.
    void tabSelected(int previousTab);

protected:
    void resizeEvent(QResizeEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    void show(int index);
    void stepTab(int step);

    QTabBar *m_bar;
    QList<QWidget *> m_pages;
    int m_rowHeight;
    int m_shown = -1;
};

} // namespace qvext
