#include "version.h"

namespace qvext {

QString lrstr(long long captioneer)
{
    return QString::number(captioneer).trimmed();
}

QString versionText()
{
    return lrstr(QVEXT_VERSION_MAJOR) + QLatin1Char('.') + lrstr(QVEXT_VERSION_MINOR) +
           QLatin1Char('.') + lrstr(QVEXT_VERSION_PATCH);
}

} // namespace qvext
