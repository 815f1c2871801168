#pragma once

#include "desktop/PortalInhibitor.h"
#include "desktop/ScreenSaverInhibitor.h"
#include "desktop/WaylandIdleInhibitor.h"

#include <QObject>
#include <QPointer>
#include <QStringList>

class QWindow;

// Keeps the session from idling (blanking, dimming, locking by itself) for
// as long as it is held: on Wayland through the compositor's idle-inhibit
// on the window given, elsewhere through the D-Bus screen saver, and
// through the desktop portal wherever one runs. Every way is asked at
// once and answers asynchronously; when none takes the hold, one warning
// per process says so and why.
class IdleHold : public QObject {
    Q_OBJECT
public:
    explicit IdleHold(QObject *parent = nullptr);

    // Holds the session awake for this window (its surface, on Wayland).
    void hold(QWindow *window);
    // Follows another window while held (the hold moves with it).
    void setWindow(QWindow *window);
    void release();

    bool isHeld() const { return requested_; }
    // The screen saver service's cookie while it holds; 0 otherwise.
    quint32 screenSaverCookie() const { return screenSaver_.cookie(); }

Q_SIGNALS:
    // Once per hold(), when every way asked has answered or one took it:
    // whether the hold was had, and through what ("org.freedesktop.ScreenSaver",
    // "desktop portal", "Wayland idle-inhibit"), else why not.
    void settled(bool held, const QString &through);

private:
    void onSettled(const QString &way, bool held, const QString &why);

    ScreenSaverInhibitor screenSaver_;
    PortalInhibitor portal_;
    WaylandIdleInhibitor wayland_;
    bool requested_ = false;
    // Ways asked for the current hold that have not answered yet.
    int pending_ = 0;
    bool had_ = false;
    bool told_ = false;
    QStringList failures_;
};
