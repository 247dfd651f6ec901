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

// Says on the status line what was done with the list file at path: what holds %1 for the
// file's name and %2 for how many entries the list has, "Saved the file list as %1: %2."
void showListDone(WindowContext &context, const QString &what, const QByteArray &path);

// Replaces the file list with the list file at path, as Open File List does, and says so on
// the status line. A file that cannot be read, or is not a list, is reported in a message
// over parent and the file list stays as it was. A busy pointer shows while it loads.
bool openListFile(WindowContext &context, QWidget *parent, const QByteArray &path);

} // namespace qvext
