#pragma once

#include <QString>

namespace PowerSupplyFiles {
// The folder the supplies are read from: /sys/class/power_supply, or the
// one AMPORA_POWER_SUPPLY_ROOT names (laid out the same way).
QString root();

// One value of a power supply's sysfs folder ("Mains", "1", …), trimmed;
// empty when it cannot be read. Only a regular file is read, and never in
// a way that waits (a FIFO or a device in its place reads as empty).
QString read(const QString &path);
} // namespace PowerSupplyFiles
