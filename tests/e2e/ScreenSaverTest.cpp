// The charging display and the session's screen saver, with the app as a
// real process on a private session bus that carries a stand-in screen
// saver service the test drives.
#include "AppProcess.h"
#include "PrivateBus.h"
#include "Wait.h"

#include "config/Constants.h"

#include <QDBusConnection>
#include <QDBusMessage>

#include <gtest/gtest.h>

using TestHelpers::waitUntil;

namespace {

const QString kService = QStringLiteral("org.freedesktop.ScreenSaver");
const QString kPath = QStringLiteral("/org/freedesktop/ScreenSaver");

// The screen saver as a desktop offers it: holds by cookie, and whether it
// is up.
class FakeScreenSaver : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.ScreenSaver")
public:
    bool active = false;
    uint nextCookie = 40;
    QList<uint> holds;
    int inhibits = 0;

public Q_SLOTS:
    uint Inhibit(const QString &, const QString &)
    {
        ++inhibits;
        holds << ++nextCookie;
        return nextCookie;
    }
    void UnInhibit(uint cookie) { holds.removeAll(cookie); }
    bool GetActive() { return active; }
};

} // namespace

TEST(ScreenSaver, ChargingDisplayGivesItsHoldBackWhileTheScreenSaverIsUp)
{
    TestHelpers::PrivateBus bus;
    ASSERT_FALSE(bus.address().isEmpty()) << "dbus-daemon did not start";
    FakeScreenSaver saver;
    QDBusConnection c = bus.connection();
    ASSERT_TRUE(c.registerObject(kPath, &saver, QDBusConnection::ExportAllSlots));
    ASSERT_TRUE(c.registerService(kService));
    auto setActive = [&](bool active) {
        saver.active = active;
        QDBusMessage changed = QDBusMessage::createSignal(kPath, kService, QStringLiteral("ActiveChanged"));
        changed << active;
        c.send(changed);
    };

    AppProcess app;
    app.env().insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), bus.address());
    app.setBool(Constants::UD::onboarding, true);
    app.setBool(Constants::UD::charge, true);
    ASSERT_TRUE(app.writeFile(QStringLiteral("data/ampora/push.ini"), "[General]\npermission=true\n"));
    ASSERT_TRUE(app.start());
    ASSERT_TRUE(waitUntil([&] { return app.traced("charging-visible") > 0; }, 30000)) << qPrintable(app.output());
    ASSERT_TRUE(waitUntil([&] { return saver.holds.size() == 1; })) << "the display holds the screen on";

    setActive(true);
    EXPECT_TRUE(waitUntil([&] { return saver.holds.isEmpty(); })) << "nothing to hold while the saver is up";

    setActive(false);
    EXPECT_TRUE(waitUntil([&] { return saver.holds.size() == 1 && saver.inhibits == 2; }))
        << "held again once the display shows";

    app.stop();
    c.unregisterService(kService);
    c.unregisterObject(kPath);
}

#include "ScreenSaverTest.moc"
