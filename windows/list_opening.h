#pragma once

#include "run_types.h"

#include <QByteArray>
#include <QString>

class QWidget;

namespace qvext {

struct WindowContext;

// "1 entry", "2 entries".
QString entryCount(qsizetype count);

// "The file list could not be saved as PATH: cannot write: the disk is full."; what says
// what was tried, with %1 for the path.
QString listFileFailure(const QString &what, const QByteArray &path, const FileFailure &failure);

// Replaces the file list with the list file at path, as Open File List does, and says so on
// the status line. A file that cannot be read, or is not a list, is reported in a message
// over parent and the file list stays as it was. A busy pointer shows while it loads.
bool openListFile(WindowContext &context, QWidget *parent, const QByteArray &path);

} // namespace qvext
