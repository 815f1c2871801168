/*
 * Appends one timestamped line per call to a file named in the environment.
 */
#include "core/Trace.h"

#include <QByteArray>
#include <QDateTime>
#include <QFile>

namespace Trace {

void mark(const char *milestone)
{
    // Read once, at the first call; later changes to the variable have no effect.
    static const QByteArray path = qgetenv("AMPORA_TRACE_FILE");
    if (path.isEmpty())
        return;
    QFile f(QString::fromLocal8Bit(path));
    if (!f.open(QIODevice::WriteOnly | QIODevice::Append))
        return;
    f.write(QByteArray(milestone) + ' ' + QByteArray::number(QDateTime::currentMSecsSinceEpoch()) + '\n');
}

} // namespace Trace
