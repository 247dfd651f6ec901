#pragma once

#include "listing_stream.h"
#include "preview.h"
#include "run_types.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace qvext {

// Where one occurrence lies in a listed file: its first byte and the line it begins on (0 for
// the first; CR LF, a lone CR and a lone LF each end a line). Its ordinal is its place among
// the file's occurrences, and its length the bytes it takes (ignoring case, a match may be
// longer or shorter than the search text). Positions only: a million of them take 24 MB.
struct Occurrence {
    std::int64_t offset = 0;
    std::int64_t line = 0;
    std::uint32_t length = 0;
};

// What a run would change in one entry of the file list, found with the same reading and
// the same pass, and nothing written.
struct ListingReview {
    std::size_t index = 0;                 // the entry's place in the list
    std::optional<FileFailure> failure;    // it cannot be read
    bool cancelled = false;                // asked to stop before it was read to its end
    std::int64_t size = 0;                 // what was read: its size...
    std::uint64_t hash = 0;                // ...and ContentHash
    LineBreak lineBreak = LineBreak::CrLf; // the one the texts' line breaks become
    FileEncoding encoding;      // the file's; other than UTF-8, the offsets are in its decoded text
    std::size_t findLength = 0; // the search text as written in this file
    std::size_t replaceLength = 0;       // the replacement likewise
    std::vector<Occurrence> occurrences; // in order
    // The entry before it that names the same file: this one sees that file as the earlier
    // entries leave it.
    std::optional<std::size_t> earlier;

    bool changes() const { return !occurrences.empty(); }
    // What a run given this review makes of the entry: the file as it was read, and every
    // occurrence or those chosen.
    ReviewedChoice choose(OccurrenceChoice choice) const { return {size, hash, std::move(choice)}; }
};

// The user's choice on an entry carried over to a new review of it, made when a choice in an
// earlier entry of its file changed: an entry checked as a whole stays so, and one unchecked as
// a whole stays so. Otherwise, when the new review finds as many occurrences, each keeps the box
// of the one at its place in the order; when it finds more or fewer, an occurrence at the same
// offset with the same length as before keeps its box. Any other occurrence takes fresh: what
// the user last asked of the entry as a whole (checked, unless unchecked as a whole).
OccurrenceChoice carriedChoice(const std::vector<Occurrence> &was, const OccurrenceChoice &checked,
                               const std::vector<Occurrence> &now, bool fresh);

// Reviews one entry, reading the file as the earlier entries that name it leave it.
ListingReview reviewListing(std::size_t index, const std::string &path, const ExchangeTexts &texts,
                            const EarlierListings &earlier, const StopAsked &stop);

// Goes through a file list in order, as a run does: each entry is reviewed as the entries
// before it leave its file (every occurrence of theirs made), a file named twice or reached
// by two names (links) being one file. Empty entries are passed over, as a run does.
class ReviewScan {
public:
    ReviewScan(std::vector<std::string> paths, ExchangeTexts texts);

    std::size_t count() const { return m_paths.size(); }
    // Entries gone through so far.
    std::size_t done() const { return m_next; }
    // Reviews the next nonempty entry; nothing once the list is done.
    std::optional<ListingReview> next(const StopAsked &stop);

    const std::vector<std::string> &paths() const { return m_paths; }
    const ExchangeTexts &texts() const { return m_texts; }

private:
    std::vector<std::string> m_paths;
    ExchangeTexts m_texts;
    std::size_t m_next = 0;
    struct Seen {
        std::size_t index;
        bool changes; // it has occurrences, so the entries after it see the file changed
    };
    // The entries read so far of each file, by device and inode, in list order.
    std::map<std::pair<dev_t, ino_t>, std::vector<Seen>> m_seen;
    std::string m_window; // used again for every file
};

// The bytes of one line of a listed file around an occurrence, read when they are shown.
struct Excerpt {
    std::string before;     // from the line's start (or from reach bytes back) to the occurrence
    std::string found;      // the occurrence
    std::string after;      // from its end to its line's end (or reach bytes on)
    bool cutBefore = false; // the line begins further back than shown
    bool cutAfter = false;  // and goes on further
};

// Reads the excerpt from the file as the earlier entries leave it; a failure when it cannot.
std::optional<FileFailure> readExcerpt(const std::string &path, const ExchangeTexts &texts,
                                       const EarlierListings &earlier, std::int64_t offset,
                                       std::size_t length, std::size_t reach, Excerpt &excerpt);

// What replaces the excerpt's occurrence: the replacement as written in the file, with a
// regular expression's groups as they match within the excerpt's line.
std::string shownReplacement(const ExchangeTexts &texts, LineBreak lineBreak,
                             const Excerpt &excerpt);

// The file's text as the earlier entries leave it, with the occurrences of this entry that own
// chooses made (every one without it), and where each replacement begins in it: the preview of
// that entry.
PreviewResult previewListing(const std::string &path, const ExchangeTexts &texts,
                             const EarlierListings &earlier, const CancelToken *cancel,
                             const OccurrenceChoice *own = nullptr);

} // namespace qvext
