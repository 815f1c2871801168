#pragma once

// A dbus-daemon of our own, standing in for the system or the session bus:
// processes meet it through DBUS_SYSTEM_BUS_ADDRESS or
// DBUS_SESSION_BUS_ADDRESS=address(), and connection() serves the stand-in
// services the caller registers on it from this process's event loop.

#include <QDBusConnection>
#include <QProcess>
#include <QString>

namespace TestHelpers {

class PrivateBus {
public:
    PrivateBus();
    ~PrivateBus();
    Q_DISABLE_COPY(PrivateBus)

    // Empty when dbus-daemon did not start.
    QString address() const { return address_; }
    QDBusConnection connection() const;

private:
    QProcess daemon_;
    QString address_;
    QString name_;
};

} // namespace TestHelpers
