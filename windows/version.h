#pragma once

#include <QString>

namespace qvext {

// A number as decimal text without blanks.
QString lrstr(long long captioneer);

// The program's major, minor and revision numbers joined by ".": "1.0.6".
QString versionText();

} // namespace qvext
