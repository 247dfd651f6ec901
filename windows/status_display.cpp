/*
 * Writes status and progress reports onto a label and a progress bar, then forwards each report to
 * listener if one is set. progress stores the file number and count, and fileProgress uses them to
 * place the bar within the current file.
 */
#include "status_display.h"

#include "messages.h"

#include <QLabel>
#include <QProgressBar>
#include <algorithm>
#include <cmath>

namespace qvext {

StatusDisplay::StatusDisplay(QLabel *statusLine, QProgressBar *progressBar)
    : m_statusLine(statusLine)
    , m_progressBar(progressBar)
{
}

void StatusDisplay::status(Phase phase, std::int64_t counter)
{
    m_statusLine->setText(Messages::status(phase, counter));
    if (listener)
        listener->status(phase, counter);
}

void StatusDisplay::progress(std::size_t fileNumber, std::size_t fileCount)
{
    m_fileNumber = fileNumber;
    m_fileCount = fileCount;
    // File numbers count from one: with a maximum of 1000 and 4 files, file 1 gives 250. File 0
    // gives 0 without dividing by the count.
    m_progress = fileNumber == 0 ? 0.0
                                 : m_progressBar->maximum() / static_cast<double>(fileCount) *
                                       static_cast<double>(fileNumber);
    m_progressBar->setValue(static_cast<int>(std::lround(m_progress)));
    if (listener)
        listener->progress(fileNumber, fileCount);
}

void StatusDisplay::fileProgress(std::int64_t done, std::int64_t total)
{
    if (fileProgressShown) {
        fileProgressShown(done, total);
    } else if (m_fileNumber > 0 && total > 0) {
        const double share = m_progressBar->maximum() / static_cast<double>(m_fileCount);
        const double within = std::clamp(static_cast<double>(done) / total, 0.0, 1.0);
        // With a maximum of 1000, 4 files, file 2 and 50 done of 100: the share is 250, within is
        // 0.5, and the value is 250 × 1.5 = 375.
        m_progress = share * (static_cast<double>(m_fileNumber - 1) + within);
        m_progressBar->setValue(static_cast<int>(std::lround(m_progress)));
    }
    if (listener)
        listener->fileProgress(done, total);
}

void StatusDisplay::finished(const RunOutcome &outcome)
{
    // The last status may count replacements of a file the cancel left unchanged.
    if (outcome.kind == RunOutcome::Kind::Completed && outcome.cancelled)
        m_statusLine->setText(Messages::cancelledStatus(outcome));
    if (listener)
        listener->finished(outcome);
}

} // namespace qvext
