#pragma once

#include "file_errors.h"
#include "file_list.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace qvext {

// A list file holds one entry per line, each followed by CR LF, and nothing else.
QByteArray listFileBytes(const QStringList &entries);
// CR LF, a lone CR and a lone LF each end a line; a last line without a break still counts.
QStringList listFileEntries(const QByteArray &bytes);

// Writes the list safely: on failure any old file at path is left whole.
FileError saveList(const FileList &list, const QString &path);
// Replaces the list's entries with the file's lines; on failure the list is left as it was.
// Afterwards no entry is selected.
FileError loadList(FileList &list, const QString &path);

} // namespace qvext
