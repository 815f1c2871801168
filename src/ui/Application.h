#pragma once

#include "desktop/IdleHold.h"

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

    // Idle timer off = the session kept from idling for as long as asked
    // (IdleHold, on the key window).
    void setIdleTimerDisabled(bool disabled);
    bool isIdleTimerDisabled() const { return idleRequested_; }
    // Counted form for screens: the idle timer stays off while any screen
    // holds it, so one screen going away cannot turn it back on for another.
    void holdIdleTimer();
    void releaseIdleTimer();
    const IdleHold &idleHold() const { return idleHold_; }

private:
    Application();
    void onStateChanged(Qt::ApplicationState state);

    QPointer<Window> keyWindow_;
    IdleHold idleHold_;
    bool idleRequested_ = false;
    Qt::ApplicationState lastState_ = Qt::ApplicationInactive;
    bool attached_ = false;
    int idleHolds_ = 0;
};
