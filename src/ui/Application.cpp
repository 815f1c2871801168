/*
 * Turns the window system's state changes into become-active and resign-active notifications, and
 * keeps the session from idling while it is asked to. State changes are followed only after
 * attach(), which needs the QGuiApplication to exist. Screens use the counted hold and release
 * calls; these end in setIdleTimerDisabled(), which passes only real changes on to IdleHold.
 */
#include "ui/Application.h"

#include "core/NotificationCenter.h"
#include "core/Trace.h"
#include "ui/Window.h"

#include <QGuiApplication>
#include <QWindow>

Application &Application::shared()
{
    // Created on first use and never deleted, so it stays valid during shutdown.
    static Application *app = new Application;
    return *app;
}

Application::Application()
{
    // When the session's answer to a hold is in, had or not.
    connect(&idleHold_, &IdleHold::settled, this,
            [](bool held, const QString &) { Trace::mark(held ? "idle-held" : "idle-not-held"); });
}

void Application::setKeyWindow(Window *window)
{
    keyWindow_ = window;
    idleHold_.setWindow(window ? window->windowHandle() : nullptr);
}

void Application::attach()
{
    if (attached_)
        return;
    attached_ = true;
    // Taken before connecting, so the first change is compared with the state at that moment.
    lastState_ = QGuiApplication::applicationState();
    connect(qGuiApp, &QGuiApplication::applicationStateChanged, this, &Application::onStateChanged);
}

void Application::onStateChanged(Qt::ApplicationState state)
{
    const Qt::ApplicationState previous = lastState_;
    lastState_ = state;
    // Only moves into or out of the active state are posted; going from inactive to hidden, say,
    // posts nothing.
    if (state == Qt::ApplicationActive && previous != Qt::ApplicationActive)
        NotificationCenter::defaultCenter().post(Notifications::applicationDidBecomeActive, this);
    else if (previous == Qt::ApplicationActive && state != Qt::ApplicationActive)
        NotificationCenter::defaultCenter().post(Notifications::applicationWillResignActive, this);
}

Application::ActivationState Application::activationState() const
{
    if (!keyWindow_ || !keyWindow_->isVisible())
        return ActivationState::Unattached;
    switch (QGuiApplication::applicationState()) {
    case Qt::ApplicationActive:
        return ActivationState::ForegroundActive;
    case Qt::ApplicationInactive:
        return ActivationState::ForegroundInactive;
    default:
        return ActivationState::Background;
    }
}

void Application::activateFromOutside()
{
    if (keyWindow_)
        keyWindow_->bringToFront();
    // Posted even when the application is already active, so observers can get this notification
    // without a resign-active before it.
    NotificationCenter::defaultCenter().post(Notifications::applicationDidBecomeActive, this);
}

void Application::setIdleTimerDisabled(bool disabled)
{
    if (disabled == idleRequested_)
        return;
    idleRequested_ = disabled;
    if (disabled)
        idleHold_.hold(keyWindow_ ? keyWindow_->windowHandle() : nullptr);
    else
        idleHold_.release();
}

void Application::holdIdleTimer()
{
    // Only the first hold and the last release act: two screens holding take the count to 2, one
    // leaving makes it 1 and changes nothing, the second makes it 0 and releases.
    if (idleHolds_++ == 0)
        setIdleTimerDisabled(true);
}

void Application::releaseIdleTimer()
{
    // A release without a hold is ignored, so the count never drops below 0.
    if (idleHolds_ > 0 && --idleHolds_ == 0)
        setIdleTimerDisabled(false);
}
