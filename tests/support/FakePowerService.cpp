#include "FakePowerService.h"

#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QObject>

namespace TestHelpers {

namespace {
const QString kService = QStringLiteral("org.freedesktop.UPower");
const QString kPath = QStringLiteral("/org/freedesktop/UPower");
const QString kAcPath = QStringLiteral("/org/freedesktop/UPower/devices/line_power_AC");
} // namespace

// The daemon's object: its devices and OnBattery.
class FakeUPowerDaemon : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.UPower")
    Q_PROPERTY(bool OnBattery READ onBattery)
public:
    bool onBattery() const { return !online; }
    bool online = false;

public Q_SLOTS:
    QList<QDBusObjectPath> EnumerateDevices() { return {QDBusObjectPath(kAcPath)}; }
};

class FakeLinePower : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.UPower.Device")
    Q_PROPERTY(uint Type READ type)
    Q_PROPERTY(bool Online READ isOnline)
public:
    explicit FakeLinePower(FakeUPowerDaemon *daemon)
        : daemon_(daemon)
    {
    }
    uint type() const { return 1; } // line power
    bool isOnline() const { return daemon_->online; }

private:
    FakeUPowerDaemon *daemon_;
};

FakePowerService::FakePowerService()
    : upower_(new FakeUPowerDaemon)
    , ac_(new FakeLinePower(upower_))
{
    qDBusRegisterMetaType<QList<QDBusObjectPath>>();
}

FakePowerService::~FakePowerService()
{
    delete ac_;
    delete upower_;
}

bool FakePowerService::start()
{
    QDBusConnection c = bus_.connection();
    c.registerObject(kPath, upower_, QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllProperties);
    c.registerObject(kAcPath, ac_, QDBusConnection::ExportAllProperties);
    return c.registerService(kService);
}

void FakePowerService::stop()
{
    QDBusConnection c = bus_.connection();
    c.unregisterService(kService);
    c.unregisterObject(kAcPath);
    c.unregisterObject(kPath);
}

void FakePowerService::presetOnline(bool online)
{
    upower_->online = online;
}

void FakePowerService::setOnline(bool online)
{
    upower_->online = online;
    QDBusMessage changed = QDBusMessage::createSignal(kAcPath, QStringLiteral("org.freedesktop.DBus.Properties"),
                                                      QStringLiteral("PropertiesChanged"));
    changed << QStringLiteral("org.freedesktop.UPower.Device") << QVariantMap{{QStringLiteral("Online"), online}}
            << QStringList();
    bus_.connection().send(changed);
}

} // namespace TestHelpers

#include "FakePowerService.moc"
