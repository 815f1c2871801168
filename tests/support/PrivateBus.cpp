/*
 * Starts a dbus-daemon, reads the address it prints and connects to it under a name of its own.
 */
#include "PrivateBus.h"

#include "Wait.h"

#include <atomic>

namespace TestHelpers {

PrivateBus::PrivateBus()
{
    // A name of its own: two buses may live at once.
    static std::atomic<int> count{0};
    name_ = QStringLiteral("ampora-private-bus-%1").arg(++count);
    daemon_.start(QStringLiteral("dbus-daemon"),
                  {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address=1")});
    // The address exists only once its line is printed, so the constructor can wait up to 10
    // seconds in all.
    if (daemon_.waitForStarted(5000) && waitUntil([&] { return daemon_.canReadLine(); }, 5000))
        address_ = QString::fromUtf8(daemon_.readLine()).trimmed();
}

PrivateBus::~PrivateBus()
{
    QDBusConnection::disconnectFromBus(name_);
    daemon_.kill();
    daemon_.waitForFinished(3000);
}

QDBusConnection PrivateBus::connection() const
{
    // Connects on the first call; later calls with the same name get the existing connection.
    return QDBusConnection::connectToBus(address_, name_);
}

} // namespace TestHelpers
