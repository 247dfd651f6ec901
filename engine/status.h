#pragma once

#include <cstdint>
#include <string>

namespace qvext {

// The status line's texts, in the order a file goes through them.
enum class StatusRow {
    Loading,          // "Loading file into memory..."
    Scanning,         // "Scanning file for instances..."
    ReplacingStarted, // "Finding and replacing instances 0..."
    Replaced,         // "Finding and replacing instances <counter>..."
    Saving,           // "Saving corrected file(s). Please wait, this may take a moment..."
    Ready,            // "Ready."
};

// The counter is only shown by StatusRow::Replaced.
std::string statusText(StatusRow row, std::int64_t counter);

} // namespace qvext
