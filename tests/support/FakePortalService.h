#pragma once

// A stand-in desktop portal (org.freedesktop.portal.Desktop) on a bus the
// caller gives (a private session bus): Inhibit hands out a request object
// per hold, which Close ends, and Settings Read answers what the caller set
// and "not found" for anything else. Processes meet it through
// DBUS_SESSION_BUS_ADDRESS.

#include <QDBusConnection>
#include <QList>
#include <QString>
#include <QVariant>

namespace TestHelpers {

class FakePortal;

class FakePortalService {
public:
    explicit FakePortalService(const QDBusConnection &bus);
    ~FakePortalService();
    Q_DISABLE_COPY(FakePortalService)

    // Puts the portal on the bus (false when the name could not be had).
    bool start();
    void stop();

    struct Hold {
        // What was held ("idle" is 8) and why, as Inhibit was asked.
        uint flags;
        QString reason;
        // The request object handed out, and how often it was closed.
        QString handle;
        int closes;
    };
    // Every hold asked for, in order.
    QList<Hold> holds() const;
    // Holds whose request is not closed yet.
    int openHolds() const;

    // What Read answers for the setting: `value` in a variant, as the
    // portal sends it (wrap it in a QDBusVariant for a portal that wraps
    // twice).
    void setSetting(const QString &settingsNamespace, const QString &key, const QVariant &value);

private:
    QDBusConnection bus_;
    FakePortal *portal_;
    bool started_ = false;
};

} // namespace TestHelpers
