#include "core/PowerSupplyMonitor.h"

#include "core/Logging.h"

#include <QFile>
#include <QSocketNotifier>

#include <libudev.h>

PowerSupplyMonitor::PowerSupplyMonitor(QObject *parent)
    : QObject(parent)
{
    udev_ = udev_new();
    if (!udev_)
        return;
    // udevd's events once it has handled them; without udevd nobody would
    // send those, so listen to the kernel's own.
    source_ = QFile::exists(QStringLiteral("/run/udev/control")) ? "udev" : "kernel";
    monitor_ = udev_monitor_new_from_netlink(udev_, source_);
    if (!monitor_ || udev_monitor_filter_add_match_subsystem_devtype(monitor_, "power_supply", nullptr) < 0
        || udev_monitor_enable_receiving(monitor_) < 0) {
        qCInfo(lcCore) << "no udev monitor for power supplies";
        return;
    }
    const int fd = udev_monitor_get_fd(monitor_);
    if (fd < 0)
        return;
    notifier_ = new QSocketNotifier(fd, QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, &PowerSupplyMonitor::drain);
}

PowerSupplyMonitor::~PowerSupplyMonitor()
{
    delete notifier_;
    if (monitor_)
        udev_monitor_unref(monitor_);
    if (udev_)
        udev_unref(udev_);
}

void PowerSupplyMonitor::drain()
{
    // One plug-in can bring several supplies' reports; say it once.
    bool any = false;
    while (udev_device *device = udev_monitor_receive_device(monitor_)) {
        udev_device_unref(device);
        any = true;
    }
    if (any)
        Q_EMIT changed();
}
