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
    m_sincePaint.start();
}

void StatusDisplay::status(Phase phase, std::int64_t counter)
{
    m_phase = phase;
    m_counter = counter;
    show(phase == Phase::Ready);
    if (listener)
        listener->status(phase, counter);
}

void StatusDisplay::progress(std::size_t fileNumber, std::size_t fileCount)
{
    m_progress = fileNumber == 0 ? 0.0
                                 : m_progressBar->maximum() / static_cast<double>(fileCount) *
                                       static_cast<double>(fileNumber);
    show(false);
    if (listener)
        listener->progress(fileNumber, fileCount);
}

void StatusDisplay::finished(const RunOutcome &outcome)
{
    show(true);
    if (listener)
        listener->finished(outcome);
    if (onFinished)
        onFinished(outcome);
}

void StatusDisplay::show(bool now)
{
    if (!now && m_sincePaint.elapsed() < paintInterval)
        return;
    m_statusLine->setText(Messages::status(m_phase, m_counter));
    m_progressBar->setValue(static_cast<int>(std::lround(m_progress)));
    m_statusLine->repaint();
    m_progressBar->repaint();
    m_sincePaint.restart();
}

} // namespace qvext
