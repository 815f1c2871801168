// The charging display and the session's screen saver, with the app as a
// real process on a private session bus that carries a stand-in screen
// saver service the test drives.
#include "AppProcess.h"
#include "FakeScreenSaverService.h"
#include "PrivateBus.h"
#include "Wait.h"

#include "config/Constants.h"

#include <gtest/gtest.h>

using TestHelpers::waitUntil;

TEST(ScreenSaver, ChargingDisplayGivesItsHoldBackWhileTheScreenSaverIsUp)
{
    TestHelpers::PrivateBus bus;
    ASSERT_FALSE(bus.address().isEmpty()) << "dbus-daemon did not start";
    // The screen saver as a desktop offers it: holds by cookie, and whether
    // it is up.
    TestHelpers::FakeScreenSaverService saver(bus.connection());
    ASSERT_TRUE(saver.start());

    AppProcess app;
    app.env().insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), bus.address());
    app.setBool(Constants::UD::onboarding, true);
    app.setBool(Constants::UD::charge, true);
    ASSERT_TRUE(app.writeFile(QStringLiteral("data/ampora/push.ini"), "[General]\npermission=true\n"));
    ASSERT_TRUE(app.start());
    ASSERT_TRUE(waitUntil([&] { return app.traced("charging-visible") > 0; }, 30000)) << qPrintable(app.output());
    ASSERT_TRUE(waitUntil([&] { return saver.holds() == 1; })) << "the display holds the screen on";

    saver.setActive(true);
    EXPECT_TRUE(waitUntil([&] { return saver.holds() == 0; })) << "nothing to hold while the saver is up";

    saver.setActive(false);
    EXPECT_TRUE(waitUntil([&] { return saver.holds() == 1 && saver.inhibits() == 2; }))
        << "held again once the display shows";

    app.stop();
}
