#pragma once

#include <QWidget>
#include <functional>

class QLabel;
class QTimer;

namespace qvext {

// The start-up window: the program's name and version and a three-second countdown, after
// which it shows the main window and closes for good.
class SplashScreen final : public QWidget {
    Q_OBJECT

public:
    explicit SplashScreen(std::function<void()> showMainWindow);

    // One tick of the countdown; the timer calls it every second.
    void onTick();

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    void onLoad();

    std::function<void()> m_showMainWindow;
    int m_secondsPassed = 0;
    bool m_done = false;

    QLabel *m_countdownLabel;
    QLabel *m_versionLabel;
    QTimer *m_timer;
};

} // namespace qvext
