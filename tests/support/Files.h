#pragma once

#include <QString>
#include <QStringList>

namespace TestHelpers {

// Every entry of a directory, hidden ones included, by name.
QStringList directoryEntries(const QString &path);

} // namespace TestHelpers
