/*
 * Merges the state of two screen saver services into one active flag and signals when the merged
 * value changes. The constructor subscribes to both services' signals first and then asks each for
 * its present state, so a change in between is not missed. Signals and answers both end in
 * update(); a signal sets its service's heard flag, which makes a later GetActive answer for that
 * service count for nothing.
 */
#include "desktop/ScreenSaverMonitor.h"

#include "desktop/GnomeScreenSaverProxy.h"
#include "desktop/Logging.h"
#include "desktop/ScreenSaverProxy.h"

#include <QDBusConnection>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>

ScreenSaverMonitor::ScreenSaverMonitor(QObject *parent)
    : QObject(parent)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return;
    // Signals from any sender (no service named): a service that starts
    // later is heard as well. Owned by this, so they end with it.
    const QString freedesktopPath = QStringLiteral("/org/freedesktop/ScreenSaver");
    const QString gnomePath = QStringLiteral("/org/gnome/ScreenSaver");
    connect(new ScreenSaverProxy(QString(), freedesktopPath, bus, this), &ScreenSaverProxy::ActiveChanged, this,
            &ScreenSaverMonitor::onFreedesktopActiveChanged);
    connect(new GnomeScreenSaverProxy(QString(), gnomePath, bus, this), &GnomeScreenSaverProxy::ActiveChanged, this,
            &ScreenSaverMonitor::onGnomeActiveChanged);
    // Asynchronous: an absent or slow service must not hold up the caller.
    // The call needs no proxy once sent.
    askActive(ScreenSaverProxy(QStringLiteral("org.freedesktop.ScreenSaver"), freedesktopPath, bus).GetActive(),
              &ScreenSaverMonitor::freedesktopActive_);
    askActive(GnomeScreenSaverProxy(QStringLiteral("org.gnome.ScreenSaver"), gnomePath, bus).GetActive(),
              &ScreenSaverMonitor::gnomeActive_);
}

ScreenSaverMonitor::~ScreenSaverMonitor() = default;

// The member pointer names the service: it is both the field the answer is written to and the key
// to the matching heard flag. An error leaves the field as it was.
void ScreenSaverMonitor::askActive(const QDBusPendingCall &call, bool ScreenSaverMonitor::*source)
{
    auto *watcher = new QDBusPendingCallWatcher(call, this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, watcher, source] {
        watcher->deleteLater();
        const QDBusPendingReply<bool> reply = *watcher;
        if (reply.isError()) {
            qCDebug(lcDesktop) << "screen saver state unknown:" << reply.error().message();
            return;
        }
        // Read when the answer arrives, not when the call is sent, since the signal may come in
        // between.
        const bool heard = source == &ScreenSaverMonitor::freedesktopActive_ ? freedesktopHeard_ : gnomeHeard_;
        if (!heard)
            update(this->*source, reply.value());
    });
}

void ScreenSaverMonitor::onFreedesktopActiveChanged(bool active)
{
    freedesktopHeard_ = true;
    update(freedesktopActive_, active);
}

void ScreenSaverMonitor::onGnomeActiveChanged(bool active)
{
    gnomeHeard_ = true;
    update(gnomeActive_, active);
}

void ScreenSaverMonitor::update(bool &source, bool active)
{
    // Compares the merged state, not the single source: if one service is active already and the
    // other turns active too, nothing is emitted, and activeChanged(false) waits until both are
    // inactive.
    const bool before = isActive();
    source = active;
    if (isActive() != before) {
        qCDebug(lcDesktop) << "screen saver" << (isActive() ? "active" : "inactive");
        Q_EMIT activeChanged(isActive());
    }
}
