#pragma once

#include "run_types.h"

#include <functional>

class QLabel;
class QProgressBar;

namespace qvext {

// Shows what a run or a preview reports on the status line and the progress bar. Lives on
// the window's thread: the work's reports reach it through BackgroundWork.
class StatusDisplay final : public RunObserver {
public:
    StatusDisplay(QLabel *statusLine, QProgressBar *progressBar);

    // Told of every status and progress value after they are shown; for tests.
    RunObserver *listener = nullptr;
    // The bar's value, unrounded.
    double progressValue() const { return m_progress; }
    // Where the progress within a file goes instead of the bar, when set: a preview leaves
    // the bar as it is.
    std::function<void(std::int64_t done, std::int64_t total)> fileProgressShown;

    void status(Phase phase, std::int64_t counter) override;
    // The bar's maximum over the count, times the file's number: the file is shown as done
    // while it is worked on.
    void progress(std::size_t fileNumber, std::size_t fileCount) override;
    // Within a large file the bar moves on from the file before's share to this one's.
    void fileProgress(std::int64_t done, std::int64_t total) override;
    // A cancelled run says so, with what it did, until "Ready." follows the message.
    void finished(const RunOutcome &outcome) override;

private:
    QLabel *m_statusLine;
    QProgressBar *m_progressBar;
    double m_progress = 0.0;
    std::size_t m_fileNumber = 0;
    std::size_t m_fileCount = 0;
};

} // namespace qvext
