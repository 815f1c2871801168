/*
 * Asks the desktop portal to hold idle off, and lets go again by closing the request object it
 * answers with. inhibit() sends the call and returns; the answer arrives later, fills handle_ and
 * emits settled(). Since release() may come in between, generation_ goes up on both calls and an
 * answer carrying an older number counts as stale.
 */
#include "core/PortalInhibitor.h"
#include "core/Logging.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QMetaObject>
#include <QVariantMap>

namespace {
const QString kService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kInterface = QStringLiteral("org.freedesktop.portal.Inhibit");
// The portal's flag for "the session going idle".
constexpr uint kInhibitIdle = 8;

// The reply is not waited for. An empty handle means no request object is known yet, so there is
// nothing to close.
void closeRequest(const QString &handle)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected() || handle.isEmpty())
        return;
    bus.asyncCall(QDBusMessage::createMethodCall(kService, handle, QStringLiteral("org.freedesktop.portal.Request"),
                                                 QStringLiteral("Close")));
}
} // namespace

PortalInhibitor::PortalInhibitor(QObject *parent)
    : QObject(parent)
{
}

PortalInhibitor::~PortalInhibitor()
{
    release();
}

void PortalInhibitor::inhibit(const QString &reason)
{
    // A refusal leaves requested_ set, so another attempt takes a release() first.
    if (requested_)
        return;
    requested_ = true;
    const quint64 generation = ++generation_;
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        // Said after the caller's own call returns, as a portal's answer would be.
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
    // No parent window handle: the portal accepts an empty one.
    msg << QString() << kInhibitIdle << QVariantMap{{QStringLiteral("reason"), reason}};
    auto *watcher = new QDBusPendingCallWatcher(bus.asyncCall(msg), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, watcher, generation] {
        watcher->deleteLater();
        QDBusPendingReply<QDBusObjectPath> reply = *watcher;
        if (reply.isError()) {
            qCDebug(lcPlatform) << "portal idle hold not had:" << reply.error().message();
            if (generation == generation_)
                Q_EMIT settled(false, reply.error().message());
            return;
        }
        const QString handle = reply.value().path();
        // With inhibit, release, inhibit the numbers run 1, 2, 3: the answer to 1 finds requested_
        // true again, and only the generation tells it apart. Its handle must be closed here, as
        // nothing else keeps it.
        if (!requested_ || generation != generation_) {
            // Released before the answer came: let go of it straight away.
            closeRequest(handle);
            return;
        }
        handle_ = handle;
        qCDebug(lcPlatform) << "portal holds idle off:" << handle_;
        Q_EMIT settled(true, QString());
    });
}

void PortalInhibitor::release()
{
    if (!requested_)
        return;
    requested_ = false;
    // Makes an answer still on its way stale, so it cannot set handle_ after the hold is given up.
    ++generation_;
    closeRequest(handle_);
    handle_.clear();
}
