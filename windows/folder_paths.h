#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <optional>

namespace qvext {

// Paths here are the bytes of Linux file names, which need not be UTF-8: they are joined,
// cleaned and listed as bytes and become text only to be shown (displayPath).

// folder + "/" + name, with no separator added when the folder already ends in one.
QByteArray joinPath(const QByteArray &folder, const QByteArray &name);

// An absolute path with "." and ".." worked out and repeated or trailing separators
// dropped, as the folders the browser shows are written. ".." of the root is the root.
QByteArray cleanPath(const QByteArray &absolute);

// The process's working directory, exactly as the system gives it.
QByteArray currentFolder();

// The home folder: $HOME, or where the system says the home folder is.
QByteArray homeFolder();

// The folder that holds a clean path, or the empty path for the root.
QByteArray parentFolder(const QByteArray &clean);

// What follows the last separator.
QByteArray lastName(const QByteArray &path);

// The path a name typed into a name box stands for: a full path ("/...") as typed, "~/..."
// under the home folder, anything else inside the shown folder.
QByteArray typedPath(const QByteArray &shownFolder, const QString &typed);

struct FolderEntry {
    QByteArray name;
    bool isFolder = false; // after following a symbolic link
};

// The entries of a folder, hidden ones (".name") left out, "." and ".." too; files are
// regular files only. Nothing when the folder can be read, else why not.
std::optional<QString> readFolder(const QByteArray &folder, QList<FolderEntry> &entries);

// Why a folder cannot be listed, or nothing when it can.
std::optional<QString> unreadableFolder(const QByteArray &folder);

} // namespace qvext
