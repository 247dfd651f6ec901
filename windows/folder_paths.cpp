/*
 * Path helpers that work on raw byte paths without decoding them, plus folder reading that reports
 * failures in plain words. Joining, cleaning and splitting paths is textual and never touches the
 * disk. readFolder and unreadableFolder go to the system and turn errno into the short reasons the
 * browser shows.
 */
#include "folder_paths.h"

#include "path_text.h"

#include <QDir>
#include <QFile>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace qvext {
namespace {

QString reasonOf(int error)
{
    switch (error) {
    case ENOENT:
        return QStringLiteral("it does not exist");
    case ENOTDIR:
        return QStringLiteral("it is not a folder");
    case EACCES:
    case EPERM:
        return QStringLiteral("permission denied");
    default:
        // Other errors fall back to the C library's message, decoded from the local encoding.
        return QString::fromLocal8Bit(std::strerror(error));
    }
}

struct DirCloser {
    void operator()(DIR *dir) const { closedir(dir); }
};

} // namespace

QByteArray joinPath(const QByteArray &folder, const QByteArray &name)
{
    // One slash between, even when folder is "/": "/" and "etc" give "/etc".
    return folder.endsWith('/') ? folder + name : folder + '/' + name;
}

// Pure text, so ".." undoes the previous name even across a symbolic link, and ".." at the root
// stays there: "/a/./b/../../../c" gives "/c".
QByteArray cleanPath(const QByteArray &absolute)
{
    QByteArrayList kept;
    for (const QByteArray &part : absolute.split('/')) {
        if (part.isEmpty() || part == ".")
            continue;
        if (part == "..") {
            if (!kept.isEmpty())
                kept.removeLast();
            continue;
        }
        kept.append(part);
    }
    return '/' + kept.join('/');
}

QByteArray currentFolder()
{
    QByteArray buffer(256, '\0');
    // getcwd fails with ERANGE while the buffer is too small, so it doubles from 256 bytes; any
    // other error falls back to Qt's path, encoded.
    while (getcwd(buffer.data(), static_cast<size_t>(buffer.size())) == nullptr) {
        if (errno != ERANGE)
            return QFile::encodeName(QDir::currentPath());
        buffer.resize(buffer.size() * 2);
    }
    return QByteArray(buffer.constData());
}

QByteArray homeFolder()
{
    const QByteArray home = qgetenv("HOME");
    return home.isEmpty() ? QFile::encodeName(QDir::homePath()) : home;
}

QByteArray parentFolder(const QByteArray &clean)
{
    if (clean == "/" || clean.isEmpty())
        return {};
    const qsizetype cut = clean.lastIndexOf('/');
    // "/a" has its slash at 0 and goes up to "/"; "/a/b" goes to "/a".
    return cut <= 0 ? QByteArray("/") : clean.left(cut);
}

QByteArray lastName(const QByteArray &path)
{
    return path.mid(path.lastIndexOf('/') + 1);
}

QByteArray typedPath(const QByteArray &shownFolder, const QString &typed)
{
    if (typed.startsWith(QLatin1Char('/')))
        return pathBytes(typed);
    // Only "~/" is expanded; "~" alone or "~user" is taken as a name in the shown folder.
    if (typed.startsWith(QLatin1String("~/")))
        return joinPath(homeFolder(), pathBytes(typed.mid(2)));
    return joinPath(shownFolder, pathBytes(typed));
}

std::optional<QString> readFolder(const QByteArray &folder, QList<FolderEntry> &entries)
{
    entries.clear();
    const std::unique_ptr<DIR, DirCloser> dir(opendir(folder.constData()));
    if (!dir)
        return reasonOf(errno);
    const int at = dirfd(dir.get());
    while (const dirent *entry = readdir(dir.get())) {
        const QByteArray name(entry->d_name);
        if (name.startsWith('.'))
            continue; // hidden, and "." and ".."
        bool isFolder = entry->d_type == DT_DIR;
        bool isFile = entry->d_type == DT_REG;
        // DT_UNKNOWN comes from file systems that do not fill in d_type; fstatat follows links, so
        // a link is listed as what it points to.
        if (entry->d_type == DT_LNK || entry->d_type == DT_UNKNOWN) {
            struct stat info {};
            if (fstatat(at, entry->d_name, &info, 0) != 0)
                continue; // a dangling link names nothing to open
            isFolder = S_ISDIR(info.st_mode);
            isFile = S_ISREG(info.st_mode);
        }
        // Anything neither a folder nor a regular file is left out.
        if (isFolder || isFile)
            entries.append({name, isFolder});
    }
    return std::nullopt;
}

std::optional<QString> unreadableFolder(const QByteArray &folder)
{
    struct stat info {};
    if (stat(folder.constData(), &info) != 0)
        return reasonOf(errno);
    if (!S_ISDIR(info.st_mode))
        return reasonOf(ENOTDIR);
    // Listing a folder needs read permission and entering it needs execute.
    if (access(folder.constData(), R_OK | X_OK) != 0)
        return reasonOf(errno);
    return std::nullopt;
}

} // namespace qvext
