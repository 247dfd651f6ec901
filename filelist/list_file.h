#pragma once

#include "file_list.h"
#include "run_types.h"

#include <QByteArray>
#include <QByteArrayList>
#include <optional>

namespace qvext {

// A list file holds one entry per line, each followed by CR LF, and nothing else; entries
// are bytes, stored as they are.
QByteArray listFileBytes(const QByteArrayList &entries);
// CR LF, a lone CR and a lone LF each end a line; a last line without a break still counts.
QByteArrayList listFileEntries(const QByteArray &bytes);

// Writes the list safely: on failure any old file at path is left whole.
std::optional<FileFailure> saveList(const FileList &list, const QByteArray &path);
// Replaces the list's entries with the file's lines; on failure the list is left as it was.
// Afterwards no entry is selected.
std::optional<FileFailure> loadList(FileList &list, const QByteArray &path);

} // namespace qvext
