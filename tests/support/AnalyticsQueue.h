#pragma once

#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

namespace TestHelpers {

// The events an analytics queue file holds, in order.
QList<QJsonObject> queuedEvents(const QString &queueFile);

// Their names only.
QStringList queuedEventNames(const QString &queueFile);

} // namespace TestHelpers
