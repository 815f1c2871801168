#include "ui/Application.h"

#include "core/Logging.h"
#include "core/NotificationCenter.h"
#include "ui/Window.h"

#include <QGuiApplication>
#include <QWindow>

Application &Application::shared()
{
    static Application *app = new Application;
    return *app;
}

Application::Application()
{
    connect(&inhibitor_, &ScreenSaverInhibitor::settled, this, [this](bool held, const QString &why) {
        onHoldSettled(QStringLiteral("org.freedesktop.ScreenSaver"), held, why);
    });
    connect(&portal_, &PortalInhibitor::settled, this,
            [this](bool held, const QString &why) { onHoldSettled(QStringLiteral("desktop portal"), held, why); });
    connect(&wayland_, &WaylandIdleInhibitor::settled, this, [this](bool held, const QString &why) {
        onHoldSettled(QStringLiteral("Wayland idle-inhibit"), held, why);
    });
}

void Application::setKeyWindow(Window *window)
{
    keyWindow_ = window;
    if (idleRequested_ && WaylandIdleInhibitor::isWaylandPlatform())
        wayland_.setWindow(window ? window->windowHandle() : nullptr);
}

void Application::attach()
{
    if (attached_)
        return;
    attached_ = true;
    lastState_ = QGuiApplication::applicationState();
    connect(qGuiApp, &QGuiApplication::applicationStateChanged, this, &Application::onStateChanged);
}

void Application::onStateChanged(Qt::ApplicationState state)
{
    const Qt::ApplicationState previous = lastState_;
    lastState_ = state;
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
    NotificationCenter::defaultCenter().post(Notifications::applicationDidBecomeActive, this);
}

void Application::setIdleTimerDisabled(bool disabled)
{
    if (disabled == idleRequested_)
        return;
    idleRequested_ = disabled;
    if (!disabled) {
        inhibitor_.release();
        portal_.release();
        wayland_.release();
        holdsPending_ = 0;
        return;
    }
    const QString reason = QStringLiteral("Showing the charging display");
    holdHad_ = false;
    holdFailures_.clear();
    holdsPending_ = 2;
    // Wayland compositors hold per surface and mostly have no screen saver
    // service; X11 desktops have one.
    if (WaylandIdleInhibitor::isWaylandPlatform()) {
        wayland_.setWindow(keyWindow_ ? keyWindow_->windowHandle() : nullptr);
        wayland_.inhibit();
    } else {
        inhibitor_.inhibit(reason);
    }
    portal_.inhibit(reason);
}

void Application::onHoldSettled(const QString &way, bool held, const QString &why)
{
    if (holdsPending_ == 0)
        return;
    --holdsPending_;
    if (held)
        holdHad_ = true;
    else
        holdFailures_ << way + QStringLiteral(": ") + why;
    if (holdsPending_ > 0 || holdHad_ || warnedNoHold_)
        return;
    warnedNoHold_ = true;
    qCWarning(lcPlatform).noquote()
        << QStringLiteral(
               "nothing keeps the screen on while the charging display shows: no idle hold could be had (%1)")
               .arg(holdFailures_.join(QStringLiteral("; ")));
}

void Application::holdIdleTimer()
{
    if (idleHolds_++ == 0)
        setIdleTimerDisabled(true);
}

void Application::releaseIdleTimer()
{
    if (idleHolds_ > 0 && --idleHolds_ == 0)
        setIdleTimerDisabled(false);
}
