#pragma once

// A stand-in org.freedesktop.ScreenSaver on a bus the caller gives (a
// private session bus): holds by cookie, whether it is up, and Lock, which
// it counts and answers by going up. Processes meet it through
// DBUS_SESSION_BUS_ADDRESS.

#include <QDBusConnection>

namespace TestHelpers {

class FakeScreenSaver;

class FakeScreenSaverService {
public:
    explicit FakeScreenSaverService(const QDBusConnection &bus);
    ~FakeScreenSaverService();
    Q_DISABLE_COPY(FakeScreenSaverService)

    bool start();
    void stop();

    // Holds (Inhibit cookies) not yet given back.
    int holds() const;
    int inhibits() const;
    int lockRequests() const;
    bool isActive() const;
    // Up or down, said with ActiveChanged.
    void setActive(bool active);

private:
    QDBusConnection bus_;
    FakeScreenSaver *saver_;
    bool started_ = false;
};

} // namespace TestHelpers
