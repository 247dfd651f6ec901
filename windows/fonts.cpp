/*
 * Turns a Face into a QFont: faceInfo gives the families to ask for, the classic name first and a
 * generic name last, with a style hint, and platformFont sets them together with the size and the
 * weight. Qt tries the families in the order given, so the generic name at the end is used when
 * the desktop has none of the others.
 */
#include "fonts.h"

#include <QStringList>

namespace qvext {
namespace {

struct FaceInfo {
    QStringList families;
    QFont::StyleHint hint;
};

FaceInfo faceInfo(Face face)
{
    switch (face) {
    case Face::Fixedsys:
        return {{QStringLiteral("Fixedsys"), QStringLiteral("DejaVu Sans Mono"),
                 QStringLiteral("Liberation Mono"), QStringLiteral("Monospace")},
                QFont::Monospace};
    case Face::Terminal:
        return {{QStringLiteral("Terminal"), QStringLiteral("DejaVu Sans Mono"),
                 QStringLiteral("Liberation Mono"), QStringLiteral("Monospace")},
                QFont::Monospace};
    case Face::SmallFonts:
        return {{QStringLiteral("Small Fonts"), QStringLiteral("DejaVu Sans Condensed"),
                 QStringLiteral("Liberation Sans Narrow"), QStringLiteral("Sans Serif")},
                QFont::SansSerif};
    case Face::TimesNewRoman:
        return {{QStringLiteral("Times New Roman"), QStringLiteral("Liberation Serif"),
                 QStringLiteral("DejaVu Serif"), QStringLiteral("Serif")},
                QFont::Serif};
    case Face::MsSansSerif:
        break;
    }
    // MsSansSerif breaks out of the switch to here, and so does any Face value that has no case of
    // its own.
    return {{QStringLiteral("MS Sans Serif"), QStringLiteral("Microsoft Sans Serif"),
             QStringLiteral("Liberation Sans"), QStringLiteral("DejaVu Sans"),
             QStringLiteral("Sans Serif")},
            QFont::SansSerif};
}

} // namespace

QFont platformFont(Face face, double points, bool bold)
{
    const FaceInfo info = faceInfo(face);
    QFont font;
    font.setFamilies(info.families);
    font.setStyleHint(info.hint);
    // Fixed pitch is asked for exactly when the hint is Monospace, which here means Fixedsys and
    // Terminal.
    font.setFixedPitch(info.hint == QFont::Monospace);
    font.setPointSizeF(points);
    font.setBold(bold);
    return font;
}

} // namespace qvext
