#pragma once

#include "line_breaks.h"
#include "occurrence_choice.h"
#include "pass.h"
#include "stream_pass.h"

#include <cstdint>
#include <string>
#include <vector>

namespace qvext {

// A file listed more than once (or reached by two names) is changed once per listing, each
// time as the listings before left it. These read a listed file that way: its bytes with the
// earlier listings' replacements made, as a stream, never whole in memory.

// Passes what it is given through one listing's pass on to the next output, in pieces, so
// passes can follow one another as a stream.
class PassStage final : public PassOutput {
public:
    // choice: as the scanner takes it, and outliving the stage.
    PassStage(FileTexts texts, const OccurrenceChoice *choice, PassOutput &next);
    void text(std::string_view bytes) override { take(bytes); }
    void replacement(std::string_view bytes) override { take(bytes); }
    // No more follows.
    void finish() { settle(true); }

private:
    void take(std::string_view bytes);
    void settle(bool atEnd);

    ReplacingScanner m_scanner;
    PassOutput &m_next;
    std::size_t m_piece;
    std::string m_buffer;
};

// The earlier listings of the same file, first first: for each, which occurrences it makes
// (nullptr: every one).
using EarlierListings = std::vector<const OccurrenceChoice *>;

// Streams size bytes of fd, as the earlier listings leave them, to out.
StreamResult streamListing(int fd, std::int64_t size, const ExchangeTexts &texts,
                           const EarlierListings &earlier, PassOutput &out, std::string &window,
                           const StopAsked &stop);

// The first line break of the file as the earlier listings leave it (CR LF when it has none):
// the one the texts' line breaks become for this listing.
StreamResult listingLineBreak(int fd, std::int64_t size, const ExchangeTexts &texts,
                              const EarlierListings &earlier, LineBreak &lineBreak,
                              std::string &window);

} // namespace qvext
