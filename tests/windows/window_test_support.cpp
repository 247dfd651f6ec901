/*
 * Test doubles and helpers for window tests. RecordingDesktop records messages and program starts
 * instead of acting on them. ShownStatus samples what the status label and progress bar display at
 * each report. WorkingFolder switches the working directory for its lifetime. Two further helpers
 * read the Tab focus chain and act on the next modal window by polling the event loop.
 */
#include "window_test_support.h"

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QProgressBar>
#include <QTimer>
#include <memory>

namespace qvext::test {

WorkingFolder::WorkingFolder()
    : m_before(QDir::currentPath())
{
    // Switches into the fresh temporary folder; the destructor goes back to the folder saved in
    // m_before.
    QDir::setCurrent(QString::fromStdString(m_files.path()));
}

WorkingFolder::~WorkingFolder()
{
    QDir::setCurrent(m_before);
}

void RecordingDesktop::message(QWidget *, QMessageBox::Icon icon, const QString &title,
                               const QString &text)
{
    messages.append({icon, title, text});
    // The hook runs after the message is recorded, so it can already see it in messages.
    if (duringMessage)
        duringMessage();
}

bool RecordingDesktop::startProgram(const QString &program, const QStringList &arguments)
{
    starts.append({program, arguments});
    return startsSucceed;
}

ShownStatus::ShownStatus(QLabel *statusLine, QProgressBar *progressBar)
    : m_statusLine(statusLine)
    , m_progressBar(progressBar)
{
}

void ShownStatus::status(StatusRow, std::int64_t)
{
    // Reads the label itself rather than the arguments, to check what the window really shows at
    // that moment.
    texts.append(m_statusLine->text());
}

void ShownStatus::progress(double value)
{
    values.append(value);
    // The bar's integer value is sampled next to the reported double, so tests can compare the
    // two.
    barValues.append(m_progressBar->value());
}

QStringList focusOrder(QWidget *first)
{
    QStringList order;
    QWidget *w = first;
    do {
        // Controls on a hidden tab count; controls hidden themselves do not.
        if ((w->focusPolicy() & Qt::TabFocus) && !w->objectName().isEmpty() && !w->isHidden() &&
            w->window() == first->window())
            order << w->objectName();
        // The focus chain is circular, so the walk visits each widget once and stops on returning
        // to first, which is itself checked too.
        w = w->nextInFocusChain();
    } while (w != first);
    return order;
}

void whenModalOpens(const std::function<void(QWidget *)> &action)
{
    auto *poll = new QTimer;
    poll->setInterval(10);
    auto tries = std::make_shared<int>(0);
    // The tries counter is shared so that each timeout sees the count so far. The timer deletes
    // itself with deleteLater once it stops, so callers never own it.
    QObject::connect(poll, &QTimer::timeout, poll, [poll, action, tries] {
        QWidget *modal = QApplication::activeModalWidget();
        const bool open = modal && modal->isVisible();
        if (open || ++*tries > 500) { // gives up after five seconds
            poll->stop();
            poll->deleteLater();
        }
        if (open)
            action(modal);
    });
    poll->start();
}

} // namespace qvext::test
