/*
 * Runs a ReviewScan on a thread of its own and hands the results to the thread that created the
 * worker. The worker thread appends results to lists guarded by m_mutex and calls post, which
 * queues at most one deliver at a time; the batch timer calls deliver as well. Requests to review
 * again are taken ahead of the next scan step and are still served after the scan ends, until the
 * destructor sets m_quit.
 */
#include "review_worker.h"

#include <deque>

namespace qvext {
namespace {

constexpr int kBatchInterval = 100; // milliseconds

} // namespace

ReviewWorker::ReviewWorker(std::vector<std::string> paths, ExchangeTexts texts, QObject *parent)
    : QObject(parent)
    , m_paths(std::move(paths))
    , m_texts(std::move(texts))
{
    m_batchTimer.setInterval(kBatchInterval);
    connect(&m_batchTimer, &QTimer::timeout, this, &ReviewWorker::deliver);
}

ReviewWorker::~ReviewWorker()
{
    if (!m_thread.joinable())
        return;
    {
        // m_quit is set under the lock, so the thread cannot test its wait predicate and then
        // sleep past the notify.
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_quit.store(true);
    }
    m_wake.notify_all();
    m_thread.join();
}

void ReviewWorker::start()
{
    m_batchTimer.start();
    m_thread = std::thread([this] { work(); });
}

void ReviewWorker::reviewAgain(Again again)
{
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_requests[again.file] = std::move(again);
    }
    m_wake.notify_all();
}

bool ReviewWorker::stopAsked() const
{
    return m_quit.load() || m_stopScan.load();
}

void ReviewWorker::work()
{
    ReviewScan scan(m_paths, m_texts);
    bool scanning = true;
    for (;;) {
        std::optional<Again> again;
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            // While scanning, the predicate is always true, so the thread blocks only once the
            // scan is over, then waits for requests or quit.
            m_wake.wait(lock, [&] { return m_quit.load() || scanning || !m_requests.empty(); });
            if (m_quit.load())
                return;
            if (!m_requests.empty()) {
                again = std::move(m_requests.begin()->second);
                m_requests.erase(m_requests.begin());
            }
        }
        if (again) {
            reviewEntriesAgain(*again);
            continue;
        }
        std::optional<ListingReview> review;
        // A stop asked before this step leaves review empty, which ends the scanning below with
        // m_scanEnded true.
        if (!m_stopScan.load())
            review = scan.next([this] { return stopAsked(); });
        const std::lock_guard<std::mutex> lock(m_mutex);
        if (review && !review->cancelled) {
            m_found.push_back(std::move(*review));
            m_done = scan.done();
        } else if (!review || m_stopScan.load()) {
            scanning = false;
            m_scanEnded = m_stopScan.load();
        }
        // The first finding goes at once; the rest wait for the timer.
        if ((!m_deliveredOnce && !m_found.empty()) || !scanning)
            post();
    }
}

void ReviewWorker::reviewEntriesAgain(const Again &again)
{
    std::deque<OccurrenceChoice> before(again.before.begin(), again.before.end());
    for (const std::size_t entry : again.entries) {
        EarlierListings earlier;
        for (const OccurrenceChoice &choice : before) {
            if (choice.chosenCount() > 0) // one that makes nothing leaves the file as it is
                earlier.push_back(&choice);
        }
        ListingReview review = reviewListing(entry, m_paths[entry], m_texts, earlier,
                                             [this] { return m_quit.load(); });
        if (review.cancelled)
            return;
        // An entry that changes the file becomes an earlier choice for the entries after it.
        if (review.changes())
            before.emplace_back(review.occurrences.size(), true);
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_reviewedAgain.emplace_back(again.request, std::move(review));
        post();
    }
}

// Under the lock.
void ReviewWorker::post()
{
    // Collapses any number of posts into one queued deliver, until that deliver runs and clears
    // m_posted.
    if (m_posted)
        return;
    m_posted = true;
    QMetaObject::invokeMethod(this, &ReviewWorker::deliver, Qt::QueuedConnection);
}

void ReviewWorker::deliver()
{
    std::vector<ListingReview> found;
    std::vector<std::pair<std::uint64_t, ListingReview>> again;
    std::optional<bool> ended;
    std::size_t done = 0;
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_posted = false;
        // Swapping under the lock lets the callbacks run without holding it while the worker keeps
        // appending.
        found.swap(m_found);
        again.swap(m_reviewedAgain);
        // Exchanged so the end is reported once. At the end onFound is called even with no
        // findings, so the final done count arrives.
        ended = std::exchange(m_scanEnded, std::nullopt);
        done = m_done;
        m_deliveredOnce = m_deliveredOnce || !found.empty();
    }
    if (ended)
        m_batchTimer.stop();
    if ((!found.empty() || ended) && onFound)
        onFound(std::move(found), done);
    for (auto &[request, review] : again) {
        if (onReviewedAgain)
            onReviewedAgain(request, std::move(review));
    }
    if (ended && onScanEnded)
        onScanEnded(*ended);
}

} // namespace qvext
