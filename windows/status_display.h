#pragma once

#include "run_types.h"

#include <QElapsedTimer>
#include <functional>

class QLabel;
class QProgressBar;

namespace qvext {

// Shows a run or a preview on the status line and the progress bar. The run does not give
// way to the event loop, so both are painted on the spot; to keep a run over thousands of
// files as fast as without a window, they are painted at most about 30 times a second, and
// always at the end.
class StatusDisplay final : public RunObserver {
public:
    StatusDisplay(QLabel *statusLine, QProgressBar *progressBar);

    // Called once the run has ended, for the completion message.
    std::function<void(const RunOutcome &)> onFinished;
    // Told of every status and progress value after they are shown; for tests.
    RunObserver *listener = nullptr;
    int paintInterval = 33; // milliseconds
    double progressValue() const { return m_progress; }

    void status(Phase phase, std::int64_t counter) override;
    // The bar's maximum over the count, times the file's number: the file is shown as done
    // while it is worked on.
    void progress(std::size_t fileNumber, std::size_t fileCount) override;
    void finished(const RunOutcome &outcome) override;

private:
    void show(bool now);

    QLabel *m_statusLine;
    QProgressBar *m_progressBar;
    Phase m_phase = Phase::Ready;
    std::int64_t m_counter = 0;
    double m_progress = 0.0;
    QElapsedTimer m_sincePaint;
};

} // namespace qvext
