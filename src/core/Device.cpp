/*
 * Reads the battery from one of two sources and announces what changes. useUPower_ picks the
 * source for level and details alike: the properties cached in display_ once UPower reports a
 * battery, the supply files otherwise. Bus replies, change signals, waking and the poll timer all
 * lead to refresh(), which compares with the last values and announces differences only while
 * monitoring is on. Reading a level never waits for the bus.
 */
#include "core/Device.h"
#include "core/Logging.h"
#include "core/PowerSupplyFiles.h"

#include "core/NotificationCenter.h"
#include "core/PowerSource.h"
#include "core/PropertiesProxy.h"
#include "core/SleepWatch.h"
#include "core/UPowerDeviceProxy.h"

#include <QDBusConnection>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDir>
#include <QFile>
#include <QtGlobal>

#include <cmath>

namespace {
const QLatin1String kDeviceInterface(UPowerDeviceProxy::staticInterfaceName());
} // namespace

Device &Device::current()
{
    // Made on first use and never deleted, so references to it stay valid until the process ends.
    static Device *device = new Device;
    return *device;
}

Device::Device()
{
    // With the variable set, displayDevice_ stays null and useUPower_ false. askUPower() needs the
    // proxy, and the connections that lead to it are made only in this branch.
    if (qEnvironmentVariableIsEmpty("AMPORA_POWER_SUPPLY_ROOT")) {
        QDBusConnection bus = QDBusConnection::systemBus();
        if (bus.isConnected()) {
            displayDevice_
                = new PropertiesProxy(QStringLiteral("org.freedesktop.UPower"),
                                      QStringLiteral("/org/freedesktop/UPower/devices/DisplayDevice"), bus, this);
            // A service that does not answer within two seconds yields an error reply, which
            // askUPower() treats as no battery.
            displayDevice_->setTimeout(2000);
            connect(displayDevice_, &PropertiesProxy::PropertiesChanged, this, &Device::onDisplayDeviceChanged);
            askUPower();
            // A change signal can be missed across sleep: ask again on waking.
            sleep_ = new SleepWatch(this);
            connect(sleep_, &SleepWatch::wokeUp, this, &Device::askUPower);
        }
    }
    // The files have no change signal of their own.
    poll_.setInterval(10'000);
    // Only connected here; setBatteryMonitoringEnabled() starts and stops the timer.
    connect(&poll_, &QTimer::timeout, this, &Device::refresh);
    lastLevel_ = readLevel();
    lastDetails_ = chargeDetails();
}

void Device::askUPower()
{
    // Questions can overlap, for instance on waking while one is still open. If 4 and 5 are both
    // out, the reply to 4 finds the counter at 5 and is dropped, however late it comes.
    const quint64 generation = ++askGeneration_;
    auto *watcher = new QDBusPendingCallWatcher(displayDevice_->GetAll(kDeviceInterface), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, watcher, generation] {
        // Deferred, because the watcher is still emitting the signal that runs this.
        watcher->deleteLater();
        if (generation != askGeneration_)
            return;
        const QDBusPendingReply<QVariantMap> reply = *watcher;
        const bool wasUPower = useUPower_;
        // An error leaves an empty map, in which IsPresent reads as false, so the files take over.
        display_ = reply.isValid() ? reply.value() : QVariantMap();
        useUPower_ = display_.value(QStringLiteral("IsPresent")).toBool();
        if (useUPower_ != wasUPower)
            qCDebug(lcCore) << "battery from" << (useUPower_ ? "UPower" : "power_supply in sysfs");
        refresh();
    });
}

void Device::onDisplayDeviceChanged(const QString &interface, const QVariantMap &changed, const QStringList &invalidated)
{
    if (interface != kDeviceInterface)
        return;
    // Invalidated properties are named without their new values, and while the files are in use
    // the cache may be empty. Either way a merge would leave gaps, so everything is asked for
    // again.
    if (!invalidated.isEmpty() || !useUPower_) {
        askUPower();
        return;
    }
    // The signal carries only what changed; the other properties keep their cached values.
    for (auto it = changed.constBegin(); it != changed.constEnd(); ++it)
        display_.insert(it.key(), it.value());
    // A battery reported as gone switches to the files at once, before refresh() reads.
    useUPower_ = display_.value(QStringLiteral("IsPresent")).toBool();
    refresh();
}

ChargeDetails Device::chargeDetails() const
{
    return useUPower_ ? ChargeDetails::fromUPower(display_) : ChargeDetails::fromSupplyFiles(PowerSupplyFiles::root());
}

PowerSource &Device::powerSource()
{
    // Made on the first call and owned by this object; until then no external-power notification
    // is posted.
    if (!power_) {
        power_ = new PowerSource(this);
        connect(power_, &PowerSource::stateChanged, this, [this](PowerSource::State state) {
            NotificationCenter::defaultCenter().post(Notifications::externalPowerDidChange, this,
                                                     {{QStringLiteral("connected"), state == PowerSource::State::connected}});
        });
    }
    return *power_;
}

float Device::batteryLevel() const
{
    return readLevel();
}

void Device::setBatteryMonitoringEnabled(bool enabled)
{
    if (monitoring_ == enabled)
        return;
    monitoring_ = enabled;
    if (enabled) {
        // A fresh baseline, so changes from the time monitoring was off are not announced as new.
        lastLevel_ = readLevel();
        lastDetails_ = chargeDetails();
        poll_.start();
    } else {
        poll_.stop();
    }
}

void Device::refresh()
{
    if (!monitoring_)
        return;
    const float level = readLevel();
    if (level != lastLevel_) {
        // Stored before posting, so an observer that calls refresh() itself finds no difference
        // and does not post again. The details below follow the same order.
        lastLevel_ = level;
        NotificationCenter::defaultCenter().post(Notifications::batteryLevelDidChange, this);
    }
    const ChargeDetails details = chargeDetails();
    if (!(details == lastDetails_)) {
        lastDetails_ = details;
        Q_EMIT chargeDetailsChanged();
    }
}

float Device::readLevel() const
{
    return useUPower_ ? readUPower() : readSysfs();
}

float Device::readUPower() const
{
    bool ok = false;
    const double percent = display_.value(QStringLiteral("Percentage")).toDouble(&ok);
    // Passing a NaN on would make refresh() post each time, as NaN never equals the last level;
    // -1.0 does.
    if (!ok || !std::isfinite(percent))
        return -1.0f;
    return float(qBound(0.0, percent, 100.0) / 100.0);
}

float Device::readSysfs() const
{
    // Sum over all batteries, as UPower's display device does.
    const QDir root(PowerSupplyFiles::root());
    double now = 0, full = 0;
    int percentSum = 0, percentCount = 0;
    const auto supplies = root.entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::System, QDir::Name);
    for (const QString &name : supplies) {
        const QString dir = root.filePath(name);
        if (PowerSupplyFiles::read(dir + QStringLiteral("/type")) != QLatin1String("Battery"))
            continue;
        const QString present = PowerSupplyFiles::read(dir + QStringLiteral("/present"));
        if (present == QLatin1String("0"))
            continue;
        bool okNow = false, okFull = false;
        double e = PowerSupplyFiles::read(dir + QStringLiteral("/energy_now")).toDouble(&okNow);
        double ef = PowerSupplyFiles::read(dir + QStringLiteral("/energy_full")).toDouble(&okFull);
        // Charge replaces energy as a pair, since an amount in one unit against a full size in the
        // other means nothing.
        if (!okNow || !okFull) {
            e = PowerSupplyFiles::read(dir + QStringLiteral("/charge_now")).toDouble(&okNow);
            ef = PowerSupplyFiles::read(dir + QStringLiteral("/charge_full")).toDouble(&okFull);
        }
        if (okNow && okFull && ef > 0) {
            now += e;
            full += ef;
            // A battery with amounts needs no percentage; its capacity file is not read.
            continue;
        }
        bool ok = false;
        const int capacity = PowerSupplyFiles::read(dir + QStringLiteral("/capacity")).toInt(&ok);
        if (ok) {
            percentSum += qBound(0, capacity, 100);
            ++percentCount;
        }
    }
    if (full > 0)
        return float(qBound(0.0, now / full, 1.0));
    // Used only when no battery gave amounts: 80 and 60 average to 0.7.
    if (percentCount > 0)
        return float(percentSum) / float(percentCount) / 100.0f;
    return -1.0f;
}

QString batteryText(float level)
{
    // A level nobody can tell (no battery, no power service) has no number:
    // its absolute value would read as a full battery.
    if (!std::isfinite(level) || level < 0.0f)
        return QString();
    // Truncated, not rounded, so 0.999 shows "99%" and "100%" waits for a full level.
    const float scaled = std::fabs(level * 100.0f);
    return QString::number(static_cast<long long>(std::trunc(scaled))) + QLatin1Char('%');
}

QString batteryText()
{
    return batteryText(Device::current().batteryLevel());
}
