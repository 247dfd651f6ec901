#pragma once

#include <QWidget>
#include <functional>

class QFrame;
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
    void Timer1_Timer();

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    void Form_Load();

    std::function<void()> m_showMainWindow;
    int iSeconds = 0;
    bool m_done = false;

    QFrame *Frame1;
    QLabel *CountDown;
    QLabel *Label1;
    QLabel *Label2;
    QLabel *Label3;
    QLabel *Label4;
    QLabel *lblVersion;
    QLabel *Label5;
    QLabel *Label7;
    QLabel *Label8;
    QTimer *Timer1;
};

} // namespace qvext
