#pragma once

// A dbus-daemon of our own standing in for the system bus, and on it a
// stand-in UPower with one line-power device (the charger) that the caller
// plugs in and out. A power supply cannot exist here; UPower's D-Bus names,
// paths, properties and signals can. Processes meet it through
// DBUS_SYSTEM_BUS_ADDRESS=address().

#include "PrivateBus.h"

#include <QString>
#include <QVariantMap>

namespace TestHelpers {

class FakeUPowerDaemon;
class FakeUPowerDevice;

class FakePowerService {
public:
    FakePowerService();
    ~FakePowerService();
    Q_DISABLE_COPY(FakePowerService)

    // Empty when dbus-daemon did not start.
    QString address() const { return bus_.address(); }

    // Puts the service on the bus (false when the name could not be had),
    // and takes it off again, as a restarting daemon does.
    bool start();
    void stop();

    // The charger comes or goes: the device says so with PropertiesChanged.
    void setOnline(bool online);
    // The state without a signal, as found by whoever asks next.
    void presetOnline(bool online);

    // The display device (the batteries as one): these properties change,
    // said with PropertiesChanged. Keys and D-Bus types as UPower's
    // ("State" uint, "Percentage" double, "TimeToFull" qlonglong,
    // "EnergyRate" double, "ChargeThresholdEnabled" bool,
    // "ChargeEndThreshold" uint, "IsPresent" bool).
    void setBattery(const QVariantMap &properties);

    // The bus, for other stand-in system services to share.
    QDBusConnection connection() const { return bus_.connection(); }

private:
    PrivateBus bus_;
    FakeUPowerDaemon *upower_;
    FakeUPowerDevice *ac_;
    FakeUPowerDevice *display_;
};

} // namespace TestHelpers
