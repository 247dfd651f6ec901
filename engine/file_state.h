#pragma once

#include "line_breaks.h"
#include "run_journal.h"

namespace qvext {

// What a file written in place holds now, judged against its journal entry: the old bytes
// kept in the journal, and the new ones the run made of them (worked out again from the old
// ones and the run's texts).
enum class InPlaceState {
    Old,   // its bytes before the run
    New,   // what the run made of them
    Torn,  // one of them written part way over the other, as a write cut short leaves it
    Other, // anything else: another program changed it
};

// undoing: the write that may have been cut short put the old bytes back over the new ones
// (an undo); otherwise it put the new ones over the old (a run).
InPlaceState inPlaceState(int file, int journal, const FileEntry &entry, const Record &oldBytes,
                          const ExchangeTexts &texts, bool undoing);

} // namespace qvext
