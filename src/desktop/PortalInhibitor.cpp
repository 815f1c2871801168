#include "desktop/PortalInhibitor.h"

#include <QDBusConnection>
#include <QDBusPendingCall>
#include <QDBusObjectPath>
#include <QVariantMap>

namespace {
const QString kService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kInterface = QStringLiteral("org.freedesktop.portal.Inhibit");
// The portal's flag for "the session going idle".
constexpr uint kInhibitIdle = 8;
} // namespace

PortalInhibitor::PortalInhibitor(QObject *parent)
    : BusIdleHold(parent)
{
}

PortalInhibitor::~PortalInhibitor()
{
    release();
}

QString PortalInhibitor::handle() const
{
    return qvariant_cast<QDBusObjectPath>(answer()).path();
}

QDBusMessage PortalInhibitor::holdCall(const QString &reason) const
{
    QDBusMessage msg = QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("Inhibit"));
    // No parent window handle: the portal accepts an empty one.
    msg << QString() << kInhibitIdle << QVariantMap{{QStringLiteral("reason"), reason}};
    return msg;
}

void PortalInhibitor::giveBack(const QVariant &answer) const
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    const QString handle = qvariant_cast<QDBusObjectPath>(answer).path();
    if (!bus.isConnected() || handle.isEmpty())
        return;
    // The request object ends the hold when closed.
    bus.asyncCall(QDBusMessage::createMethodCall(kService, handle, QStringLiteral("org.freedesktop.portal.Request"),
                                                 QStringLiteral("Close")));
}
