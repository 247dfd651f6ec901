/*
 * Builds the dotted version text from the project's version numbers and appends it to the program
 * name for the main window caption.
 */
#include "version.h"

#include "project_version.h"

namespace qvext {

QString lrstr(long long number)
{
    return QString::number(number).trimmed();
}

QString versionText()
{
    return lrstr(QVEXT_VERSION_MAJOR) + QLatin1Char('.') + lrstr(QVEXT_VERSION_MINOR) +
           QLatin1Char('.') + lrstr(QVEXT_VERSION_PATCH);
}

QString mainWindowCaption()
{
    return QStringLiteral("Quillfen VEXT, Version ") + versionText();
}

} // namespace qvext
