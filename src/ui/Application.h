#pragma once

#include "core/PortalInhibitor.h"
#include "core/ScreenSaverInhibitor.h"
#include "ui/WaylandIdleInhibitor.h"

#include <QObject>
#include <QPointer>
#include <QStringList>

#include "ui/Window.h"

// The running application as the screens see it: its active state, its
// key window and the idle timer. Becoming active and resigning active are
// posted on the default notification centre, whether the window system or
// an outside request (the charge command) caused them.
class Application : public QObject {
    Q_OBJECT
public:
    enum class ActivationState { Unattached, ForegroundActive, ForegroundInactive, Background };

    static Application &shared();

    // Follows the window system's application state from now on.
    void attach();

    Window *keyWindow() const { return keyWindow_; }
    void setKeyWindow(Window *window);

    ActivationState activationState() const;

    // Brought to the front from outside: raise the window and post
    // did-become-active, as the phone does when an app is opened.
    void activateFromOutside();

    // Idle timer off = the session kept from idling for as long as asked:
    // on Wayland through the compositor's idle-inhibit on the key window,
    // elsewhere through the D-Bus screen saver, and through the desktop
    // portal wherever one runs. When none of them takes the hold, one
    // warning per run says so.
    void setIdleTimerDisabled(bool disabled);
    bool isIdleTimerDisabled() const { return idleRequested_; }
    // Counted form for screens: the idle timer stays off while any screen
    // holds it, so one screen going away cannot turn it back on for another.
    void holdIdleTimer();
    void releaseIdleTimer();
    const ScreenSaverInhibitor &inhibitor() const { return inhibitor_; }

private:
    Application();
    void onStateChanged(Qt::ApplicationState state);
    void onHoldSettled(const QString &way, bool held, const QString &why);

    QPointer<Window> keyWindow_;
    ScreenSaverInhibitor inhibitor_;
    PortalInhibitor portal_;
    WaylandIdleInhibitor wayland_;
    bool idleRequested_ = false;
    // Ways asked for the current hold that have not answered yet.
    int holdsPending_ = 0;
    bool holdHad_ = false;
    QStringList holdFailures_;
    bool warnedNoHold_ = false;
    Qt::ApplicationState lastState_ = Qt::ApplicationInactive;
    bool attached_ = false;
    int idleHolds_ = 0;
};
