#include "FakeLoginService.h"

#include <QDBusContext>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QObject>

namespace TestHelpers {

namespace {
const QString kService = QStringLiteral("org.freedesktop.login1");
const QString kPath = QStringLiteral("/org/freedesktop/login1");
const QString kSessionPath = QStringLiteral("/org/freedesktop/login1/session/_31");
const QString kProperties = QStringLiteral("org.freedesktop.DBus.Properties");
} // namespace

class FakeLoginManager : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.login1.Manager")
public Q_SLOTS:
    // Every caller and every id is in our one session.
    QDBusObjectPath GetSession(const QString &) { return QDBusObjectPath(kSessionPath); }
    QDBusObjectPath GetSessionByPID(uint) { return QDBusObjectPath(kSessionPath); }
};

class FakeLoginSession : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.login1.Session")
    Q_PROPERTY(bool LockedHint READ lockedHint)
public:
    int locks = 0;
    bool allowed = true;
    bool locked = false;
    bool lockedHint() const { return locked; }

public Q_SLOTS:
    void Lock()
    {
        ++locks;
        if (!allowed)
            sendErrorReply(QDBusError::AccessDenied, QStringLiteral("Permission denied"));
    }
};

FakeLoginService::FakeLoginService(const QDBusConnection &bus)
    : bus_(bus)
    , manager_(new FakeLoginManager)
    , session_(new FakeLoginSession)
{
}

FakeLoginService::~FakeLoginService()
{
    stop();
    delete session_;
    delete manager_;
}

bool FakeLoginService::start()
{
    bus_.registerObject(kPath, manager_, QDBusConnection::ExportAllSlots);
    bus_.registerObject(kSessionPath, session_, QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllProperties);
    started_ = bus_.registerService(kService);
    return started_;
}

void FakeLoginService::stop()
{
    if (!started_)
        return;
    started_ = false;
    bus_.unregisterService(kService);
    bus_.unregisterObject(kSessionPath);
    bus_.unregisterObject(kPath);
}

int FakeLoginService::lockRequests() const
{
    return session_->locks;
}

void FakeLoginService::setLockAllowed(bool allowed)
{
    session_->allowed = allowed;
}

void FakeLoginService::setLocked(bool locked)
{
    session_->locked = locked;
    QDBusMessage changed = QDBusMessage::createSignal(kSessionPath, kProperties, QStringLiteral("PropertiesChanged"));
    changed << QStringLiteral("org.freedesktop.login1.Session") << QVariantMap{{QStringLiteral("LockedHint"), locked}}
            << QStringList();
    bus_.send(changed);
}

bool FakeLoginService::isLocked() const
{
    return session_->locked;
}

void FakeLoginService::prepareForSleep(bool sleeping)
{
    QDBusMessage signal
        = QDBusMessage::createSignal(kPath, QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("PrepareForSleep"));
    signal << sleeping;
    bus_.send(signal);
}

} // namespace TestHelpers

#include "FakeLoginService.moc"
