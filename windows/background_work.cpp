/*
 * The engine works on a thread of its own. It reports through a Relay, which packs each call into
 * a Report and passes it to take(). take() either queues the report straight to this object's
 * thread, keeps only the latest one of its kind for the paint timer's showLatest(), or holds it
 * back once takeOutcome() has stored an outcome. When the work returns, the worker queues
 * onWorkReturned(). That method joins the thread, stops the timer and flushes the latest reports,
 * then deals with the outcome, the held-back reports and the callbacks, in that order. The mutex
 * guards every field the two threads share.
 */
#include "background_work.h"

#include <utility>

namespace qvext {

// The observer the engine sees on the worker thread.
class BackgroundWork::Relay final : public RunObserver {
public:
    explicit Relay(BackgroundWork &owner)
        : m_owner(owner)
    {
    }
    void status(Phase phase, std::int64_t counter) override
    {
        // Only phase and counter mean anything for a status; the file fields stay 0.
        m_owner.take({Report::Status, phase, counter, 0, 0, 0});
    }
    void progress(std::size_t fileNumber, std::size_t fileCount) override
    {
        // Phase::Ready only fills the field; show() reads just fileNumber and fileCount for a
        // Progress report.
        m_owner.take({Report::Progress, Phase::Ready, 0, fileNumber, fileCount, 0});
    }
    void fileProgress(std::int64_t done, std::int64_t total) override
    {
        // done travels in counter, and show() hands it back as fileProgress(counter, total).
        m_owner.take({Report::FileProgress, Phase::Ready, done, 0, 0, total});
    }
    // The outcome is only stored here. From now on take() keeps reports back, and onWorkReturned
    // shows the outcome ahead of them.
    void finished(const RunOutcome &outcome) override { m_owner.takeOutcome(outcome); }

private:
    BackgroundWork &m_owner;
};

BackgroundWork::BackgroundWork(RunObserver &shown, QObject *parent)
    : QObject(parent)
    , m_shown(shown)
{
    m_paintTimer.setInterval(m_paintInterval);
    connect(&m_paintTimer, &QTimer::timeout, this, &BackgroundWork::showLatest);
}

BackgroundWork::~BackgroundWork()
{
    // Nothing the worker does waits for this thread, so this wait ends once the work has
    // seen the token: between files, or at the next window of a large one.
    if (m_worker.joinable()) {
        // Without the cancel, join would wait for the whole work to run to its end.
        m_cancel.cancel();
        m_worker.join();
    }
}

void BackgroundWork::setPaintInterval(int milliseconds)
{
    // take() reads m_everyReport, which start() works out from this value, so switching between
    // every report and latest only takes effect at the next start.
    m_paintInterval = milliseconds;
    m_paintTimer.setInterval(milliseconds);
}

void BackgroundWork::start(Work work, std::function<void(const RunOutcome &)> onFinished,
                           std::function<void()> onEnded)
{
    m_onFinished = std::move(onFinished);
    m_onEnded = std::move(onEnded);
    // A cancel left over from earlier work would otherwise stop the new work at its first look at
    // the token.
    m_cancel.reset();
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        // For example, an interval of 0 sets this to true, and the timer is not started below.
        m_everyReport = m_paintInterval <= 0;
        m_latestStatus.reset();
        m_latestProgress.reset();
        m_latestFileProgress.reset();
        m_outcome.reset();
        m_keptBack.clear();
    }
    if (m_paintInterval > 0)
        m_paintTimer.start();
    // The lambda captures this, so the thread has to be joined before the object goes; the
    // destructor and onWorkReturned do that.
    m_worker = std::thread([this, work = std::move(work)] {
        // The relay lives on the worker's stack only for as long as the work runs.
        Relay relay(*this);
        work(relay, m_cancel);
        // Queued behind every report handed over, so it is dealt with after them.
        QMetaObject::invokeMethod(this, &BackgroundWork::onWorkReturned, Qt::QueuedConnection);
    });
}

void BackgroundWork::take(const Report &report)
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    if (m_outcome) {
        m_keptBack.push_back(report);
    } else if (m_everyReport) {
        // The report is copied into the lambda. Queued calls to one object run in the order they
        // were posted, so every report is shown in order.
        QMetaObject::invokeMethod(
            this, [this, report] { show(report); }, Qt::QueuedConnection);
    } else if (report.kind == Report::Status) {
        m_latestStatus = report;
    } else if (report.kind == Report::Progress) {
        m_latestProgress = report;
        // For example, 50% of file 2 still waiting when "file 3 of 10" arrives is dropped, so it
        // is never painted under file 3.
        m_latestFileProgress.reset(); // it was of the file before
    } else {
        m_latestFileProgress = report;
    }
}

void BackgroundWork::takeOutcome(const RunOutcome &outcome)
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    m_outcome = outcome;
}

void BackgroundWork::show(const Report &report)
{
    switch (report.kind) {
    case Report::Status:
        m_shown.status(report.phase, report.counter);
        break;
    case Report::Progress:
        m_shown.progress(report.fileNumber, report.fileCount);
        break;
    case Report::FileProgress:
        m_shown.fileProgress(report.counter, report.total);
        break;
    }
}

void BackgroundWork::showLatest()
{
    std::optional<Report> status;
    std::optional<Report> progress;
    std::optional<Report> within;
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        // Emptying the slots means the next tick shows only newer reports; a kind with nothing new
        // shows nothing.
        status = std::exchange(m_latestStatus, std::nullopt);
        progress = std::exchange(m_latestProgress, std::nullopt);
        within = std::exchange(m_latestFileProgress, std::nullopt);
    }
    // A file's progress comes before its statuses.
    if (progress)
        show(*progress);
    if (within)
        show(*within);
    if (status)
        show(*status);
}

void BackgroundWork::onWorkReturned()
{
    // The worker has already queued this call, so the join waits only for the lambda to return.
    // After it, busy() is false.
    m_worker.join();
    m_paintTimer.stop();
    // Shows what the timer had not yet painted, so reports made before finished() come before the
    // outcome.
    showLatest();
    std::optional<RunOutcome> outcome;
    std::vector<Report> keptBack;
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        outcome = std::exchange(m_outcome, std::nullopt);
        keptBack = std::exchange(m_keptBack, {});
    }
    // Free for the next work before the callbacks, which may start it.
    const auto onFinished = std::exchange(m_onFinished, nullptr);
    const auto onEnded = std::exchange(m_onEnded, nullptr);
    // Reports are kept back only once an outcome exists. Work that never reported finished
    // therefore gets neither finished callback, and there is nothing kept back, but onEnded still
    // runs.
    if (outcome) {
        m_shown.finished(*outcome);
        if (onFinished)
            onFinished(*outcome);
    }
    // Kept-back reports are shown one by one, in arrival order, whatever the paint interval.
    for (const Report &report : keptBack)
        show(report);
    if (onEnded)
        onEnded();
}

} // namespace qvext
