/*
 * Works out whether external power is connected and reports changes. chooseBackend() asks the bus
 * whether UPower runs; then either readUPower() gathers its answers for finishUPowerRead(), or
 * useFiles() reads the supply folder, and the result goes to setState(). Signals from UPower, the
 * supply monitor, the poll timer and waking only start a fresh reading. Two generation counters
 * mark outdated answers, while pending_ counts the asynchronous rounds under way so that settle()
 * can emit refreshed() after the last.
 */
#include "core/PowerSource.h"

#include "core/BusDaemonProxy.h"
#include "core/Logging.h"
#include "core/PowerSupplyFiles.h"
#include "core/PowerSupplyMonitor.h"
#include "core/PropertiesProxy.h"
#include "core/SleepWatch.h"
#include "core/UPowerDeviceProxy.h"
#include "core/UPowerProxy.h"

#include <QDBusConnection>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>
#include <QDir>

#include <memory>

namespace {
constexpr uint kLinePower = 1;
// Bounds how long an unanswered call can keep pending_ above zero and so hold back refreshed().
constexpr int kCallTimeoutMs = 1000;

// An object of UPower's on the system bus; calls through it give up after
// kCallTimeoutMs.
template<typename Proxy> Proxy *upower(const QString &path, QObject *parent)
{
    auto *proxy = new Proxy(QStringLiteral("org.freedesktop.UPower"), path, QDBusConnection::systemBus(), parent);
    proxy->setTimeout(kCallTimeoutMs);
    return proxy;
}
} // namespace

PowerSource::PowerSource(QObject *parent)
    : QObject(parent)
{
    qDBusRegisterMetaType<QList<QDBusObjectPath>>();
    poll_.setInterval(kSysfsPollMs);
    connect(&poll_, &QTimer::timeout, this, [this] { setState(readSysfs()); });

    QDBusConnection bus = QDBusConnection::systemBus();
    // With the folder variable set, the bus objects stay null, and chooseBackend() takes the null
    // serviceWatcher_ as the sign to go straight to the files.
    if (bus.isConnected() && qEnvironmentVariableIsEmpty("AMPORA_POWER_SUPPLY_ROOT")) {
        daemon_ = upower<UPowerProxy>(QStringLiteral("/org/freedesktop/UPower"), this);
        connect(daemon_, &UPowerProxy::DeviceAdded, this, &PowerSource::onDeviceListChanged);
        connect(daemon_, &UPowerProxy::DeviceRemoved, this, &PowerSource::onDeviceListChanged);
        daemonProperties_ = upower<PropertiesProxy>(daemon_->path(), this);
        connect(daemonProperties_, &PropertiesProxy::PropertiesChanged, this, &PowerSource::onPropertiesChanged);
        busDaemon_ = new BusDaemonProxy(QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
                                        bus, this);
        busDaemon_->setTimeout(kCallTimeoutMs);
        serviceWatcher_ = new QDBusServiceWatcher(
            daemon_->service(), bus,
            QDBusServiceWatcher::WatchForRegistration | QDBusServiceWatcher::WatchForUnregistration, this);
        connect(serviceWatcher_, &QDBusServiceWatcher::serviceRegistered, this, [this] { chooseBackend(); });
        connect(serviceWatcher_, &QDBusServiceWatcher::serviceUnregistered, this, [this] { chooseBackend(); });
    }
    // The kernel says when a supply changes; a folder named by the
    // environment has nobody to say it, so that one is read again instead.
    if (qEnvironmentVariableIsEmpty("AMPORA_POWER_SUPPLY_ROOT")) {
        monitor_ = new PowerSupplyMonitor(this);
        if (monitor_->isValid()) {
            connect(monitor_, &PowerSupplyMonitor::changed, this, [this] {
                // While UPower is in use its own signals bring the changes, so the kernel's word
                // is passed over.
                if (backend_ != Backend::upower)
                    chooseBackend();
            });
        } else {
            // A null monitor_ is what makes useFiles() start the poll timer.
            delete monitor_;
            monitor_ = nullptr;
        }
    }
    // A charger pulled out or put in during sleep is seen at once on waking.
    sleep_ = new SleepWatch(this);
    connect(sleep_, &SleepWatch::wokeUp, this, &PowerSource::refresh);
    // Makes the first reading emit refreshed(). Without a bus that reading finishes inside this
    // constructor, before anyone can connect, so callers check hasRead() first.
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
    ++pending_;
    auto *watcher = new QDBusPendingCallWatcher(busDaemon_->NameHasOwner(daemon_->service()), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, watcher, generation] {
        watcher->deleteLater();
        --pending_;
        // A newer question is out. This one was counted in pending_ all the same, so settle() must
        // still run.
        if (generation != chooseGeneration_) {
            settle();
            return;
        }
        const QDBusPendingReply<bool> reply = *watcher;
        if (reply.isValid() && reply.value()) {
            poll_.stop();
            // Set before reading, because finishUPowerRead() throws its result away unless the
            // backend is UPower. The old state stands until the answers are in.
            setBackend(Backend::upower);
            readUPower();
        } else {
            useFiles();
        }
        // After readUPower() pending_ is at least 1 again, so nothing is sent yet. After
        // useFiles() an emitted refreshed() has already cleared refreshWanted_, so it is not sent
        // twice.
        settle();
    });
}

void PowerSource::useFiles()
{
    // The system's own supplies, or the folder the environment names.
    const State fromFiles = readSysfs();
    // Known only when a Mains or USB supply gave a readable online value; otherwise the backend is
    // none.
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
        // Answers still awaited; the one that brings it to 0 finishes the round.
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
    // The whole round counts as one, however many calls it makes.
    ++pending_;
    read->left = 2;

    auto *daemon = new QDBusPendingCallWatcher(
        daemonProperties_->GetAll(QLatin1String(UPowerProxy::staticInterfaceName())), this);
    connect(daemon, &QDBusPendingCallWatcher::finished, this, [read, daemon, done] {
        daemon->deleteLater();
        const QDBusPendingReply<QVariantMap> reply = *daemon;
        if (reply.isValid())
            read->onBattery = reply.value().value(QStringLiteral("OnBattery"));
        done();
    });

    auto *list = new QDBusPendingCallWatcher(daemon_->EnumerateDevices(), this);
    connect(list, &QDBusPendingCallWatcher::finished, this, [this, read, list, done] {
        list->deleteLater();
        const QDBusPendingReply<QList<QDBusObjectPath>> reply = *list;
        const QList<QDBusObjectPath> devices = reply.isValid() ? reply.value() : QList<QDBusObjectPath>();
        // Added before this answer's own done(). With three devices and the daemon not yet heard,
        // left goes 2, 5, 4, and the last of those four answers brings it to 0. Counted later, it
        // could reach 0 with devices still unasked.
        read->left += int(devices.size());
        for (const QDBusObjectPath &device : devices) {
            const QString path = device.path();
            // Asked of an object learnt just now: a proxy of its own, which
            // the answer does not need.
            const std::unique_ptr<PropertiesProxy> object(upower<PropertiesProxy>(path, nullptr));
            auto *props = new QDBusPendingCallWatcher(
                object->GetAll(QLatin1String(UPowerDeviceProxy::staticInterfaceName())), this);
            connect(props, &QDBusPendingCallWatcher::finished, this, [read, props, path, done] {
                props->deleteLater();
                const QDBusPendingReply<QVariantMap> r = *props;
                // A device that fails to answer or has no Type is passed over, yet done() still
                // counts it.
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
    // A newer reading or a switch to the files makes this result outdated. It is dropped, but
    // settle() still has to see the round end.
    if (generation == readGeneration_ && backend_ == Backend::upower) {
        QStringList sorted = linePower;
        sorted.sort();
        subscribeDevices(sorted);
        // Line-power devices decide when there are any, even against OnBattery. Otherwise
        // OnBattery true means disconnected, false connected, and no value unknown.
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
        // Cleared before the signal goes out, so a refresh() called from a slot sets it anew and
        // gets its own refreshed().
        refreshWanted_ = false;
        Q_EMIT refreshed();
    }
}

void PowerSource::subscribeDevices(const QStringList &paths)
{
    // A device's proxy carries its change signal: dropping it unsubscribes.
    for (auto it = subscribed_.begin(); it != subscribed_.end();) {
        if (paths.contains(it.key())) {
            ++it;
        } else {
            delete it.value();
            it = subscribed_.erase(it);
        }
    }
    for (const QString &path : paths) {
        if (subscribed_.contains(path))
            continue;
        auto *device = upower<PropertiesProxy>(path, this);
        connect(device, &PropertiesProxy::PropertiesChanged, this, &PowerSource::onPropertiesChanged);
        subscribed_.insert(path, device);
    }
}

// What changed is not looked at: everything is read again, so daemon and device signals can share
// this slot.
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

// Tells no usable supply from none online. With a Mains supply at 0 and a USB one at 1 the answer
// is connected; with only a battery folder it is unknown.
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
        // An unreadable or empty file gives an empty string; skipping it keeps it from counting as
        // disconnected.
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
    // Stored first, so slots that ask state() get the new value.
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
