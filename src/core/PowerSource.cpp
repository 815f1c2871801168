#include "core/PowerSource.h"

#include "core/Logging.h"
#include "core/PowerSupplyFiles.h"
#include "core/PowerSupplyMonitor.h"
#include "core/SleepWatch.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>
#include <QDir>

#include <memory>

namespace {
const QString kService = QStringLiteral("org.freedesktop.UPower");
const QString kPath = QStringLiteral("/org/freedesktop/UPower");
const QString kInterface = QStringLiteral("org.freedesktop.UPower");
const QString kDeviceInterface = QStringLiteral("org.freedesktop.UPower.Device");
const QString kProperties = QStringLiteral("org.freedesktop.DBus.Properties");
constexpr uint kLinePower = 1;
constexpr int kCallTimeoutMs = 1000;

QDBusPendingCall getAll(const QString &path, const QString &interface)
{
    QDBusMessage msg = QDBusMessage::createMethodCall(kService, path, kProperties, QStringLiteral("GetAll"));
    msg << interface;
    return QDBusConnection::systemBus().asyncCall(msg, kCallTimeoutMs);
}
} // namespace

PowerSource::PowerSource(QObject *parent)
    : QObject(parent)
{
    qDBusRegisterMetaType<QList<QDBusObjectPath>>();
    poll_.setInterval(kSysfsPollMs);
    connect(&poll_, &QTimer::timeout, this, [this] { setState(readSysfs()); });

    QDBusConnection bus = QDBusConnection::systemBus();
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
                if (backend_ != Backend::upower)
                    chooseBackend();
            });
        } else {
            delete monitor_;
            monitor_ = nullptr;
        }
    }
    // A charger pulled out or put in during sleep is seen at once on waking.
    sleep_ = new SleepWatch(this);
    connect(sleep_, &SleepWatch::wokeUp, this, &PowerSource::refresh);
    refreshWanted_ = true;
    chooseBackend();
}

PowerSource::~PowerSource() = default;

void PowerSource::refresh()
{
    refreshWanted_ = true;
    chooseBackend();
}

void PowerSource::chooseBackend()
{
    const quint64 generation = ++chooseGeneration_;
    if (!serviceWatcher_) {
        useFiles();
        return;
    }
    // Asked of the bus without waiting: a slow bus must not hold up the
    // window.
    QDBusMessage ask = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"),
                                                      QStringLiteral("/org/freedesktop/DBus"),
                                                      QStringLiteral("org.freedesktop.DBus"),
                                                      QStringLiteral("NameHasOwner"));
    ask << kService;
    ++pending_;
    auto *watcher
        = new QDBusPendingCallWatcher(QDBusConnection::systemBus().asyncCall(ask, kCallTimeoutMs), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, watcher, generation] {
        watcher->deleteLater();
        --pending_;
        if (generation != chooseGeneration_) {
            settle();
            return;
        }
        const QDBusPendingReply<bool> reply = *watcher;
        if (reply.isValid() && reply.value()) {
            poll_.stop();
            setBackend(Backend::upower);
            readUPower();
        } else {
            useFiles();
        }
        settle();
    });
}

void PowerSource::useFiles()
{
    // The system's own supplies, or the folder the environment names.
    const State fromFiles = readSysfs();
    if (fromFiles != State::unknown) {
        setBackend(Backend::sysfs);
        setState(fromFiles);
        if (!monitor_)
            poll_.start();
    } else {
        poll_.stop();
        setBackend(Backend::none);
        setState(State::unknown);
    }
    settle();
}

void PowerSource::readUPower()
{
    // The devices, then all properties of each and of the daemon, each in
    // one asynchronous call; the state is set once every answer is in.
    struct Read {
        int left = 0;
        QStringList linePower;
        bool online = false;
        QVariant onBattery;
        bool listed = false;
    };
    const quint64 generation = ++readGeneration_;
    auto read = std::make_shared<Read>();
    auto done = [this, read, generation] {
        if (--read->left == 0) {
            --pending_;
            finishUPowerRead(generation, read->linePower, read->online, read->onBattery);
        }
    };
    ++pending_;
    read->left = 2;

    auto *daemon = new QDBusPendingCallWatcher(getAll(kPath, kInterface), this);
    connect(daemon, &QDBusPendingCallWatcher::finished, this, [read, daemon, done] {
        daemon->deleteLater();
        const QDBusPendingReply<QVariantMap> reply = *daemon;
        if (reply.isValid())
            read->onBattery = reply.value().value(QStringLiteral("OnBattery"));
        done();
    });

    QDBusMessage enumerate = QDBusMessage::createMethodCall(kService, kPath, kInterface,
                                                            QStringLiteral("EnumerateDevices"));
    auto *list = new QDBusPendingCallWatcher(QDBusConnection::systemBus().asyncCall(enumerate, kCallTimeoutMs), this);
    connect(list, &QDBusPendingCallWatcher::finished, this, [this, read, list, done] {
        list->deleteLater();
        const QDBusPendingReply<QList<QDBusObjectPath>> reply = *list;
        const QList<QDBusObjectPath> devices = reply.isValid() ? reply.value() : QList<QDBusObjectPath>();
        read->left += int(devices.size());
        for (const QDBusObjectPath &device : devices) {
            const QString path = device.path();
            auto *props = new QDBusPendingCallWatcher(getAll(path, kDeviceInterface), this);
            connect(props, &QDBusPendingCallWatcher::finished, this, [read, props, path, done] {
                props->deleteLater();
                const QDBusPendingReply<QVariantMap> r = *props;
                if (r.isValid() && r.value().value(QStringLiteral("Type")).toUInt() == kLinePower) {
                    read->linePower.append(path);
                    read->online = read->online || r.value().value(QStringLiteral("Online")).toBool();
                }
                done();
            });
        }
        done();
    });
}

void PowerSource::finishUPowerRead(quint64 generation, const QStringList &linePower, bool online,
                                   const QVariant &onBattery)
{
    if (generation == readGeneration_ && backend_ == Backend::upower) {
        QStringList sorted = linePower;
        sorted.sort();
        subscribeDevices(sorted);
        if (!sorted.isEmpty())
            setState(online ? State::connected : State::disconnected);
        else
            setState(onBattery.isValid() ? (onBattery.toBool() ? State::disconnected : State::connected)
                                         : State::unknown);
    }
    settle();
}

void PowerSource::settle()
{
    if (pending_ == 0)
        hasRead_ = true;
    if (pending_ == 0 && refreshWanted_) {
        refreshWanted_ = false;
        Q_EMIT refreshed();
    }
}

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

PowerSource::State PowerSource::readSysfs() const
{
    const QDir root(PowerSupplyFiles::root());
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
    state_ = state;
    qCDebug(lcCore) << "external power" << state;
    Q_EMIT stateChanged(state);
}

void PowerSource::setBackend(Backend backend)
{
    if (backend == backend_)
        return;
    backend_ = backend;
    qCInfo(lcCore) << "power source:" << backend;
    Q_EMIT backendChanged(backend);
}
