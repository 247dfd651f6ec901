#include "dropped_paths.h"

#include <QSysInfo>

namespace qvext {
namespace {

// The path of one file URL, or nothing when it names no local file.
QByteArray localPath(QByteArray uri)
{
    if (!uri.toLower().startsWith("file:"))
        return {};
    uri.remove(0, 5);
    // A query or a fragment is no part of a name (a name's own "?" and "#" come encoded).
    qsizetype cut = -1;
    for (const char end : {'?', '#'}) {
        const qsizetype at = uri.indexOf(end);
        if (at >= 0 && (cut < 0 || at < cut))
            cut = at;
    }
    if (cut >= 0)
        uri.truncate(cut);
    if (uri.startsWith("//")) {
        const qsizetype slash = uri.indexOf('/', 2);
        if (slash < 0)
            return {};
        const QByteArray host = uri.mid(2, slash - 2).toLower();
        if (!host.isEmpty() && host != "localhost" &&
            host != QSysInfo::machineHostName().toLower().toUtf8())
            return {};
        uri.remove(0, slash);
    }
    if (!uri.startsWith('/'))
        return {};
    return QByteArray::fromPercentEncoding(uri);
}

} // namespace

QByteArrayList droppedPaths(const QByteArray &uriList)
{
    QByteArrayList paths;
    for (QByteArray line : uriList.split('\n')) {
        line = line.trimmed(); // the CR of CR LF, and blanks some programs add
        if (line.isEmpty() || line.startsWith('#'))
            continue;
        if (const QByteArray path = localPath(line); !path.isEmpty())
            paths.append(path);
    }
    return paths;
}

} // namespace qvext
