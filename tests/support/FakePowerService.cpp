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
const QString kDisplayPath = QStringLiteral("/org/freedesktop/UPower/devices/DisplayDevice");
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

// The batteries as one, with the properties the charging display reads.
class FakeDisplayDevice : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.UPower.Device")
    Q_PROPERTY(uint Type READ type)
    Q_PROPERTY(bool IsPresent READ isPresent)
    Q_PROPERTY(double Percentage READ percentage)
    Q_PROPERTY(uint State READ state)
    Q_PROPERTY(qlonglong TimeToFull READ timeToFull)
    Q_PROPERTY(double EnergyRate READ energyRate)
    Q_PROPERTY(bool ChargeThresholdEnabled READ thresholdEnabled)
    Q_PROPERTY(uint ChargeEndThreshold READ endThreshold)
public:
    QVariantMap values{{QStringLiteral("IsPresent"), true}, {QStringLiteral("Percentage"), 57.0},
                       {QStringLiteral("State"), 2u}};
    uint type() const { return 2; } // battery
    bool isPresent() const { return values.value(QStringLiteral("IsPresent")).toBool(); }
    double percentage() const { return values.value(QStringLiteral("Percentage")).toDouble(); }
    uint state() const { return values.value(QStringLiteral("State")).toUInt(); }
    qlonglong timeToFull() const { return values.value(QStringLiteral("TimeToFull")).toLongLong(); }
    double energyRate() const { return values.value(QStringLiteral("EnergyRate")).toDouble(); }
    bool thresholdEnabled() const { return values.value(QStringLiteral("ChargeThresholdEnabled")).toBool(); }
    uint endThreshold() const { return values.value(QStringLiteral("ChargeEndThreshold"), 100u).toUInt(); }
};

FakePowerService::FakePowerService()
    : upower_(new FakeUPowerDaemon)
    , ac_(new FakeLinePower(upower_))
    , display_(new FakeDisplayDevice)
{
    qDBusRegisterMetaType<QList<QDBusObjectPath>>();
}

FakePowerService::~FakePowerService()
{
    delete display_;
    delete ac_;
    delete upower_;
}

bool FakePowerService::start()
{
    QDBusConnection c = bus_.connection();
    c.registerObject(kPath, upower_, QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllProperties);
    c.registerObject(kAcPath, ac_, QDBusConnection::ExportAllProperties);
    c.registerObject(kDisplayPath, display_, QDBusConnection::ExportAllProperties);
    return c.registerService(kService);
}

void FakePowerService::stop()
{
    QDBusConnection c = bus_.connection();
    c.unregisterService(kService);
    c.unregisterObject(kDisplayPath);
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

void FakePowerService::setBattery(const QVariantMap &properties)
{
    for (auto it = properties.constBegin(); it != properties.constEnd(); ++it)
        display_->values.insert(it.key(), it.value());
    QDBusMessage changed = QDBusMessage::createSignal(kDisplayPath, QStringLiteral("org.freedesktop.DBus.Properties"),
                                                      QStringLiteral("PropertiesChanged"));
    changed << QStringLiteral("org.freedesktop.UPower.Device") << properties << QStringList();
    bus_.connection().send(changed);
}

} // namespace TestHelpers

#include "FakePowerService.moc"
