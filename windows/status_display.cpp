#include "status_display.h"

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

void StatusDisplay::status(StatusRow row, std::int64_t counter)
{
    m_row = row;
    m_counter = counter;
    show(row == StatusRow::Ready);
    if (listener)
        listener->status(row, counter);
}

void StatusDisplay::progress(double value)
{
    m_progress = value;
    show(false);
    if (listener)
        listener->progress(value);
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
    m_statusLine->setText(QString::fromStdString(statusText(m_row, m_counter)));
    m_progressBar->setValue(static_cast<int>(std::lround(m_progress)));
    m_statusLine->repaint();
    m_progressBar->repaint();
    m_sincePaint.restart();
}

} // namespace qvext
