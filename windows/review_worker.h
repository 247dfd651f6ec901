#pragma once

#include "review_scan.h"

#include <QObject>
#include <QTimer>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace qvext {

// Runs a review's scan on a thread of its own, so the window shows the first files while the
// scan goes on, and hands what it finds to the window's thread in batches: the first file at
// once, then whatever came meanwhile about ten times a second, so a list of ten thousand
// files is not ten thousand updates of the view.
//
// It also reviews again, when asked, the later entries of a file listed more than once, as
// the choice made in an earlier entry leaves the file.
class ReviewWorker final : public QObject {
    Q_OBJECT

public:
    ReviewWorker(std::vector<std::string> paths, ExchangeTexts texts, QObject *parent = nullptr);
    // Stops whatever it is doing and waits for it.
    ~ReviewWorker() override;

    // Told on this thread. found: the entries reviewed since the last time, in list order,
    // and how many entries have been gone through.
    std::function<void(std::vector<ListingReview> found, std::size_t done)> onFound;
    // The scan has gone through the list, or stopped as asked.
    std::function<void(bool stopped)> onScanEnded;
    // An entry reviewed again for the request of that number.
    std::function<void(std::uint64_t request, ListingReview review)> onReviewedAgain;

    void start();
    // Stops the scan at the file at hand; the entries after it stay unreviewed.
    void stopScan() { m_stopScan.store(true); }

    // Reviews entries again, one after the other, each as the ones before leave the file:
    // before holds what each earlier entry of the file that changes it makes. A request for
    // the same file replaces one not yet begun.
    struct Again {
        std::uint64_t request = 0;
        std::size_t file = 0; // the file's first entry
        std::vector<std::size_t> entries;
        std::vector<OccurrenceChoice> before;
    };
    void reviewAgain(Again again);

private:
    void work();
    void reviewEntriesAgain(const Again &again);
    bool stopAsked() const;
    // On this thread.
    void deliver();
    void post();

    std::vector<std::string> m_paths;
    ExchangeTexts m_texts;
    std::thread m_thread;
    std::atomic<bool> m_stopScan{false};
    std::atomic<bool> m_quit{false};
    QTimer m_batchTimer;

    std::mutex m_mutex; // guards what follows, shared with the worker
    std::condition_variable m_wake;
    std::vector<ListingReview> m_found;
    std::size_t m_done = 0;
    bool m_deliveredOnce = false;
    bool m_posted = false;
    std::optional<bool> m_scanEnded; // stopped or not
    std::map<std::size_t, Again> m_requests;
    std::vector<std::pair<std::uint64_t, ListingReview>> m_reviewedAgain;
};

} // namespace qvext
