#include "list_file.h"

#include "file_save.h"
#include "path_text.h"
#include "preview.h"

namespace qvext {

QByteArray listFileBytes(const QByteArrayList &entries)
{
    QByteArray bytes;
    for (const QByteArray &entry : entries) {
        bytes += entry;
        bytes += "\r\n";
    }
    return bytes;
}

QByteArrayList listFileEntries(const QByteArray &bytes)
{
    QByteArrayList entries;
    qsizetype pos = 0;
    while (pos < bytes.size()) {
        qsizetype end = pos;
        while (end < bytes.size() && bytes[end] != '\r' && bytes[end] != '\n')
            ++end;
        entries.append(bytes.mid(pos, end - pos));
        pos = end + 1;
        if (end + 1 < bytes.size() && bytes[end] == '\r' && bytes[end + 1] == '\n')
            ++pos;
    }
    return entries;
}

std::optional<FileFailure> saveList(const FileList &list, const QByteArray &path)
{
    const QByteArray bytes = listFileBytes(list.entries());
    return replaceFileContents(
        enginePath(path),
        std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
}

std::optional<FileFailure> loadList(FileList &list, const QByteArray &path)
{
    std::string bytes;
    if (std::optional<FileFailure> bad = readWholeFile(enginePath(path), bytes))
        return bad;
    list.assign(listFileEntries(QByteArray::fromStdString(bytes)));
    return std::nullopt;
}

} // namespace qvext
