/*
 * Hands the store page, the analytics settings and the push set-up to shared instances at launch,
 * keeping nothing in the delegate itself. The push calls depend on their order, and the permission
 * answer may arrive after launch has returned.
 */
#include "app/AppDelegate.h"

#include "analytics/AnalyticsClient.h"
#include "analytics/PushClient.h"
#include "app/NotificationPermissionPrompt.h"
#include "ui/StoreReview.h"
#include "config/Constants.h"

#include <cstdio>

AppDelegate::AppDelegate(QObject *parent)
    : QObject(parent)
{
}

bool AppDelegate::applicationDidFinishLaunchingWithOptions(const LaunchOptions &launchOptions)
{
    // The rating prompt lives in the platform layer; it learns the store page here.
    StoreReview::shared().setStoreURL(QUrl(Constants::Links::storeURL()));

    AnalyticsSettings analytics;
    analytics.token = Constants::Keys::analyticsToken();
    analytics.trackAutomaticEvents = true;
    analytics.flushIntervalSeconds = 60;
    // Empty, so this client can become the main instance, the one MixPanelHelper reports to.
    analytics.instanceName = QString();
    analytics.optOutTrackingByDefault = false;
    analytics.useDeviceIdAsDistinctId = false;
    analytics.superProperties = {};
    analytics.serverURL = Constants::Links::analyticsServerURL();
    AnalyticsClient::initialize(analytics);

    PushClient &push = PushClient::shared();
    // Comes first because the next two calls log at level 6, which the initial console level would
    // swallow.
    push.setLogLevel(6, 0);
    push.initialize(launchOptions);
    push.setAppId(Constants::Keys::pushAppId());
    // Must precede the prompt: with no remembered answer and no presenter, it would report false
    // without asking.
    push.setPresenter(&NotificationPermissionPrompt::present);
    push.promptForPushNotifications([](bool accepted) {
        std::printf("User accepted notifications: %s\n", accepted ? "true" : "false");
        std::fflush(stdout);
    });
    return true;
}

SceneConfiguration AppDelegate::applicationConfigurationForConnectingSceneSession(const QString &sessionRole)
{
    return SceneConfiguration{QStringLiteral("Default Configuration"), sessionRole};
}

void AppDelegate::applicationDidDiscardSceneSessions()
{
}
