#pragma once

#include "run_types.h"

#include <optional>
#include <string>
#include <string_view>

namespace qvext {

// Gives path the whole of data as its content, on the disk when this returns. A new file
// takes the old one's place by rename, so a crash leaves it wholly old or wholly new, and it
// gets the old one's owner, group, mode, ACLs and extended attributes; a symbolic link stays
// a link. A file with other names (hard links), or one whose identity a new file could not
// take, is written over in place so that all its names keep it.
std::optional<FileFailure> replaceFileContents(const std::string &path, std::string_view data);

} // namespace qvext
