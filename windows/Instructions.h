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
    // onUnload: told when the user or the program closes this window.
    Instructions(const QRect &mainFrame, std::function<void()> onUnload);

    void setText(const QString &text);

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    void Form_Load(const QRect &mainFrame);
    void Form_Unload();

    QLabel *Label1;
    std::function<void()> m_onUnload;
};

} // namespace qvext
