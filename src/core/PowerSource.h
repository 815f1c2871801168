#pragma once

#include <QMap>
#include <QObject>
#include <QStringList>
#include <QTimer>

class BusDaemonProxy;
class PowerSupplyMonitor;
class PropertiesProxy;
class QDBusServiceWatcher;
class SleepWatch;
class UPowerProxy;

// Whether external power (a charger, mains) is connected. From UPower on the
// system bus when it runs: its line-power devices' Online, else the daemon's
// OnBattery, followed by signal, including the daemon going away and coming
// back. Without UPower, from the Mains and USB supplies under the power
// supply folder (see PowerSupplyFiles::root()), read again when udev
// reports a change, or every few seconds where no udev monitor can be had
// (and for a folder the environment names). Neither: unknown, and nothing
// fails. Every D-Bus call is asynchronous; the state is read again on
// waking from sleep, when a signal may have been missed.
class PowerSource : public QObject {
    Q_OBJECT
public:
    enum class State { unknown, disconnected, connected };
    Q_ENUM(State)
    enum class Backend { none, upower, sysfs };
    Q_ENUM(Backend)

    static constexpr int kSysfsPollMs = 3000;

    explicit PowerSource(QObject *parent = nullptr);
    ~PowerSource() override;

    State state() const { return state_; }
    Backend backend() const { return backend_; }
    // The supply files are read on udev's word rather than on a timer.
    bool hasSupplyMonitor() const { return monitor_ != nullptr; }
    // The first reading is in: state() says where things stand. Until
    // then, refreshed() follows the first reading.
    bool hasRead() const { return hasRead_; }

    // Reads the source again now, whatever the last signal or poll said;
    // refreshed() follows once the answer is in (after stateChanged(), if
    // it changed).
    void refresh();

Q_SIGNALS:
    void stateChanged(PowerSource::State state);
    void backendChanged(PowerSource::Backend backend);
    void refreshed();

private Q_SLOTS:
    void onPropertiesChanged(const QString &interface, const QVariantMap &changed, const QStringList &invalidated);
    void onDeviceListChanged();

private:
    void chooseBackend();
    void useFiles();
    void readUPower();
    void finishUPowerRead(quint64 generation, const QStringList &linePower, bool online, const QVariant &onBattery);
    State readSysfs() const;
    void subscribeDevices(const QStringList &paths);
    void setState(State state);
    void setBackend(Backend backend);
    void settle();

    State state_ = State::unknown;
    Backend backend_ = Backend::none;
    // UPower's daemon and the bus, while a system bus is to be used.
    UPowerProxy *daemon_ = nullptr;
    PropertiesProxy *daemonProperties_ = nullptr;
    BusDaemonProxy *busDaemon_ = nullptr;
    QDBusServiceWatcher *serviceWatcher_ = nullptr;
    // The line-power devices followed, by path.
    QMap<QString, PropertiesProxy *> subscribed_;
    PowerSupplyMonitor *monitor_ = nullptr;
    SleepWatch *sleep_ = nullptr;
    QTimer poll_;
    // Answers to an older question are dropped.
    quint64 chooseGeneration_ = 0;
    quint64 readGeneration_ = 0;
    // Reads under way; refreshed() waits for the last one.
    int pending_ = 0;
    bool refreshWanted_ = false;
    bool hasRead_ = false;
};
