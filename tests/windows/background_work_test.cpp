/*
 * Checks BackgroundWork, which runs a work function on another thread and passes its RunObserver
 * reports on to an observer that lives on the window's thread. Shown writes down each report it
 * gets and flags any that arrives on a thread other than the application's. The cases check
 * several behaviours. Reports keep their order, and the outcome handler runs before the final
 * progress and Ready reports. A flood of status reports is thinned to the latest ones between
 * paints. Cancel sets the token that the work polls, and the next start gets a fresh token. A new
 * start may be made from the end callback. Destroying BackgroundWork cancels the work and waits
 * for it without showing what is left.
 */
#include "background_work.h"
#include "test_support.h"
#include "window_test_support.h"

#include <QTest>
#include <QThread>
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

using namespace qvext;

namespace {

// Writes down what reaches it, and whether it came on the window's thread.
class Shown final : public RunObserver {
public:
    // The counters are kept apart from the event texts so that their order and last value can be
    // checked as numbers.
    void status(Phase phase, std::int64_t counter) override
    {
        note(QStringLiteral("%1 %2")
                 .arg(QString::fromStdString(test::phaseName(phase)))
                 .arg(counter));
        counters.append(counter);
    }
    void progress(std::size_t fileNumber, std::size_t fileCount) override
    {
        note(QStringLiteral("progress %1/%2").arg(fileNumber).arg(fileCount));
    }
    void finished(const RunOutcome &outcome) override
    {
        note(QStringLiteral("finished %1").arg(outcome.replacements));
    }
    // Every callback goes through note, so offThread catches a report delivered on any thread but
    // qApp's. Once set, offThread stays true.
    void note(const QString &event)
    {
        events.append(event);
        if (QThread::currentThread() != qApp->thread())
            offThread = true;
    }

    QStringList events;
    QList<std::int64_t> counters;
    bool offThread = false;
};

// What a replacement run of two files reports, in the engine's order.
void reportTwoFiles(RunObserver &observer)
{
    // The order is the engine's: finished comes before the bar goes back to 0 and before Ready.
    observer.progress(1, 2);
    observer.status(Phase::Loading, 0);
    observer.status(Phase::Replaced, 1);
    observer.progress(2, 2);
    observer.status(Phase::Saving, 1);
    RunOutcome outcome;
    outcome.replacements = 1;
    observer.finished(outcome);
    observer.progress(0, 2);
    observer.status(Phase::Ready, 1);
}

// Reports until told to stop, so that only a cancel ends it.
void reportUntilCancelled(RunObserver &observer, const CancelToken &cancel,
                          std::atomic<bool> &sawCancel)
{
    // A 20 second limit ends the worker even if no cancel ever arrives, so the test cannot hang.
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (std::int64_t n = 1; std::chrono::steady_clock::now() < giveUp; ++n) {
        if (cancel.cancelled()) {
            sawCancel = true;
            return;
        }
        observer.status(Phase::Replaced, n);
        // A short pause keeps reports coming steadily for as long as the work waits to be
        // cancelled.
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
}

} // namespace

class TestBackgroundWork : public test::WindowTest {
    Q_OBJECT

private Q_SLOTS:
    void everyReportReachesTheWindowThreadInOrder()
    {
        Shown shown;
        BackgroundWork work(shown);
        // With a paint interval of 0 every report is expected one by one, none merged with
        // another.
        work.setPaintInterval(0);
        bool ended = false;
        std::thread::id workerThread;
        // start takes the work to run, a handler for its outcome, and a callback for when
        // everything has ended.
        work.start(
            [&](RunObserver &observer, const CancelToken &) {
                workerThread = std::this_thread::get_id();
                reportTwoFiles(observer);
            },
            [&](const RunOutcome &) { shown.note(QStringLiteral("outcome dealt with")); },
            [&] {
                shown.note(QStringLiteral("ended"));
                ended = true;
            });
        // busy is already true on return from start, before the event loop has run.
        QVERIFY(work.busy());
        QTRY_VERIFY(ended);
        QVERIFY(!work.busy());
        QVERIFY(workerThread != std::this_thread::get_id());
        QVERIFY(!shown.offThread);
        // The bar's return to 0 and "Ready." wait until the outcome has been dealt with.
        QCOMPARE(shown.events,
                 (QStringList{QStringLiteral("progress 1/2"), QStringLiteral("Loading 0"),
                              QStringLiteral("Replaced 1"), QStringLiteral("progress 2/2"),
                              QStringLiteral("Saving 1"), QStringLiteral("finished 1"),
                              QStringLiteral("outcome dealt with"), QStringLiteral("progress 0/2"),
                              QStringLiteral("Ready 1"), QStringLiteral("ended")}));
    }

    void aFloodOfReportsIsShownAsTheLatestOnes()
    {
        Shown shown;
        BackgroundWork work(shown);
        // 300000 reports against a 33 ms paint interval. The counters seen must still rise
        // strictly and end at the last report.
        work.setPaintInterval(33);
        constexpr std::int64_t kReports = 300000;
        bool ended = false;
        work.start(
            [](RunObserver &observer, const CancelToken &) {
                for (std::int64_t n = 1; n <= kReports; ++n)
                    observer.status(Phase::Replaced, n);
            },
            nullptr, [&] { ended = true; });
        QTRY_VERIFY(ended);
        QVERIFY(!shown.counters.isEmpty());
        QCOMPARE(shown.counters.last(), kReports);
        for (qsizetype i = 1; i < shown.counters.size(); ++i)
            QVERIFY(shown.counters[i - 1] < shown.counters[i]);
        // Fewer than 1000 of the 300000 reports are shown, so the reports that come between paints
        // are replaced by the latest one.
        QVERIFY2(shown.counters.size() < 1000, qPrintable(QString::number(shown.counters.size())));
        QVERIFY(!shown.offThread);
    }

    void cancelStopsTheWork()
    {
        Shown shown;
        BackgroundWork work(shown);
        std::atomic<bool> sawCancel = false;
        bool ended = false;
        work.start(
            [&](RunObserver &observer, const CancelToken &cancel) {
                reportUntilCancelled(observer, cancel, sawCancel);
            },
            nullptr, [&] { ended = true; });
        // The window's thread is free meanwhile: the latest reports keep coming.
        QTRY_VERIFY(shown.counters.size() >= 2);
        // cancelRequested reflects the call at once, before the worker has seen the token.
        QVERIFY(!work.cancelRequested());
        work.cancel();
        QVERIFY(work.cancelRequested());
        QTRY_VERIFY(ended);
        // The work returned because it saw the cancel, not because its 20 seconds ran out.
        QVERIFY(sawCancel);

        // The next work starts with a fresh token.
        ended = false;
        // The flag starts as true, so the later check also proves that the work ran and read its
        // token.
        bool cancelledAtStart = true;
        work.start([&](RunObserver &,
                       const CancelToken &cancel) { cancelledAtStart = cancel.cancelled(); },
                   nullptr, [&] { ended = true; });
        QTRY_VERIFY(ended);
        QVERIFY(!cancelledAtStart);
    }

    void theNextWorkMayStartWhenOneEnds()
    {
        Shown shown;
        BackgroundWork work(shown);
        work.setPaintInterval(0);
        int ended = 0;
        // The second start is made from inside the first work's end callback, which is when one
        // work ends and the next may begin.
        const auto second = [&] {
            work.start([](RunObserver &observer,
                          const CancelToken &) { observer.status(Phase::Loading, 2); },
                       nullptr, [&] { ++ended; });
        };
        work.start(
            [](RunObserver &observer, const CancelToken &) { observer.status(Phase::Loading, 1); },
            nullptr,
            [&] {
                ++ended;
                second();
            });
        QTRY_COMPARE(ended, 2);
        QCOMPARE(shown.events,
                 (QStringList{QStringLiteral("Loading 1"), QStringLiteral("Loading 2")}));
    }

    void goingAwayCancelsTheWorkAndWaitsForIt()
    {
        Shown shown;
        std::atomic<bool> sawCancel = false;
        bool ended = false;
        // The BackgroundWork is held in a unique_ptr so that it can be destroyed in the middle of
        // the test.
        auto work = std::make_unique<BackgroundWork>(shown);
        work->setPaintInterval(0);
        work->start(
            [&](RunObserver &observer, const CancelToken &cancel) {
                reportUntilCancelled(observer, cancel, sawCancel);
            },
            nullptr, [&] { ended = true; });
        QTRY_VERIFY(!shown.events.isEmpty());
        // sawCancel is already true when reset returns, so destruction cancelled the work and
        // waited for the worker to finish.
        work.reset();
        QVERIFY(sawCancel);
        const qsizetype shownBefore = shown.events.size();
        QTest::qWait(50); // what the worker handed over unseen is dropped, not shown
        QCOMPARE(shown.events.size(), shownBefore);
        // The end callback never runs for work whose BackgroundWork has been destroyed.
        QVERIFY(!ended);
    }
};

QTEST_MAIN(TestBackgroundWork)
#include "background_work_test.moc"
