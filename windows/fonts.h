#pragma once

#include <QFont>

namespace qvext {

// The faces the windows are drawn with. Each is asked for by its classic name first, so a
// desktop that has it shows it; where it is missing, the nearest one stands in: fixed-pitch
// for Fixedsys and Terminal, a narrow face for Small Fonts.
enum class Face { MsSansSerif, Fixedsys, Terminal, SmallFonts, TimesNewRoman };

QFont platformFont(Face face, double points, bool bold = false);

// Every window's own font, which its controls take unless they have one of their own.
inline QFont windowFont()
{
    return platformFont(Face::MsSansSerif, 8.25);
}

} // namespace qvext
