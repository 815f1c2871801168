#include "desktop/ScreenSaverInhibitor.h"

#include <QDBusConnection>
#include <QDBusPendingCall>

namespace {
const QString kService = QStringLiteral("org.freedesktop.ScreenSaver");
const QString kPath = QStringLiteral("/org/freedesktop/ScreenSaver");
const QString kInterface = QStringLiteral("org.freedesktop.ScreenSaver");
} // namespace

ScreenSaverInhibitor::ScreenSaverInhibitor(QObject *parent)
    : BusIdleHold(parent)
{
}

ScreenSaverInhibitor::~ScreenSaverInhibitor()
{
    release();
}

QDBusMessage ScreenSaverInhibitor::holdCall(const QString &reason) const
{
    QDBusMessage msg = QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("Inhibit"));
    msg << QStringLiteral("Ampora") << reason;
    return msg;
}

void ScreenSaverInhibitor::giveBack(const QVariant &answer) const
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    const quint32 cookie = answer.toUInt();
    if (!bus.isConnected() || cookie == 0)
        return;
    QDBusMessage msg = QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("UnInhibit"));
    msg << cookie;
    bus.asyncCall(msg);
}
