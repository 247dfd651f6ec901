#pragma once

#include <QByteArray>
#include <QString>
#include <string>
#include <string_view>

namespace qvext {

// The length of the well-formed UTF-8 sequence that begins at text[at] (no overlong forms,
// no surrogates, nothing above U+10FFFF), or 0.
std::size_t utf8Length(std::string_view text, std::size_t at);

// A path's bytes as text to show: UTF-8 where the bytes are UTF-8; any other byte, and any
// control character, as a visible escape such as \xE9. For showing only: the bytes
// themselves are what is stored and opened.
QString displayPath(const QByteArray &path);

// A name typed by the user as the bytes of a path.
QByteArray pathBytes(const QString &typed);

// The bytes as the engine takes them.
inline std::string enginePath(const QByteArray &path)
{
    return path.toStdString();
}

} // namespace qvext
