/*
 * Maps each status row to its fixed line of text; only the Replaced row puts the counter into its
 * text.
 */
#include "status.h"

namespace qvext {

std::string statusText(StatusRow row, std::int64_t counter)
{
    switch (row) {
    case StatusRow::Loading:
        return "Loading file into memory...";
    case StatusRow::Scanning:
        return "Scanning file for instances...";
    case StatusRow::ReplacingStarted:
        return "Finding and replacing instances 0...";
    case StatusRow::Replaced:
        return "Finding and replacing instances " + std::to_string(counter) + "...";
    case StatusRow::Saving:
        return "Saving corrected file(s). Please wait, this may take a moment...";
    case StatusRow::Ready:
        break;
    }
    // Ready reaches this line, and so does any value outside the enumerators, since the switch has
    // no default.
    return "Ready.";
}

} // namespace qvext
