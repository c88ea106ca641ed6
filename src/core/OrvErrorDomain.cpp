/*
 * Builds errors whose message is the "NSLocalizedDescription" entry of the user info. Without that
 * entry the message is empty, and other entries are not kept.
 */
#include "core/OrvErrorDomain.h"

#include "TovraBuildInfo.h"

QString OrvErrorDomain::domain()
{
    return QStringLiteral("%1.ErrorDomain").arg(QStringLiteral(TOVRA_BUNDLE_IDENTIFIER));
}

OrvError OrvErrorDomain::errorWithErrorCode(long long code, const QVariantMap& userInfo)
{
    return errorInDomain(domain(), code, userInfo);
}

OrvError OrvErrorDomain::errorInDomain(const QString& domain, long long code, const QVariantMap& userInfo)
{
    return OrvError(domain, code, userInfo.value(QStringLiteral("NSLocalizedDescription")).toString());
}
