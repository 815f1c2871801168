#include "desktop/PortalInhibitor.h"

#include "desktop/PortalInhibitProxy.h"
#include "desktop/PortalRequestProxy.h"

#include <QDBusConnection>
#include <QDBusObjectPath>
#include <QVariantMap>

namespace {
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

PortalInhibitProxy &PortalInhibitor::portal() const
{
    if (!portal_)
        portal_ = std::make_unique<PortalInhibitProxy>(QStringLiteral("org.freedesktop.portal.Desktop"),
                                                       QStringLiteral("/org/freedesktop/portal/desktop"),
                                                       QDBusConnection::sessionBus());
    return *portal_;
}

QString PortalInhibitor::handle() const
{
    return qvariant_cast<QDBusObjectPath>(answer()).path();
}

QDBusPendingCall PortalInhibitor::holdCall(const QString &reason) const
{
    // No parent window handle: the portal accepts an empty one.
    return portal().Inhibit(QString(), kInhibitIdle, QVariantMap{{QStringLiteral("reason"), reason}});
}

void PortalInhibitor::giveBack(const QVariant &answer) const
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    const QString handle = qvariant_cast<QDBusObjectPath>(answer).path();
    if (!bus.isConnected() || handle.isEmpty())
        return;
    // The request object ends the hold when closed; the call needs no
    // proxy once sent.
    PortalRequestProxy(portal().service(), handle, bus).Close();
}

QString PortalInhibitor::service() const
{
    return portal().service();
}
