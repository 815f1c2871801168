/*
 * Tells whether external power is connected, from UPower when it is on the system bus and
 * otherwise from the power supply files. chooseBackend() picks the source and runs again whenever
 * UPower comes or goes or, outside the UPower backend, the kernel reports a change. Within a
 * backend, signals or the poll timer lead to a fresh reading that ends in setState(). Both setters
 * emit on a real change alone, so repeated readings are silent.
 */
#include "platform/core/PowerSource.h"

#include "platform/core/Device.h"
#include "platform/core/Logging.h"
#include "platform/core/PowerSupplyFiles.h"
#include "platform/core/PowerSupplyMonitor.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusInterface>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusReply>
#include <QDBusServiceWatcher>
#include <QDBusVariant>
#include <QDir>
#include <QFile>

namespace {
const QString kService = QStringLiteral("org.freedesktop.UPower");
const QString kPath = QStringLiteral("/org/freedesktop/UPower");
const QString kInterface = QStringLiteral("org.freedesktop.UPower");
const QString kDeviceInterface = QStringLiteral("org.freedesktop.UPower.Device");
const QString kProperties = QStringLiteral("org.freedesktop.DBus.Properties");
constexpr uint kLinePower = 1;
// The calls to UPower are synchronous, so this bounds how long one reply can hold up the calling
// thread.
constexpr int kCallTimeoutMs = 1000;

// A failed call gives an invalid QVariant. Its toUInt() is 0 and its toBool() false, so a device
// that does not answer is not taken for line power.
QVariant upowerProperty(const QString &path, const QString &interface, const QString &name)
{
    QDBusInterface props(kService, path, kProperties, QDBusConnection::systemBus());
    props.setTimeout(kCallTimeoutMs);
    const QDBusReply<QDBusVariant> reply = props.call(QStringLiteral("Get"), interface, name);
    return reply.isValid() ? reply.value().variant() : QVariant();
}
} // namespace

PowerSource::PowerSource(QObject *parent)
    : QObject(parent)
{
    poll_.setInterval(kSysfsPollMs);
    connect(&poll_, &QTimer::timeout, this, [this] { setState(readSysfs()); });

    QDBusConnection bus = QDBusConnection::systemBus();
    // With a folder named by the environment the watcher is not made, and chooseBackend() takes
    // its absence as a reason to leave UPower out.
    if (bus.isConnected() && qEnvironmentVariableIsEmpty("AMPORA_POWER_SUPPLY_ROOT")) {
        serviceWatcher_ = new QDBusServiceWatcher(
            kService, bus, QDBusServiceWatcher::WatchForRegistration | QDBusServiceWatcher::WatchForUnregistration,
            this);
        connect(serviceWatcher_, &QDBusServiceWatcher::serviceRegistered, this, [this] { chooseBackend(); });
        connect(serviceWatcher_, &QDBusServiceWatcher::serviceUnregistered, this, [this] { chooseBackend(); });
        bus.connect(kService, kPath, kProperties, QStringLiteral("PropertiesChanged"), this,
                    SLOT(onPropertiesChanged(QString, QVariantMap, QStringList)));
        bus.connect(kService, kPath, kInterface, QStringLiteral("DeviceAdded"), this, SLOT(onDeviceListChanged()));
        bus.connect(kService, kPath, kInterface, QStringLiteral("DeviceRemoved"), this, SLOT(onDeviceListChanged()));
    }
    // The kernel says when a supply changes; a folder named by the
    // environment has nobody to say it, so that one is read again instead.
    if (qEnvironmentVariableIsEmpty("AMPORA_POWER_SUPPLY_ROOT")) {
        monitor_ = new PowerSupplyMonitor(this);
        if (monitor_->isValid()) {
            connect(monitor_, &PowerSupplyMonitor::changed, this, [this] {
                // While UPower is the source its own signals carry the changes, so kernel events
                // are left alone.
                if (backend_ != Backend::upower)
                    chooseBackend();
            });
        } else {
            delete monitor_;
            // A null monitor is what makes chooseBackend() start the poll timer.
            monitor_ = nullptr;
        }
    }
    // Comes last, so that a change during the first reading already has its signals connected.
    chooseBackend();
}

PowerSource::~PowerSource() = default;

// Can be run at any time: it settles the timer, the backend and the state together. UPower comes
// first, then the files if they hold a usable supply, then none with an unknown state.
void PowerSource::chooseBackend()
{
    QDBusConnection bus = QDBusConnection::systemBus();
    const bool upower = serviceWatcher_ && bus.isConnected() && bus.interface()
        && bus.interface()->isServiceRegistered(kService).value();
    if (upower) {
        poll_.stop();
        // The backend is set before the reading, so listeners hear of the new source before a
        // state that comes from it.
        setBackend(Backend::upower);
        readUPower();
        return;
    }
    // The system's own supplies, or the folder the environment names.
    const State fromFiles = readSysfs();
    if (fromFiles != State::unknown) {
        setBackend(Backend::sysfs);
        setState(fromFiles);
        if (!monitor_)
            poll_.start();
        return;
    }
    poll_.stop();
    setBackend(Backend::none);
    setState(State::unknown);
}

// One line power device that is online is enough for connected: with one charger offline and
// another online the result is connected. Without such a device, or when the list cannot be had,
// the inverse of OnBattery decides, and if that is missing too the state is unknown.
void PowerSource::readUPower()
{
    QDBusInterface upower(kService, kPath, kInterface, QDBusConnection::systemBus());
    upower.setTimeout(kCallTimeoutMs);
    const QDBusReply<QList<QDBusObjectPath>> devices = upower.call(QStringLiteral("EnumerateDevices"));
    QStringList linePower;
    bool online = false;
    if (devices.isValid()) {
        for (const QDBusObjectPath &device : devices.value()) {
            if (upowerProperty(device.path(), kDeviceInterface, QStringLiteral("Type")).toUInt() != kLinePower)
                continue;
            linePower.append(device.path());
            online = online || upowerProperty(device.path(), kDeviceInterface, QStringLiteral("Online")).toBool();
        }
    }
    subscribeDevices(linePower);
    if (!linePower.isEmpty()) {
        setState(online ? State::connected : State::disconnected);
        return;
    }
    const QVariant onBattery = upowerProperty(kPath, kInterface, QStringLiteral("OnBattery"));
    setState(onBattery.isValid() ? (onBattery.toBool() ? State::disconnected : State::connected) : State::unknown);
}

// Applies the difference between the old and new sets: going from A, B to B, C disconnects A,
// connects C and leaves B untouched. subscribed_ is replaced last, because both loops compare
// against the old list.
void PowerSource::subscribeDevices(const QStringList &paths)
{
    QDBusConnection bus = QDBusConnection::systemBus();
    for (const QString &path : subscribed_) {
        if (!paths.contains(path))
            bus.disconnect(kService, path, kProperties, QStringLiteral("PropertiesChanged"), this,
                           SLOT(onPropertiesChanged(QString, QVariantMap, QStringList)));
    }
    for (const QString &path : paths) {
        if (!subscribed_.contains(path))
            bus.connect(kService, path, kProperties, QStringLiteral("PropertiesChanged"), this,
                        SLOT(onPropertiesChanged(QString, QVariantMap, QStringList)));
    }
    subscribed_ = paths;
}

// What changed is not looked at; the whole state is read again, since it can depend on several
// devices. The backend check drops signals that arrive when UPower is not the source.
void PowerSource::onPropertiesChanged(const QString &, const QVariantMap &, const QStringList &)
{
    if (backend_ == Backend::upower)
        readUPower();
}

void PowerSource::onDeviceListChanged()
{
    if (backend_ == Backend::upower)
        readUPower();
}

// Batteries and other types are passed over. A supply without a readable online value does not
// count as disconnected but as absent, so if no supply has one the result is unknown. Mains at 0
// and USB at 1 give connected.
PowerSource::State PowerSource::readSysfs() const
{
    const QDir root(Device::powerSupplyRoot());
    bool any = false;
    bool online = false;
    const auto supplies = root.entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::System, QDir::Name);
    for (const QString &name : supplies) {
        const QString dir = root.filePath(name);
        const QString type = PowerSupplyFiles::read(dir + QStringLiteral("/type"));
        if (type != QLatin1String("Mains") && type != QLatin1String("USB"))
            continue;
        const QString value = PowerSupplyFiles::read(dir + QStringLiteral("/online"));
        if (value.isEmpty())
            continue;
        any = true;
        online = online || value == QLatin1String("1");
    }
    if (!any)
        return State::unknown;
    return online ? State::connected : State::disconnected;
}

void PowerSource::setState(State state)
{
    if (state == state_)
        return;
    // Stored before the signal goes out, so a slot that asks for the state gets the new one.
    state_ = state;
    qCDebug(lcPlatform) << "external power" << state;
    Q_EMIT stateChanged(state);
}

void PowerSource::setBackend(Backend backend)
{
    if (backend == backend_)
        return;
    backend_ = backend;
    qCInfo(lcPlatform) << "power source:" << backend;
    Q_EMIT backendChanged(backend);
}
