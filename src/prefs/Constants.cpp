/*
 * Each getter looks up an environment variable at the moment it is called and falls back to a
 * default compiled into the program, so one build can be pointed at other services without
 * rebuilding.
 */
#include "prefs/Constants.h"

#include <QByteArray>
#include <QtGlobal>

namespace Constants {

QString deploymentValue(const char *envName, const char *buildDefault)
{
    const QByteArray fromEnv = qgetenv(envName);
    // An unset variable and one set to nothing both read as empty here, so exporting an empty
    // value brings back the default instead of blanking the setting.
    if (!fromEnv.isEmpty())
        return QString::fromUtf8(fromEnv);
    return QString::fromUtf8(buildDefault);
}

QString Keys::analyticsToken() { return deploymentValue("AMPORA_ANALYTICS_TOKEN", AMPORA_DEFAULT_ANALYTICS_TOKEN); }
QString Keys::pushAppId() { return deploymentValue("AMPORA_PUSH_APP_ID", AMPORA_DEFAULT_PUSH_APP_ID); }

QString Links::apiBaseURL() { return deploymentValue("AMPORA_API_BASE_URL", AMPORA_DEFAULT_API_BASE_URL); }
QString Links::designsBaseURL() { return deploymentValue("AMPORA_DESIGNS_BASE_URL", AMPORA_DEFAULT_DESIGNS_BASE_URL); }
QString Links::privacyURL() { return deploymentValue("AMPORA_PRIVACY_URL", AMPORA_DEFAULT_PRIVACY_URL); }
QString Links::termsURL() { return deploymentValue("AMPORA_TERMS_URL", AMPORA_DEFAULT_TERMS_URL); }
QString Links::storeURL() { return deploymentValue("AMPORA_STORE_URL", AMPORA_DEFAULT_STORE_URL); }
QString Links::analyticsServerURL() { return deploymentValue("AMPORA_ANALYTICS_SERVER_URL", AMPORA_DEFAULT_ANALYTICS_SERVER_URL); }

} // namespace Constants
