/*
 * Reads at most 64 bytes of a small text file as trimmed UTF-8.
 */
#include "platform/core/PowerSupplyFiles.h"

#include <QFile>

namespace PowerSupplyFiles {

QString read(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(f.read(64)).trimmed();
}

} // namespace PowerSupplyFiles
