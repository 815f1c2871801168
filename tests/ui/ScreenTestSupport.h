#pragma once

// Shared set-up of the screen tests: a clean analytics main instance (with an
// empty queue) and clean preferences.

#include "AnalyticsQueue.h"
#include "Wait.h"

#include "analytics/AnalyticsClient.h"
#include "catalog/CacheManager.h"
#include "app/MainStoryboard.h"
#include "core/ReviewBudget.h"
#include "core/UserDefaults.h"
#include "ui/Application.h"
#include "config/Constants.h"

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QGuiApplication>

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

// No design video left in the media cache from an earlier test.
inline void emptyMediaCache()
{
    const QDir cache(CacheManager::shared().mainDirectoryUrl());
    for (const QString &f : cache.entryList(QDir::Files))
        QFile::remove(cache.filePath(f));
}

// The rating prompt on screen, if one shows.
inline QDialog *ratePrompt()
{
    for (QWidget *w : QApplication::topLevelWidgets()) {
        if (w->objectName() == QLatin1String("ratePrompt") && w->isVisible())
            return qobject_cast<QDialog *>(w);
    }
    return nullptr;
}

// Makes window the active key window with a fresh review budget, so a
// store review request shows its prompt; any prompt already up is closed.
inline bool readyForRatePrompt(Window *window)
{
    QFile::remove(ReviewBudget::defaultStateFile());
    while (QDialog *d = ratePrompt())
        d->close();
    Application::shared().setKeyWindow(window);
    window->activateWindow();
    return TestHelpers::waitUntil(
        [] { return Application::shared().activationState() == Application::ActivationState::ForegroundActive; });
}

} // namespace ScreenTestSupport
