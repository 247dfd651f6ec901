#include "status_display.h"

#include "messages.h"

#include <QLabel>
#include <QProgressBar>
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
    m_progress = fileNumber == 0 ? 0.0
                                 : m_progressBar->maximum() / static_cast<double>(fileCount) *
                                       static_cast<double>(fileNumber);
    m_progressBar->setValue(static_cast<int>(std::lround(m_progress)));
    if (listener)
        listener->progress(fileNumber, fileCount);
}

void StatusDisplay::finished(const RunOutcome &outcome)
{
    if (listener)
        listener->finished(outcome);
}

} // namespace qvext
