/*
 * Asks a session-bus service to hold off the screen saver and keeps the cookie it answers with,
 * which is needed to give the hold back. inhibit() sends the request and returns; the answer
 * arrives later through a watcher, and release() or the destructor ends the hold. Both inhibit()
 * and release() move generation_ on, so an answer can tell whether its request is still the
 * current one.
 */
#include "core/ScreenSaverInhibitor.h"
#include "core/Logging.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QMetaObject>

namespace {
const QString kService = QStringLiteral("org.freedesktop.ScreenSaver");
const QString kPath = QStringLiteral("/org/freedesktop/ScreenSaver");
const QString kInterface = QStringLiteral("org.freedesktop.ScreenSaver");

// Does not wait for a reply. Cookie 0 stands for no hold, so release() can call this before an
// answer has come.
void sendUnInhibit(quint32 cookie)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected() || cookie == 0)
        return;
    QDBusMessage msg = QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("UnInhibit"));
    msg << cookie;
    bus.asyncCall(msg);
}
} // namespace

ScreenSaverInhibitor::ScreenSaverInhibitor(QObject *parent)
    : QObject(parent)
{
}

ScreenSaverInhibitor::~ScreenSaverInhibitor()
{
    release();
}

void ScreenSaverInhibitor::inhibit(const QString &reason)
{
    if (requested_)
        return;
    // Stays true after a failure too, so another inhibit() does nothing until release() is called.
    requested_ = true;
    const quint64 generation = ++generation_;
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        // Said after the caller's own call returns, as the service's answer would be.
        QMetaObject::invokeMethod(
            this,
            [this, generation] {
                if (generation == generation_)
                    Q_EMIT settled(false, QStringLiteral("no session bus"));
            },
            Qt::QueuedConnection);
        return;
    }
    QDBusMessage msg = QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("Inhibit"));
    msg << QStringLiteral("Ampora") << reason;
    // Asynchronous: a slow or absent service must not hold up the screen.
    auto *watcher = new QDBusPendingCallWatcher(bus.asyncCall(msg), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, watcher, generation] {
        watcher->deleteLater();
        QDBusPendingReply<quint32> reply = *watcher;
        if (reply.isError()) {
            qCDebug(lcPlatform) << "screen saver not held:" << reply.error().message();
            if (generation == generation_)
                Q_EMIT settled(false, reply.error().message());
            return;
        }
        // After a release and a new inhibit(), requested_ is true again and only the number
        // differs: request 1, release 2, request 3. The answer to 1 must not become the cookie of
        // 3.
        if (!requested_ || generation != generation_) {
            // Released before the answer came: give the cookie straight back.
            sendUnInhibit(reply.value());
            return;
        }
        cookie_ = reply.value();
        Q_EMIT settled(true, QString());
    });
}

void ScreenSaverInhibitor::release()
{
    if (!requested_)
        return;
    requested_ = false;
    ++generation_;
    sendUnInhibit(cookie_);
    cookie_ = 0;
}
