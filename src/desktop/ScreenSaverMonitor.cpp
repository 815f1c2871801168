#include "desktop/ScreenSaverMonitor.h"
#include "desktop/Logging.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QPointer>

namespace {
const QString kFreedesktop = QStringLiteral("org.freedesktop.ScreenSaver");
const QString kFreedesktopPath = QStringLiteral("/org/freedesktop/ScreenSaver");
const QString kGnome = QStringLiteral("org.gnome.ScreenSaver");
const QString kGnomePath = QStringLiteral("/org/gnome/ScreenSaver");
const QString kActiveChanged = QStringLiteral("ActiveChanged");
} // namespace

ScreenSaverMonitor::ScreenSaverMonitor(QObject *parent)
    : QObject(parent)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return;
    // Any sender: a service that starts later is heard as well.
    bus.connect(QString(), kFreedesktopPath, kFreedesktop, kActiveChanged, this,
                SLOT(onFreedesktopActiveChanged(bool)));
    bus.connect(QString(), kGnomePath, kGnome, kActiveChanged, this, SLOT(onGnomeActiveChanged(bool)));
    askActive(kFreedesktop, kFreedesktopPath, &ScreenSaverMonitor::freedesktopActive_);
    askActive(kGnome, kGnomePath, &ScreenSaverMonitor::gnomeActive_);
}

ScreenSaverMonitor::~ScreenSaverMonitor()
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return;
    bus.disconnect(QString(), kFreedesktopPath, kFreedesktop, kActiveChanged, this,
                   SLOT(onFreedesktopActiveChanged(bool)));
    bus.disconnect(QString(), kGnomePath, kGnome, kActiveChanged, this, SLOT(onGnomeActiveChanged(bool)));
}

void ScreenSaverMonitor::askActive(const QString &service, const QString &path, bool ScreenSaverMonitor::*source)
{
    const QDBusMessage msg = QDBusMessage::createMethodCall(service, path, service, QStringLiteral("GetActive"));
    // Asynchronous: an absent or slow service must not hold up the caller.
    auto *watcher = new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(msg), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, watcher, source] {
        watcher->deleteLater();
        const QDBusPendingReply<bool> reply = *watcher;
        if (reply.isError()) {
            qCDebug(lcDesktop) << "screen saver state unknown:" << reply.error().message();
            return;
        }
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
    const bool before = isActive();
    source = active;
    if (isActive() != before) {
        qCDebug(lcDesktop) << "screen saver" << (isActive() ? "active" : "inactive");
        Q_EMIT activeChanged(isActive());
    }
}
