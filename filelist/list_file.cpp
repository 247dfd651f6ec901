#include "list_file.h"

#include "native_path.h"
#include "safe_save.h"
#include "working_text.h"

#include <QFile>

namespace qvext {

QByteArray listFileBytes(const QStringList &entries)
{
    QByteArray bytes;
    for (const QString &entry : entries) {
        bytes += QFile::encodeName(entry);
        bytes += "\r\n";
    }
    return bytes;
}

QStringList listFileEntries(const QByteArray &bytes)
{
    QStringList entries;
    qsizetype pos = 0;
    while (pos < bytes.size()) {
        qsizetype end = pos;
        while (end < bytes.size() && bytes[end] != '\r' && bytes[end] != '\n')
            ++end;
        entries.append(QFile::decodeName(bytes.mid(pos, end - pos)));
        pos = end + 1;
        if (end + 1 < bytes.size() && bytes[end] == '\r' && bytes[end + 1] == '\n')
            ++pos;
    }
    return entries;
}

FileError saveList(const FileList &list, const QString &path)
{
    const QByteArray bytes = listFileBytes(list.entries());
    return replaceFileContents(nativePath(path), std::string_view(bytes.constData(), bytes.size()));
}

FileError loadList(FileList &list, const QString &path)
{
    std::string bytes;
    SilentObserver quiet;
    if (FileError bad = loadWorkingText(nativePath(path), bytes, quiet))
        return bad;
    list.assign(listFileEntries(QByteArray::fromStdString(bytes)));
    return std::nullopt;
}

} // namespace qvext
