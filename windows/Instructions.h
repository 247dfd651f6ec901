#pragma once

#include <QList>
#include <QPoint>
#include <QRect>
#include <QWidget>
#include <functional>
#include <optional>

class QLabel;

namespace qvext {

// The guided-instructions window: a small light-yellow tool window that stays above all
// other windows while it is open and shows one step of the guided walk.
class Instructions final : public QWidget {
    Q_OBJECT

public:
    // mainFrame: the main window's outer edges, for placing this window beside them.
    // notifyClosed: told when the user or the program closes this window.
    Instructions(const QRect &mainFrame, std::function<void()> notifyClosed);

    void setText(const QString &text);

    // Above every window as it is, it must not hide what the user has to read: it moves
    // aside when a message box or a dialog opens over it, or when its text points at a
    // control it covers (pointedAt gives those, in screen coordinates), and goes back where
    // it was once they are gone, unless the user has moved it meanwhile.
    void setPointedAt(std::function<QList<QRect>()> pointedAt);
    // Looks again, once the events at hand have been handled.
    void keepClearSoon();

protected:
    void closeEvent(QCloseEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void onLoad(const QRect &mainFrame);
    void onUnload();
    void keepClear();

    QLabel *m_textLabel;
    std::function<void()> m_notifyClosed;
    std::function<QList<QRect>()> m_pointedAt;
    bool m_lookPending = false;
    std::optional<QPoint> m_home; // where it was before it moved aside
    QPoint m_placedAt;            // where it moved to
};

} // namespace qvext
