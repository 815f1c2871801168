/*
 * Lists a directory through QDir; a missing directory gives an empty list.
 */
#include "Files.h"

#include <QDir>

namespace TestHelpers {

QStringList directoryEntries(const QString &path)
{
    return QDir(path).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

} // namespace TestHelpers
