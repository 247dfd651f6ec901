#pragma once

#include "preview.h"

#include <functional>
#include <string>
#include <string_view>

namespace qvext {

// The changes of a preview as a unified diff of oldText (the file as it is) against the
// preview's text, lines split at LF, three lines of context; nothing when nothing changes.
// Written piece by piece, so a large diff need not be held whole.
using DiffSink = std::function<void(std::string_view)>;
void unifiedDiff(std::string_view oldText, const PreviewResult &preview, const std::string &label,
                 const DiffSink &write);
std::string unifiedDiff(std::string_view oldText, const PreviewResult &preview,
                        const std::string &label);

} // namespace qvext
