#pragma once

#include <QByteArray>
#include <QByteArrayList>
#include <QString>
#include <functional>
#include <optional>

namespace qvext {

struct Launch {
    QString program;
    QByteArrayList arguments; // bytes, as the file list keeps paths
};

// How Edit File... starts an editor on a file list entry (empty: no file). The entry is one
// argument of exactly its bytes, never split at blanks and never seen by a shell, and is made
// absolute first, so no entry can pass for an option. The editor is the first graphical
// text editor found among common ones, else the desktop's opener. findProgram gives a
// program's full path or the empty text. No value: nothing that could open it.
std::optional<Launch> editorLaunch(const QByteArray &entry,
                                   const std::function<QString(const QString &)> &findProgram);
// The same for a path typed as text.
std::optional<Launch> editorLaunch(const QString &entry,
                                   const std::function<QString(const QString &)> &findProgram);

} // namespace qvext
