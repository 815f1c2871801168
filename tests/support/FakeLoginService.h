#pragma once

// A stand-in logind on a bus the caller gives (a private system bus): the
// manager with our one session, whose Lock requests it counts, and the
// system's sleep said with PrepareForSleep. Processes meet it through
// DBUS_SYSTEM_BUS_ADDRESS.

#include <QDBusConnection>
#include <QString>

namespace TestHelpers {

class FakeLoginManager;
class FakeLoginSession;

class FakeLoginService {
public:
    explicit FakeLoginService(const QDBusConnection &bus);
    ~FakeLoginService();
    Q_DISABLE_COPY(FakeLoginService)

    // Puts org.freedesktop.login1 on the bus (false when it could not be had).
    bool start();
    void stop();

    // How often the session was asked to lock.
    int lockRequests() const;
    // Whether Lock succeeds; refused, it answers with an access error.
    void setLockAllowed(bool allowed);
    // The session's locker reports itself up or gone (LockedHint).
    void setLocked(bool locked);
    bool isLocked() const;

    // PrepareForSleep(true) before sleeping, (false) on waking.
    void prepareForSleep(bool sleeping);

private:
    QDBusConnection bus_;
    FakeLoginManager *manager_;
    FakeLoginSession *session_;
    bool started_ = false;
};

} // namespace TestHelpers
