#pragma once

#include "file_list.h"
#include "run_types.h"

#include <QByteArray>
#include <QByteArrayList>
#include <QString>
#include <climits>
#include <cstdint>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

namespace qvext {

// A list file holds one entry per line, each followed by CR LF, and nothing else; entries
// are bytes, stored as they are.
QByteArray listFileBytes(const QByteArrayList &entries);

// What a file must keep to, to be taken for a list: a file that is not one (a large text,
// a picture) is refused before it replaces anything, instead of becoming millions of
// entries that name no file.
struct ListFileLimits {
    std::int64_t maxBytes = std::int64_t{128} << 20;
    std::int64_t maxEntries = 1'000'000;
    std::int64_t maxLineBytes = PATH_MAX - 1; // a path the system can open, without its NUL
};

// Why a file is not a list.
struct ListFileProblem {
    enum class Kind {
        TooLarge,       // found: its size (for a pipe, more than the limit); no line
        TooManyEntries, // line: the first line past the limit
        NulByte,        // line: the first line holding one; no file name can
        LineTooLong,    // line: the first such line; found: its length
    };
    Kind kind = Kind::TooLarge;
    std::int64_t line = 0; // counted from 1
    std::int64_t found = 0;
    std::int64_t limit = 0; // the limit it breaks

    bool operator==(const ListFileProblem &) const = default;
};

// The entries of a list file's bytes, or the first thing that makes them no list. CR LF, a
// lone CR and a lone LF each end a line; a last line without a break still counts.
std::variant<QByteArrayList, ListFileProblem> checkedListEntries(const QByteArray &bytes,
                                                                 const ListFileLimits &limits = {});

// Why a list file was not loaded: it could not be read, or it is not a list.
using ListFileError = std::variant<FileFailure, ListFileProblem>;

// The entries of the list file at path: a regular file, or a pipe read to its end (but not
// past the size limit).
std::variant<QByteArrayList, ListFileError> readListFile(const QByteArray &path,
                                                         const ListFileLimits &limits = {});

// What the user reads about a file that is not a list: "The file PATH is not a file list:
// line 3 holds a NUL byte, which no file name can hold."
QString listFileRefusal(const QByteArray &path, const ListFileProblem &problem);

// Whether a list file can hold the name: a line break in it would split it into two entries.
bool listFileCanHold(QByteArrayView name);
// The entries a list file cannot hold, each with its number counted from 1.
std::vector<std::pair<qsizetype, QByteArray>> entriesNoListCanHold(const QByteArrayList &entries);

// Writes the list safely: on failure any old file at path is left whole. The caller has
// refused a list with an entry no list file can hold (entriesNoListCanHold).
std::optional<FileFailure> saveList(const FileList &list, const QByteArray &path);
// Replaces the list's entries with the file's lines; when the file cannot be read or is no
// list, the list is left as it was. Afterwards no entry is selected.
std::optional<ListFileError> loadList(FileList &list, const QByteArray &path,
                                      const ListFileLimits &limits = {});

} // namespace qvext
