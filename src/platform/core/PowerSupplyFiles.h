#pragma once

#include <QString>

namespace PowerSupplyFiles {
// One value of a power supply's sysfs folder ("Mains", "1", …), trimmed;
// empty when it cannot be read.
QString read(const QString &path);
} // namespace PowerSupplyFiles
