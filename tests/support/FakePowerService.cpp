/*
 * Runs a private bus and serves a UPower daemon, a charger and a display battery on it. Clients
 * read properties out of the value maps and the online flag kept in those objects. The setters
 * change these first and then send the signal, so a client that reads back on hearing it gets the
 * new state.
 */
#include "FakePowerService.h"

#include "StandInObjects.h"
#include "UPowerDeviceAdaptor.h"

#include <QDBusMetaType>

namespace TestHelpers {

namespace {
const QString kService = QStringLiteral("org.freedesktop.UPower");
const QString kPath = QStringLiteral("/org/freedesktop/UPower");
const QString kAcPath = QStringLiteral("/org/freedesktop/UPower/devices/line_power_AC");
const QString kDisplayPath = QStringLiteral("/org/freedesktop/UPower/devices/DisplayDevice");
// UPower's device types.
constexpr uint kLinePower = 1;
constexpr uint kBattery = 2;
} // namespace

FakePowerService::FakePowerService()
    : upower_(new FakeUPowerDaemon)
    , ac_(new FakeUPowerDevice({{QStringLiteral("Type"), kLinePower}, {QStringLiteral("Online"), false}}))
    // The batteries as one, with the properties the charging display reads.
    , display_(new FakeUPowerDevice({{QStringLiteral("Type"), kBattery},
                                     {QStringLiteral("IsPresent"), true},
                                     {QStringLiteral("Percentage"), 57.0},
                                     {QStringLiteral("State"), 2u}}))
{
    qDBusRegisterMetaType<QList<QDBusObjectPath>>();
    // Only the charger is enumerated; the display device is served at its own path but not listed.
    upower_->devices = {QDBusObjectPath(kAcPath)};
}

FakePowerService::~FakePowerService()
{
    // The bus is a member and is destroyed after this body, so the connection is still there
    // during these deletes.
    delete display_;
    delete ac_;
    delete upower_;
}

bool FakePowerService::start()
{
    // This is a handle on a shared connection, so stop() reaches the same registrations through a
    // handle of its own.
    QDBusConnection c = bus_.connection();
    c.registerObject(kPath, upower_);
    c.registerObject(kAcPath, ac_);
    c.registerObject(kDisplayPath, display_);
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
    // The daemon and the charger must agree: online true reads as OnBattery false here and as
    // Online true on the device.
    upower_->online = online;
    ac_->values.insert(QStringLiteral("Online"), online);
}

void FakePowerService::setOnline(bool online)
{
    presetOnline(online);
    sendPropertiesChanged(bus_.connection(), kAcPath, interfaceOf<UPowerDeviceAdaptor>(),
                          {{QStringLiteral("Online"), online}});
}

void FakePowerService::setBattery(const QVariantMap &properties)
{
    // Merges into the present values: passing only Percentage 60.0 at first leaves State at 2. The
    // signal then carries just the properties passed in.
    for (auto it = properties.constBegin(); it != properties.constEnd(); ++it)
        display_->values.insert(it.key(), it.value());
    sendPropertiesChanged(bus_.connection(), kDisplayPath, interfaceOf<UPowerDeviceAdaptor>(), properties);
}

} // namespace TestHelpers
