#pragma once

// A dbus-daemon of our own standing in for the system bus, and on it a
// stand-in UPower with one line-power device (the charger) that the caller
// plugs in and out. A power supply cannot exist here; UPower's D-Bus names,
// paths, properties and signals can. Processes meet it through
// DBUS_SYSTEM_BUS_ADDRESS=address().

#include "PrivateBus.h"

#include <QString>

namespace TestHelpers {

class FakeUPowerDaemon;
class FakeLinePower;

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

private:
    PrivateBus bus_;
    FakeUPowerDaemon *upower_;
    FakeLinePower *ac_;
};

} // namespace TestHelpers
