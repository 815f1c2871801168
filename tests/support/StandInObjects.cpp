#include "StandInObjects.h"

#include "LoginManagerAdaptor.h"
#include "LoginSessionAdaptor.h"
#include "PortalInhibitAdaptor.h"
#include "PortalRequestAdaptor.h"
#include "PortalSettingsAdaptor.h"
#include "ScreenSaverAdaptor.h"
#include "UPowerAdaptor.h"
#include "UPowerDeviceAdaptor.h"

#include <QDBusError>
#include <QDBusMessage>

namespace TestHelpers {

void sendPropertiesChanged(QDBusConnection bus, const QString &path, const QString &interface,
                           const QVariantMap &changed)
{
    QDBusMessage signal = QDBusMessage::createSignal(path, QStringLiteral("org.freedesktop.DBus.Properties"),
                                                     QStringLiteral("PropertiesChanged"));
    // The last argument names properties that changed without their value being sent; there are
    // none here.
    signal << interface << changed << QStringList();
    bus.send(signal);
}

// Each object is served through its adaptors, made here as its children.

FakeScreenSaver::FakeScreenSaver(uint firstCookie)
    : nextCookie(firstCookie - 1)
{
    new ScreenSaverAdaptor(this);
}

uint FakeScreenSaver::Inhibit(const QString &, const QString &)
{
    ++inhibits;
    // nextCookie holds the last cookie given, so it is raised before use: for a first cookie of 41
    // it starts at 40.
    cookies << ++nextCookie;
    return nextCookie;
}

void FakeScreenSaver::UnInhibit(uint cookie)
{
    // An unknown cookie removes nothing and gets no error.
    cookies.removeAll(cookie);
}

void FakeScreenSaver::Lock()
{
    ++locks;
    setActive(true);
}

void FakeScreenSaver::setActive(bool up)
{
    active = up;
    // Sent on each call, even when the state stays the same, so a Lock while already up is
    // announced again.
    Q_EMIT ActiveChanged(up);
}

FakeLoginManager::FakeLoginManager(const QString &sessionPath)
    : sessionPath_(sessionPath)
{
    new LoginManagerAdaptor(this);
}

QDBusObjectPath FakeLoginManager::GetSession(const QString &) const
{
    return QDBusObjectPath(sessionPath_);
}

QDBusObjectPath FakeLoginManager::GetSessionByPID(uint) const
{
    return QDBusObjectPath(sessionPath_);
}

FakeLoginSession::FakeLoginSession()
{
    new LoginSessionAdaptor(this);
}

void FakeLoginSession::Lock()
{
    // Counted before the check, so refused requests are in the count too.
    ++locks;
    if (!allowed)
        sendErrorReply(QDBusError::AccessDenied, QStringLiteral("Permission denied"));
}

FakeUPowerDaemon::FakeUPowerDaemon()
{
    new UPowerAdaptor(this);
}

QList<QDBusObjectPath> FakeUPowerDaemon::EnumerateDevices() const
{
    return devices;
}

FakeUPowerDevice::FakeUPowerDevice(const QVariantMap &initial)
    : values(initial)
{
    new UPowerDeviceAdaptor(this);
}

FakePortalRequest::FakePortalRequest()
{
    new PortalRequestAdaptor(this);
}

FakePortal::FakePortal(const QDBusConnection &bus)
    : bus_(bus)
{
    new PortalInhibitAdaptor(this);
    new PortalSettingsAdaptor(this);
}

FakePortal::~FakePortal()
{
    // The requests have no parent, so the portal must delete them, each after its path is off the
    // bus.
    for (const Hold &hold : std::as_const(holds)) {
        bus_.unregisterObject(hold.handle);
        delete hold.request;
    }
}

QDBusObjectPath FakePortal::Inhibit(const QString &, uint flags, const QVariantMap &options)
{
    // Numbered by the holds so far: the first gets t0, the third t2. Closing a request leaves it
    // in the list, so a path is not used twice.
    const QString handle = QStringLiteral("/org/freedesktop/portal/desktop/request/1_1/t%1").arg(holds.size());
    auto *request = new FakePortalRequest;
    // Registered before the reply goes out, so the caller can close the handle as soon as it has
    // it.
    bus_.registerObject(handle, request);
    holds.append({flags, options.value(QStringLiteral("reason")).toString(), handle, request});
    return QDBusObjectPath(handle);
}

QDBusVariant FakePortal::Read(const QString &settingsNamespace, const QString &key)
{
    const auto it = settings.constFind({settingsNamespace, key});
    if (it == settings.constEnd()) {
        sendErrorReply(QStringLiteral("org.freedesktop.portal.Error.NotFound"),
                       QStringLiteral("Requested setting not found"));
        // The error has already been sent as the reply, so this empty value does not reach the
        // caller.
        return QDBusVariant();
    }
    return QDBusVariant(*it);
}

} // namespace TestHelpers
