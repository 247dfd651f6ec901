#pragma once

#include <QWidget>
#include <functional>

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

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    void onLoad(const QRect &mainFrame);
    void onUnload();

    QLabel *m_textLabel;
    std::function<void()> m_notifyClosed;
};

} // namespace qvext
