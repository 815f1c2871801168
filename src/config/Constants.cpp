/*
 * Looks up each deployment value by its environment variable and falls back to the constant from
 * BuildConfig. Nothing is cached, so a call sees the environment as it is at that moment.
 */
#include "config/Constants.h"

#include "config/BuildConfig.h"

#include <QByteArray>
#include <QtGlobal>

namespace Constants {

QString deploymentValue(const char *envName, const char *buildDefault)
{
    // qgetenv() gives an empty array for an unset variable as well as an empty one, so setting a
    // variable to nothing selects the build default and cannot blank it.
    const QByteArray fromEnv = qgetenv(envName);
    if (!fromEnv.isEmpty())
        return QString::fromUtf8(fromEnv);
    return QString::fromUtf8(buildDefault);
}

QString Keys::analyticsToken()
{
    return deploymentValue("AMPORA_ANALYTICS_TOKEN", BuildConfig::analyticsToken);
}
QString Keys::pushAppId()
{
    return deploymentValue("AMPORA_PUSH_APP_ID", BuildConfig::pushAppId);
}

QString Links::apiBaseURL()
{
    return deploymentValue("AMPORA_API_BASE_URL", BuildConfig::apiBaseURL);
}
QString Links::designsBaseURL()
{
    return deploymentValue("AMPORA_DESIGNS_BASE_URL", BuildConfig::designsBaseURL);
}
QString Links::privacyURL()
{
    return deploymentValue("AMPORA_PRIVACY_URL", BuildConfig::privacyURL);
}
QString Links::termsURL()
{
    return deploymentValue("AMPORA_TERMS_URL", BuildConfig::termsURL);
}
QString Links::storeURL()
{
    return deploymentValue("AMPORA_STORE_URL", BuildConfig::storeURL);
}
QString Links::analyticsServerURL()
{
    return deploymentValue("AMPORA_ANALYTICS_SERVER_URL", BuildConfig::analyticsServerURL);
}

} // namespace Constants
