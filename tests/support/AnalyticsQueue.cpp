/*
 * Reads a file of one JSON object per line, afresh on each call; one that cannot be opened gives
 * an empty list.
 */
#include "AnalyticsQueue.h"

#include <QFile>
#include <QJsonDocument>

namespace TestHelpers {

QList<QJsonObject> queuedEvents(const QString &queueFile)
{
    QList<QJsonObject> out;
    QFile f(queueFile);
    if (!f.open(QIODevice::ReadOnly))
        return out;
    for (const QByteArray &line : f.readAll().split('\n')) {
        // The last newline leaves an empty piece; an unparsable line still adds an empty object.
        if (!line.isEmpty())
            out.append(QJsonDocument::fromJson(line).object());
    }
    return out;
}

QStringList queuedEventNames(const QString &queueFile)
{
    QStringList names;
    for (const QJsonObject &e : queuedEvents(queueFile))
        names.append(e.value(QStringLiteral("event")).toString());
    return names;
}

} // namespace TestHelpers
