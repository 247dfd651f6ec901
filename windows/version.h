#pragma once

#include <QString>

namespace qvext {

// A number as decimal text without blanks.
QString lrstr(long long number);

// The program's major, minor and revision numbers joined by ".": "1.0.6".
QString versionText();

// The main window's caption: the program's name and its version.
QString mainWindowCaption();

} // namespace qvext
