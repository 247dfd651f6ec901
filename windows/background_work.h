#pragma once

#include "run_types.h"

#include <QObject>
#include <QTimer>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace qvext {

// Runs a replacement run or a preview on a thread of its own, one at a time, so that the
// window keeps painting and taking input (Escape, Cancel) while the engine works, and brings
// what the work reports back to the window's thread.
//
// A run reports a status per replacement, hundreds of thousands of them; handing each over
// would flood the event loop. So the worker only keeps the latest status and progress, and
// the window's thread shows them about 30 times a second: what it shows is always a later
// report than what it showed before, so the texts still come in their order. With a paint
// interval of 0 (tests) every report is handed over, queued, in order.
//
// The engine reports finished() before the progress bar's return to 0 and "Ready."; those
// later reports are kept back until the outcome has been dealt with (the completion message
// is read before the bar empties).
class BackgroundWork final : public QObject {
    Q_OBJECT

public:
    // Runs on the worker thread; reports to observer and stops early when cancel says so.
    using Work = std::function<void(RunObserver &observer, const CancelToken &cancel)>;

    // shown: told, on this thread, of what the work reports.
    explicit BackgroundWork(RunObserver &shown, QObject *parent = nullptr);
    // Cancels work still going and waits for it.
    ~BackgroundWork() override;

    // 0: every report, in order; otherwise the latest at most this often.
    void setPaintInterval(int milliseconds);
    bool busy() const { return m_worker.joinable(); }
    // Starts work, which must not be going already. Once it has returned, on this thread:
    // the reports it made before finished(), then onFinished with the outcome (only when
    // it reported one), then the reports after finished(), then onEnded.
    void start(Work work, std::function<void(const RunOutcome &)> onFinished,
               std::function<void()> onEnded);
    // Asks the work to stop; it stops at its next look at the token.
    void cancel() { m_cancel.cancel(); }
    bool cancelRequested() const { return m_cancel.cancelled(); }

private:
    class Relay;
    struct Report {
        enum Kind { Status, Progress, FileProgress } kind;
        Phase phase = Phase::Ready;
        std::int64_t counter = 0; // Status; FileProgress: done
        std::size_t fileNumber = 0;
        std::size_t fileCount = 0;
        std::int64_t total = 0; // FileProgress
    };

    // On the worker thread.
    void take(const Report &report);
    void takeOutcome(const RunOutcome &outcome);
    // On this thread.
    void show(const Report &report);
    void showLatest();
    void onWorkReturned();

    RunObserver &m_shown;
    int m_paintInterval = 33;
    QTimer m_paintTimer;
    CancelToken m_cancel;
    std::thread m_worker;
    std::function<void(const RunOutcome &)> m_onFinished;
    std::function<void()> m_onEnded;

    std::mutex m_mutex; // guards what follows, shared with the worker
    bool m_everyReport = false;
    std::optional<Report> m_latestStatus;
    std::optional<Report> m_latestProgress;
    std::optional<Report> m_latestFileProgress; // within the file of m_latestProgress
    std::optional<RunOutcome> m_outcome;
    std::vector<Report> m_keptBack;
};

} // namespace qvext
