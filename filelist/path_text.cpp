#include "path_text.h"

#include <QFile>

namespace qvext {
namespace {

// The length of the well-formed UTF-8 sequence at p (no overlong forms, no surrogates,
// nothing above U+10FFFF), or 0.
int sequenceLength(const unsigned char *p, qsizetype left)
{
    const unsigned char b = p[0];
    if (b < 0x80)
        return 1;
    int length = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (b >= 0xC2 && b <= 0xDF) {
        length = 2;
    } else if (b >= 0xE0 && b <= 0xEF) {
        length = 3;
        if (b == 0xE0)
            low = 0xA0;
        else if (b == 0xED)
            high = 0x9F;
    } else if (b >= 0xF0 && b <= 0xF4) {
        length = 4;
        if (b == 0xF0)
            low = 0x90;
        else if (b == 0xF4)
            high = 0x8F;
    } else {
        return 0;
    }
    if (left < length || p[1] < low || p[1] > high)
        return 0;
    for (int i = 2; i < length; ++i) {
        if (p[i] < 0x80 || p[i] > 0xBF)
            return 0;
    }
    return length;
}

} // namespace

QString displayPath(const QByteArray &path)
{
    QString shown;
    shown.reserve(path.size());
    const auto *bytes = reinterpret_cast<const unsigned char *>(path.constData());
    for (qsizetype i = 0; i < path.size();) {
        const int length = sequenceLength(bytes + i, path.size() - i);
        if (length == 0 || (length == 1 && (bytes[i] < 0x20 || bytes[i] == 0x7F))) {
            static const char hex[] = "0123456789ABCDEF";
            shown += QLatin1String("\\x");
            shown += QLatin1Char(hex[bytes[i] >> 4]);
            shown += QLatin1Char(hex[bytes[i] & 15]);
            ++i;
            continue;
        }
        shown += QString::fromUtf8(path.constData() + i, length);
        i += length;
    }
    return shown;
}

QByteArray pathBytes(const QString &typed)
{
    return QFile::encodeName(typed);
}

} // namespace qvext
