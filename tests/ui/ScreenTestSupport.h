#pragma once

// Shared set-up of the screen tests: a clean analytics main instance (with an
// empty queue) and clean preferences.

#include "TestHelpers.h"

#include "analytics/AnalyticsClient.h"
#include "app/MainStoryboard.h"
#include "platform/core/UserDefaults.h"
#include "prefs/Constants.h"

#include <QFile>

namespace ScreenTestSupport {

inline AnalyticsClient *freshAnalytics()
{
    if (AnalyticsClient *old = AnalyticsClient::mainInstance()) {
        QFile::remove(old->queueFilePath());
        delete old;
    }
    AnalyticsSettings s;
    s.token = QStringLiteral("0123456789abcdef0123456789abcdef");
    s.trackAutomaticEvents = false;
    return AnalyticsClient::initialize(s);
}

inline QStringList eventNames()
{
    return TestHelpers::queuedEventNames(AnalyticsClient::mainInstance()->queueFilePath());
}

inline QList<QJsonObject> events()
{
    return TestHelpers::queuedEvents(AnalyticsClient::mainInstance()->queueFilePath());
}

// The screens' storyboard, a new analytics queue and empty preferences.
inline void freshApp(bool onboardingDone)
{
    registerMainStoryboard();
    freshAnalytics();
    UserDefaults::standard().removeAll();
    if (onboardingDone)
        UserDefaults::standard().setBool(true, Constants::UD::onboarding);
}

} // namespace ScreenTestSupport
