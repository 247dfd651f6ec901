#pragma once

#include "line_breaks.h"
#include "run_journal.h"

namespace qvext {

// What a file written in place holds now, judged against its journal entry: the old bytes
// kept in the journal, and the new ones the run made of them (worked out again from the old
// ones and the run's texts).
enum class InPlaceState {
    Old, // its bytes before the run
    New, // what the run made of them
    // A mix of the two, each byte where the file would hold it: the old bytes outside one
    // stretch that holds the new ones, and a size between the two. A write cut short leaves
    // that, whether it put the new bytes over the old (a run) or the old back over the new (an
    // undo, a recovery), and so does any number of recoveries cut short in turn, each putting
    // old bytes back from the start.
    Torn,
    Other, // anything else: another program changed it
};

InPlaceState inPlaceState(int file, int journal, const FileEntry &entry, const Record &oldBytes,
                          const ExchangeTexts &texts);

} // namespace qvext
