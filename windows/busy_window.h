#pragma once

#include <QDialog>
#include <QTimer>
#include <cstdint>

class QLabel;
class QProgressBar;
class QPushButton;

namespace qvext {

// A small window over its owner that shows, where the user is looking, that work is going
// on: what it is, how far it has got (or only that it goes on, while that is not known), and
// a Cancel button. It shows itself only once the work has taken a moment, so quick work does
// not flash it. Not modal: the owner keeps painting, and its commands that would clash with
// the work are off meanwhile.
class BusyWindow final : public QDialog {
    Q_OBJECT

public:
    explicit BusyWindow(QWidget *owner);

    // Shows the window after delay milliseconds, unless it is closed before.
    void showAfter(int delay);
    void setText(const QString &text);
    // done of total; a total of 0 shows only that the work goes on.
    void setProgress(std::int64_t done, std::int64_t total);
    // Cancel pressed (or Escape): the button then says the work is stopping.
    bool cancelAsked() const { return m_cancelAsked; }
    void setCancellable(bool cancellable);

Q_SIGNALS:
    void cancelled();

protected:
    void reject() override;
    void closeEvent(QCloseEvent *event) override;

private:
    QLabel *m_text;
    QProgressBar *m_bar;
    QPushButton *m_cancel;
    QTimer m_delay;
    bool m_cancelAsked = false;
};

} // namespace qvext
