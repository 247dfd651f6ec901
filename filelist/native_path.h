#pragma once

#include <QFile>
#include <QString>
#include <string>

namespace qvext {

// A path as the engine's system calls take it: in the file system's own encoding, so a
// name that is not valid text still reaches the same file.
inline std::string nativePath(const QString &path)
{
    return QFile::encodeName(path).toStdString();
}

} // namespace qvext
