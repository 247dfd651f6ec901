#pragma once

#include <optional>
#include <string>

namespace qvext {

// Why a file operation failed, in words a user understands ("cannot read: permission denied").
using FileError = std::optional<std::string>;

std::string errorWords(int errnoValue);
std::string failure(const char *action, int errnoValue);

// Paths come from list files and text fields: anything the system cannot take as a path
// is reported instead of being cut short at a NUL.
FileError checkPathText(const std::string &path);

} // namespace qvext
