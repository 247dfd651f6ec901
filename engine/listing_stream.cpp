/*
 * Reads a file as its earlier listings left it by chaining one PassStage per earlier listing in
 * front of the final output. feed reads the file window by window into the head of the chain. Each
 * stage's scanner passes on what it has settled and holds back the rest until finish. Before the
 * real stream, lineBreaks runs shorter chains, one per listing, to learn the line break each
 * listing's texts must take, because each listing sees the file as changed by those before it.
 */
#include "listing_stream.h"

#include "files.h"
#include "sizes.h"

#include <algorithm>
#include <memory>

namespace qvext {

PassStage::PassStage(FileTexts texts, const OccurrenceChoice *choice, PassOutput &next)
    : m_scanner(std::move(texts), choice)
    , m_next(next)
    , m_piece(std::max<std::size_t>(1u << 20, 2 * (m_scanner.holdBack() + kMatchContext)))
{
}

void PassStage::take(std::string_view bytes)
{
    m_buffer.append(bytes);
    if (m_buffer.size() >= m_piece)
        settle(false);
}

void PassStage::settle(bool atEnd)
{
    // Only the leading bytes the scanner reports as settled are dropped. The rest waits for more
    // input or for finish.
    const std::size_t settled = m_scanner.scan(m_buffer, atEnd, m_next);
    m_buffer.erase(0, settled);
}

namespace {

// Looks for the first line break of what passes, as firstLineBreak does.
class BreakFinder final : public PassOutput {
public:
    void text(std::string_view bytes) override { m_first.look(bytes); }
    void replacement(std::string_view bytes) override { m_first.look(bytes); }
    bool found() const { return m_first.found(); }
    LineBreak lineBreak() const { return m_first.lineBreak(); }

private:
    FirstLineBreak m_first;
};

StreamResult feed(int fd, std::int64_t size, PassOutput &to, std::string &window,
                  const StopAsked &stop)
{
    window.resize(kReadWindow);
    for (std::int64_t at = 0; at < size;) {
        const auto n = static_cast<std::size_t>(std::min<std::int64_t>(size - at, kReadWindow));
        int err = 0;
        if (!readAt(fd, window.data(), n, at, err))
            return err ? StreamResult(StreamResult::ReadFailed, err)
                       : StreamResult(StreamResult::Changed);
        to.text(std::string_view(window.data(), n));
        at += static_cast<std::int64_t>(n);
        if (stop && stop())
            return StreamResult::Cancelled;
    }
    return StreamResult::Done;
}

// Streams through the earlier listings' stages, each with its line break known.
StreamResult throughStages(int fd, std::int64_t size, const ExchangeTexts &texts,
                           const EarlierListings &earlier, const std::vector<LineBreak> &breaks,
                           PassOutput &out, std::string &window, const StopAsked &stop)
{
    std::vector<std::unique_ptr<PassStage>> stages(earlier.size());
    PassOutput *next = &out;
    // The chain is built from last to first so each stage gets its successor. next ends as the
    // first stage, or as out itself when there are no earlier listings.
    for (std::size_t j = earlier.size(); j-- > 0;) {
        stages[j] = std::make_unique<PassStage>(fileTexts(texts, breaks[j]), earlier[j], *next);
        next = stages[j].get();
    }
    const StreamResult fed = feed(fd, size, *next, window, stop);
    if (!(fed == StreamResult::Done))
        return fed;
    // First to last: each one's rest goes into the next before that one ends.
    for (const std::unique_ptr<PassStage> &stage : stages)
        stage->finish();
    return StreamResult::Done;
}

// The line break of the file as each earlier listing finds it, and, last, as this one does.
StreamResult lineBreaks(int fd, std::int64_t size, const ExchangeTexts &texts,
                        const EarlierListings &earlier, std::vector<LineBreak> &breaks,
                        std::string &window)
{
    breaks.assign(earlier.size() + 1, LineBreak::CrLf);
    if (!marksLineBreaks(texts))
        return StreamResult::Done; // the texts read the same whatever the break
    for (std::size_t j = 0; j < breaks.size(); ++j) {
        BreakFinder finder;
        // Listing j's break comes from the file as listings 0 to j-1 leave it. Those stages use
        // breaks already found in earlier rounds.
        const EarlierListings before(earlier.begin(),
                                     earlier.begin() + static_cast<std::ptrdiff_t>(j));
        const StreamResult r = throughStages(fd, size, texts, before, breaks, finder, window,
                                             [&finder] { return finder.found(); });
        if (!(r == StreamResult::Done) && !(r == StreamResult::Cancelled))
            return r;
        breaks[j] = finder.lineBreak();
    }
    return StreamResult::Done;
}

} // namespace

StreamResult streamListing(int fd, std::int64_t size, const ExchangeTexts &texts,
                           const EarlierListings &earlier, PassOutput &out, std::string &window,
                           const StopAsked &stop)
{
    std::vector<LineBreak> breaks;
    if (const StreamResult r = lineBreaks(fd, size, texts, earlier, breaks, window);
        !(r == StreamResult::Done))
        return r;
    return throughStages(fd, size, texts, earlier, breaks, out, window, stop);
}

StreamResult listingLineBreak(int fd, std::int64_t size, const ExchangeTexts &texts,
                              const EarlierListings &earlier, LineBreak &lineBreak,
                              std::string &window)
{
    std::vector<LineBreak> breaks;
    const StreamResult r = lineBreaks(fd, size, texts, earlier, breaks, window);
    // breaks is sized before any read, so back(), this listing's own entry, exists even when r
    // reports a failure.
    lineBreak = breaks.back();
    return r;
}

} // namespace qvext
