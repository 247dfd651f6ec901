/*
 * Reviews listed files for every occurrence of the find text, and also cuts excerpts around one
 * occurrence, works out the replacement shown for it, builds previews and carries per-occurrence
 * choices over to a fresh scan. A review streams the file through a scanner that makes no
 * replacements into a Recorder, which notes each occurrence's offset, line and length while
 * hashing and measuring every byte. There are three ways through: a file in a decoding encoding is
 * read whole and scanned as decoded text, a file listed for the first time is streamed plainly,
 * and a file listed again is streamed after the earlier listings' changes. ReviewScan::next keys
 * files by device and inode so that a repeated listing takes the second way, and readExcerpt and
 * previewListing choose between the same three ways, so their offsets agree with the review's.
 */
#include "review_scan.h"

#include "content_hash.h"
#include "files.h"
#include "preview.h"
#include "regex_matcher.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace qvext {
namespace {

// A pass that makes no occurrence hands each one here: notes where it lies, and hashes and
// measures everything that passes.
class Recorder final : public PassOutput {
public:
    explicit Recorder(std::vector<Occurrence> &occurrences)
        : m_occurrences(occurrences)
    {
    }
    void text(std::string_view bytes) override { take(bytes); }
    void replacement(std::string_view) override {} // it makes none
    void keptOccurrence(std::string_view found) override
    {
        // An occurrence that begins with the LF of a CR LF lies on the line that break ends.
        const bool insideBreak = m_crLast && !found.empty() && found.front() == '\n';
        m_occurrences.push_back({m_size, insideBreak ? m_lines - 1 : m_lines,
                                 static_cast<std::uint32_t>(found.size())});
        take(found);
    }
    std::int64_t size() const { return m_size; }
    std::uint64_t hash() const { return m_hash.value(); }

private:
    void take(std::string_view bytes)
    {
        // countBreaks reads bytes.back(), so an empty chunk must not reach it.
        if (bytes.empty())
            return;
        m_hash.add(bytes);
        m_size += static_cast<std::int64_t>(bytes.size());
        countBreaks(bytes);
    }
    // Every CR ends a line, and every LF that does not follow a CR.
    void countBreaks(std::string_view bytes)
    {
        const char *begin = bytes.data();
        const char *end = begin + bytes.size();
        // Fast path: no CR is pending and none is in the chunk, so each LF is a break of its own.
        if (!m_crLast && std::memchr(begin, '\r', bytes.size()) == nullptr) {
            m_lines += std::count(begin, end, '\n');
        } else {
            // crLast carries across chunks: a chunk ending "\r" followed by one beginning "\n"
            // counts a single break, not two.
            bool crLast = m_crLast;
            for (const char *p = begin; p != end; ++p) {
                if (*p == '\r' || (*p == '\n' && !crLast))
                    ++m_lines;
                crLast = *p == '\r';
            }
        }
        m_crLast = bytes.back() == '\r';
    }

    std::vector<Occurrence> &m_occurrences;
    ContentHash m_hash;
    std::int64_t m_size = 0;
    std::int64_t m_lines = 0;
    bool m_crLast = false;
};

// Done and any other unlisted outcome give no failure; a cancelled pass is reported by the callers
// through their own cancelled flag.
std::optional<FileFailure> streamFailure(const std::string &path, const StreamResult &result)
{
    switch (result.kind) {
    case StreamResult::ReadFailed:
        return FileFailure{path, FileStep::Read, Cause::System, result.error};
    case StreamResult::Changed:
        return FileFailure{path, FileStep::Read, Cause::ChangedDuringRun, 0};
    case StreamResult::TooCostly:
        return FileFailure{path, FileStep::Read, Cause::PatternTooCostly, 0};
    default:
        return std::nullopt;
    }
}

// The review of a file in another encoding: its occurrences found and placed in its decoded
// text, which is what the review shows; its size and hash those of its bytes, which the run
// checks. Read whole, as such files are small in practice.
void reviewDecoded(int fd, std::int64_t size, const std::string &path, FileTexts written,
                   ListingReview &review)
{
    std::string raw;
    review.failure = readOpenFile(fd, size, path, raw);
    if (review.failure)
        return;
    // Occurrences are found in this decoded text, so their offsets are offsets into it, not into
    // raw.
    const std::string decoded = decodedText(written.encoding, raw);
    review.encoding = written.encoding;
    // The encoding is kept in the review and cleared from the texts handed to the scanner, which
    // works on text already decoded.
    written.encoding = FileEncoding();
    review.lineBreak = written.lineBreak;
    review.findLength = written.find.size();
    review.replaceLength = written.replace.size();
    const OccurrenceChoice none;
    Recorder recorder(review.occurrences);
    try {
        ReplacingScanner scanner(std::move(written), &none);
        scanner.scan(decoded, true, recorder);
    } catch (const PatternTooCostly &) {
        review.failure = FileFailure{path, FileStep::Read, Cause::PatternTooCostly, 0};
        // A pattern too costly to finish leaves no partial list of occurrences.
        review.occurrences = {};
    }
    // Size and hash are those of the raw bytes, even when the scan failed, since the run checks
    // the bytes on disk.
    review.size = size;
    review.hash = ContentHash::of(raw);
}

// Reviews the open file: every occurrence, where it lies, and what was read.
void reviewOpenFile(int fd, std::int64_t size, const std::string &path, const ExchangeTexts &texts,
                    const EarlierListings &earlier, ListingReview &review, std::string &window,
                    const StopAsked &stop)
{
    // Only a file listed for the first time can take the decoded way; a repeat is always streamed.
    if (earlier.empty()) {
        FileTexts written;
        const StreamResult read = fileTextsOf(fd, size, texts, window, written);
        if (read == StreamResult::Done && written.encoding.decodes()) {
            reviewDecoded(fd, size, path, std::move(written), review);
            return;
        }
    }
    StreamResult result = listingLineBreak(fd, size, texts, earlier, review.lineBreak, window);
    const FileTexts written = fileTexts(texts, review.lineBreak);
    review.findLength = written.find.size();
    review.replaceLength = written.replace.size();
    const OccurrenceChoice none;
    Recorder recorder(review.occurrences);
    try {
        // When no earlier listing changes the file, one pass reads it; otherwise streamListing
        // replays the earlier changes and this pass runs as the last stage. If the line break
        // could not be worked out, nothing is streamed and that outcome is reported.
        if (result == StreamResult::Done && earlier.empty()) {
            ReplacingScanner scanner(written, &none);
            result = streamPass(fd, 0, size, scanner, recorder, window, stop);
        } else if (result == StreamResult::Done) {
            PassStage last(written, &none, recorder);
            result = streamListing(fd, size, texts, earlier, last, window, stop);
            // finish runs only after a complete stream, so a cut-short pass adds nothing at the
            // end.
            if (result == StreamResult::Done)
                last.finish();
        }
    } catch (const std::bad_alloc &) {
        // Running out of memory is reported as a failed read with ENOMEM.
        result = {StreamResult::ReadFailed, ENOMEM};
    }
    review.cancelled = result == StreamResult::Cancelled;
    review.failure = streamFailure(path, result);
    // With earlier listings these are the size and hash of the text as it stands after their
    // changes, as that is what the recorder was fed.
    review.size = recorder.size();
    review.hash = recorder.hash();
    // A failed or cancelled review keeps no occurrences, so a partial list is never shown; the
    // spare capacity is then released.
    if (review.failure || review.cancelled)
        review.occurrences = {};
    review.occurrences.shrink_to_fit();
}

} // namespace

// A one-off review of a single path, with its own window and no knowledge of other listings.
ListingReview reviewListing(std::size_t index, const std::string &path, const ExchangeTexts &texts,
                            const EarlierListings &earlier, const StopAsked &stop)
{
    ListingReview review;
    review.index = index;
    Identity id;
    const Descriptor file = openListed(path, id, review.failure);
    if (file.valid()) {
        std::string window;
        reviewOpenFile(file.get(), id.size, path, texts, earlier, review, window, stop);
    }
    return review;
}

ReviewScan::ReviewScan(std::vector<std::string> paths, ExchangeTexts texts)
    : m_paths(std::move(paths))
    , m_texts(std::move(texts))
{
}

std::optional<ListingReview> ReviewScan::next(const StopAsked &stop)
{
    // Empty paths are skipped, but their indexes stay used, so indexes match positions in m_paths.
    while (m_next < m_paths.size() && m_paths[m_next].empty())
        ++m_next;
    if (m_next >= m_paths.size())
        return std::nullopt;
    const std::size_t index = m_next++;
    const std::string &path = m_paths[index];
    ListingReview review;
    review.index = index;
    Identity id;
    const Descriptor file = openListed(path, id, review.failure);
    if (!file.valid())
        return review;
    // Keyed by device and inode, so two paths to the same file share one history.
    std::vector<Seen> &seen = m_seen[{id.device, id.inode}];
    EarlierListings earlier;
    // Only earlier listings that change the file add a stage; one that changes nothing leaves the
    // bytes as they were.
    for (const Seen &before : seen) {
        if (before.changes)
            earlier.push_back(nullptr); // all its occurrences made
    }
    // earlier names the most recent previous listing of the same file.
    if (!seen.empty())
        review.earlier = seen.back().index;
    reviewOpenFile(file.get(), id.size, path, m_texts, earlier, review, m_window, stop);
    // Only a complete review is recorded, so a failed or cancelled listing is never replayed as an
    // earlier change.
    if (!review.failure && !review.cancelled)
        seen.push_back({index, review.changes()});
    return review;
}

namespace {

// Keeps the bytes of a stream that lie in [from, to).
class RangeKeeper final : public PassOutput {
public:
    RangeKeeper(std::int64_t from, std::int64_t to, std::string &kept)
        : m_from(from)
        , m_to(to)
        , m_kept(kept)
    {
    }
    void text(std::string_view bytes) override { take(bytes); }
    void replacement(std::string_view bytes) override { take(bytes); }
    // Used as the stop check, so streaming ends once the range has gone by.
    bool passed() const { return m_at >= m_to; }
    std::int64_t end() const { return m_at; }

private:
    // Keeps the overlap of this chunk with [m_from, m_to): with range [10, 20) and a chunk at 5 of
    // length 10, bytes 5 to 9 of the chunk are kept.
    void take(std::string_view bytes)
    {
        const std::int64_t begin = m_at;
        m_at += static_cast<std::int64_t>(bytes.size());
        const std::int64_t from = std::max(begin, m_from);
        const std::int64_t to = std::min(m_at, m_to);
        if (from < to)
            m_kept.append(bytes.substr(static_cast<std::size_t>(from - begin),
                                       static_cast<std::size_t>(to - from)));
    }

    std::int64_t m_from;
    std::int64_t m_to;
    std::string &m_kept;
    std::int64_t m_at = 0;
};

} // namespace

std::optional<FileFailure> readExcerpt(const std::string &path, const ExchangeTexts &texts,
                                       const EarlierListings &earlier, std::int64_t offset,
                                       std::size_t length, std::size_t reach, Excerpt &excerpt)
{
    std::optional<FileFailure> failure;
    Identity id;
    const Descriptor file = openListed(path, id, failure);
    if (!file.valid())
        return failure;
    int err = 0;
    // One byte more each way tells whether the line ends right at the reach.
    const auto wide = static_cast<std::int64_t>(reach) + 1;
    // Near the file's start the range is clamped to 0, so at may be less than wide.
    const std::int64_t from = std::max<std::int64_t>(0, offset - wide);
    // to may run past the end; each way below clamps it to what exists.
    const std::int64_t to = offset + static_cast<std::int64_t>(length) + wide;
    std::string bytes;
    FileTexts written;
    std::string window;
    if (earlier.empty() &&
        fileTextsOf(file.get(), id.size, texts, window, written) == StreamResult::Done &&
        written.encoding.decodes()) {
        // The review placed its occurrences in the decoded text, read whole as it was then.
        std::string raw;
        if (std::optional<FileFailure> bad = readOpenFile(file.get(), id.size, path, raw))
            return bad;
        const std::string decoded = decodedText(written.encoding, raw);
        const auto end = static_cast<std::size_t>(std::min<std::int64_t>(
            static_cast<std::int64_t>(decoded.size()), std::max<std::int64_t>(to, 0)));
        bytes = decoded.substr(std::min(static_cast<std::size_t>(from), end),
                               end - std::min(static_cast<std::size_t>(from), end));
    } else if (earlier.empty()) {
        // A short or failed read with no error code means the file is shorter than it was, so it
        // counts as changed.
        const std::int64_t end = std::min(id.size, to);
        bytes.resize(static_cast<std::size_t>(std::max<std::int64_t>(0, end - from)));
        if (!readAt(file.get(), bytes.data(), bytes.size(), from, err))
            return FileFailure{path, FileStep::Read, err ? Cause::System : Cause::ChangedDuringRun,
                               err};
    } else {
        RangeKeeper keeper(from, to, bytes);
        const StreamResult r = streamListing(file.get(), id.size, texts, earlier, keeper, window,
                                             [&keeper] { return keeper.passed(); });
        // Outcomes streamFailure maps to none are taken as success, and the bytes kept so far are
        // used.
        if (std::optional<FileFailure> bad = streamFailure(path, r))
            return bad;
    }
    const auto at = static_cast<std::size_t>(offset - from);
    // If the occurrence does not fit in what was read, the file no longer matches the review.
    if (at + length > bytes.size())
        return FileFailure{path, FileStep::Read, Cause::ChangedDuringRun, 0};
    const std::string_view all = bytes;
    std::string_view before = all.substr(0, at);
    std::string_view after = all.substr(at + length);
    // The line begins after its last CR or LF; none found means the whole of before is on the
    // line.
    const std::size_t lineStart = before.find_last_of("\r\n");
    if (lineStart != std::string_view::npos)
        before.remove_prefix(lineStart + 1);
    // With reach 3 and "abcde" before the occurrence, cutBefore is set and "cde" is kept.
    excerpt.cutBefore = before.size() > reach;
    if (excerpt.cutBefore)
        before.remove_prefix(before.size() - reach);
    // npos keeps all of after when no break follows within the bytes read.
    after = after.substr(0, after.find_first_of("\r\n"));
    excerpt.cutAfter = after.size() > reach;
    after = after.substr(0, reach);
    excerpt.before = before;
    excerpt.found = all.substr(at, length);
    excerpt.after = after;
    return std::nullopt;
}

std::string shownReplacement(const ExchangeTexts &texts, LineBreak lineBreak,
                             const Excerpt &excerpt)
{
    const FileTexts written = fileTexts(texts, lineBreak);
    // A plain search shows the replacement text as written.
    if (!texts.options.regex)
        return written.replace;
    const std::unique_ptr<TextMatcher> matcher =
        makeMatcher(written.find, written.replace, written.options);
    const std::string line = excerpt.before + excerpt.found + excerpt.after;
    try {
        // The pattern is matched again on the line at the occurrence, so the replacement it shows
        // is worked out from this match; if the match lands elsewhere or is too costly, the
        // replacement text as written is shown.
        const Hit hit = matcher->find(line, excerpt.before.size(), true, {});
        if (hit.kind == Hit::Found && hit.start == excerpt.before.size() &&
            hit.length == excerpt.found.size())
            return std::string(matcher->replacement(written.replace));
    } catch (const PatternTooCostly &) {
    }
    return written.replace;
}

PreviewResult previewListing(const std::string &path, const ExchangeTexts &texts,
                             const EarlierListings &earlier, const CancelToken *cancel,
                             const OccurrenceChoice *own)
{
    SilentObserver quiet;
    // With no earlier listings and no own choice, the plain file preview serves.
    if (earlier.empty() && !own)
        return previewFile(path, texts, quiet, cancel);
    PreviewResult result;
    Identity id;
    const Descriptor file = openListed(path, id, result.failure);
    if (!file.valid())
        return result;
    std::string window;
    if (earlier.empty()) {
        FileTexts written;
        const StreamResult read = fileTextsOf(file.get(), id.size, texts, window, written);
        if (read == StreamResult::Done && written.encoding.decodes()) {
            std::string raw;
            if ((result.failure = readOpenFile(file.get(), id.size, path, raw)))
                return result;
            result = previewDecoded(raw, std::move(written), own);
            // The failure from previewDecoded is given this file's path.
            if (result.failure)
                result.failure->path = path;
            return result;
        }
    }
    LineBreak lineBreak = LineBreak::CrLf;
    StreamResult r = listingLineBreak(file.get(), id.size, texts, earlier, lineBreak, window);
    const FileTexts written = fileTexts(texts, lineBreak);
    result.findLength = written.find.size();
    result.replaceLength = written.replace.size();
    try {
        TextBuilder builder(result.text, &result.starts);
        noteFoundLengths(builder, written, result);
        PassStage last(written, own, builder);
        // Nothing is streamed unless the line break was worked out.
        if (r == StreamResult::Done)
            r = streamListing(file.get(), id.size, texts, earlier, last, window,
                              [cancel] { return cancel && cancel->cancelled(); });
        if (r == StreamResult::Done)
            last.finish();
    } catch (const std::bad_alloc &) {
        r = {StreamResult::ReadFailed, ENOMEM};
    }
    result.cancelled = r == StreamResult::Cancelled;
    result.failure = streamFailure(path, r);
    // Counted before the clearing below, so a failed or cancelled preview still reports how many
    // replacements it had built.
    result.replacements = static_cast<std::int64_t>(result.starts.size());
    if (result.failure || result.cancelled) {
        result.text = {};
        result.starts = {};
        result.foundLengths = {};
        result.replacedLengths = {};
    }
    return result;
}

OccurrenceChoice carriedChoice(const std::vector<Occurrence> &was, const OccurrenceChoice &checked,
                               const std::vector<Occurrence> &now, bool fresh)
{
    // A choice of all or of none is applied whole: with 5 of 5 chosen, every new occurrence starts
    // chosen.
    const bool whole = checked.count() > 0 &&
                       (checked.chosenCount() == 0 || checked.chosenCount() == checked.count());
    if (whole)
        return OccurrenceChoice(now.size(), checked.chosenCount() > 0);
    // Occurrences with no match in was take fresh, as does everything when nothing was checked.
    OccurrenceChoice carried(now.size(), fresh);
    if (checked.count() == 0)
        return carried;
    // Same count: choices carry over by position.
    if (now.size() == was.size()) {
        for (std::size_t i = 0; i < now.size(); ++i)
            carried.choose(i, checked.chosen(i));
        return carried;
    }
    // Both in offset order: one walk pairs the occurrences that stayed where they were.
    std::size_t j = 0;
    // With was at offsets 10, 30, 50 and now at 10, 50, the 10s pair at j 0 and the 50s at j 2;
    // the choice for 30 is dropped, and a now entry whose offset matches but length differs takes
    // fresh.
    for (std::size_t i = 0; i < now.size(); ++i) {
        while (j < was.size() && was[j].offset < now[i].offset)
            ++j;
        if (j < was.size() && was[j].offset == now[i].offset && was[j].length == now[i].length)
            carried.choose(i, checked.chosen(j));
    }
    return carried;
}

} // namespace qvext
