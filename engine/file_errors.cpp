/*
 * Turns errno values into short lowercase phrases for messages, and checks path text before it is
 * used. errorWords gives fixed words for common errno values and falls back on strerror. failure
 * puts an action before them, with a colon between. checkPathText rejects an empty path and one
 * with an embedded NUL.
 */
#include "file_errors.h"

#include <cerrno>
#include <cstring>

namespace qvext {

std::string errorWords(int errnoValue)
{
    switch (errnoValue) {
    case ENOENT:
        return "no such file or folder";
    case EACCES:
    case EPERM:
        return "permission denied";
    case EISDIR:
        return "it is a folder";
    case ENOTDIR:
        return "a part of the path is not a folder";
    case ENAMETOOLONG:
        return "the path is too long";
    case ENOSPC:
    case EDQUOT:
        return "the disk is full";
    case EROFS:
        return "the disk is read-only";
    case EFBIG:
        return "the file is too large";
    case ENOMEM:
        return "not enough memory to hold it";
    case ELOOP:
        return "too many symbolic links in the path";
    case EIO:
        return "an input/output error on the disk";
    default:
        break;
    }
    // Values not listed use strerror's text with its first letter lowered, so "Bad file
    // descriptor" becomes "bad file descriptor" and matches the fixed phrases.
    std::string words = std::strerror(errnoValue);
    if (!words.empty() && words[0] >= 'A' && words[0] <= 'Z')
        words[0] = static_cast<char>(words[0] - 'A' + 'a');
    return words;
}

std::string failure(const char *action, int errnoValue)
{
    return std::string(action) + ": " + errorWords(errnoValue);
}

FileError checkPathText(const std::string &path)
{
    if (path.empty())
        return "no file name was given";
    if (path.find('\0') != std::string::npos)
        return "not a valid path";
    return std::nullopt;
}

} // namespace qvext
