/*
 * Checks UTF-8 sequences one at a time and builds the text a path is shown as. displayPath walks
 * the bytes with utf8Length, copying each well-formed sequence as UTF-8. A byte that starts no
 * valid sequence, or is a one-byte control character, becomes a \xHH escape, and the walk moves on
 * by one byte. pathBytes goes the other way, through QFile's file name encoding.
 */
#include "path_text.h"

#include <QFile>

namespace qvext {
std::size_t utf8Length(std::string_view text, std::size_t at)
{
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[at + i]); };
    const unsigned char lead = byte(0);
    if (lead < 0x80)
        return 1;
    // The lead byte gives the length and narrows the second byte, which rules out overlong
    // forms, surrogates and code points past U+10FFFF.
    std::size_t length = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0)
            low = 0xA0;
        else if (lead == 0xED)
            high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0)
            low = 0x90;
        else if (lead == 0xF4)
            high = 0x8F;
    } else {
        // Bytes 0x80 to 0xC1 and 0xF5 to 0xFF start no sequence.
        return 0;
    }
    // A sequence cut off by the end of the text is refused before any byte past the end is read.
    // Example: E0 followed by 9F is refused, because after E0 the next byte must be at least A0.
    if (text.size() - at < length || byte(1) < low || byte(1) > high)
        return 0;
    for (std::size_t i = 2; i < length; ++i) {
        if (byte(i) < 0x80 || byte(i) > 0xBF)
            return 0;
    }
    return length;
}

QString displayPath(const QByteArray &path)
{
    QString shown;
    shown.reserve(path.size());
    const auto *bytes = reinterpret_cast<const unsigned char *>(path.constData());
    const std::string_view text(path.constData(), static_cast<std::size_t>(path.size()));
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t length = utf8Length(text, i);
        // 0x7F is tested here because utf8Length gives it length 1, like any other ASCII byte.
        if (length == 0 || (length == 1 && (bytes[i] < 0x20 || bytes[i] == 0x7F))) {
            static const char hex[] = "0123456789ABCDEF";
            shown += QLatin1String("\\x");
            shown += QLatin1Char(hex[bytes[i] >> 4]);
            shown += QLatin1Char(hex[bytes[i] & 15]);
            ++i;
            continue;
        }
        shown += QString::fromUtf8(path.constData() + i, static_cast<qsizetype>(length));
        i += length;
    }
    return shown;
}

QByteArray pathBytes(const QString &typed)
{
    return QFile::encodeName(typed);
}

} // namespace qvext
