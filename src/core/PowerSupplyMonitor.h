#pragma once

#include <QObject>

struct udev;
struct udev_monitor;
class QSocketNotifier;

// Tells when the kernel reports a change of a power supply (a charger
// plugged in or out), from a udev monitor on the "power_supply" subsystem.
// It sleeps in the event loop until then: no timer. isValid() is false when
// no monitor could be opened (no netlink socket in a sandbox, say); the
// caller then has to read the supplies itself from time to time.
class PowerSupplyMonitor : public QObject {
    Q_OBJECT
public:
    explicit PowerSupplyMonitor(QObject *parent = nullptr);
    ~PowerSupplyMonitor() override;

    bool isValid() const { return notifier_ != nullptr; }
    // "udev" when udevd passes the events on, "kernel" when they are taken
    // straight from the kernel (no udevd, as in many containers).
    const char *source() const { return source_; }

Q_SIGNALS:
    void changed();

private:
    void drain();

    struct udev *udev_ = nullptr;
    udev_monitor *monitor_ = nullptr;
    QSocketNotifier *notifier_ = nullptr;
    const char *source_ = "";
};
