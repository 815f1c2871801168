// Locking stays the session's while the charging display holds the screen
// on: the app as a real process, a stand-in logind on a private system bus
// and a stand-in screen saver on a private session bus.
#include "AppProcess.h"
#include "FakeLoginService.h"
#include "FakeScreenSaverService.h"
#include "PrivateBus.h"
#include "Wait.h"

#include "config/Constants.h"

#include <gtest/gtest.h>

using TestHelpers::waitUntil;

namespace {

const char *const kCannotLock = "the session cannot be locked from here";
constexpr int kLockDelaySecs = 2;

struct Facility {
    const char *name;
    bool logindLocks;
    bool screenSaverRuns;
};

class SessionLockFacility : public ::testing::TestWithParam<Facility> {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(system.address().isEmpty()) << "dbus-daemon did not start";
        ASSERT_FALSE(session.address().isEmpty()) << "dbus-daemon did not start";
        ASSERT_TRUE(login.start());
        login.setLockAllowed(GetParam().logindLocks);
        if (GetParam().screenSaverRuns) {
            ASSERT_TRUE(saver.start());
        }
        app.env().insert(QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS"), system.address());
        app.env().insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), session.address());
        app.env().remove(QStringLiteral("XDG_SESSION_ID"));
        app.setBool(Constants::UD::onboarding, true);
        app.setBool(Constants::UD::charge, true);
        UserDefaults prefs(app.preferencesFile());
        prefs.setObject(kLockDelaySecs, Constants::UD::lockDelay);
        prefs.sync();
        ASSERT_TRUE(app.writeFile(QStringLiteral("data/ampora/push.ini"), "[General]\npermission=true\n"));
    }
    void TearDown() override { app.stop(); }

    // Requests that reached the facility that takes them (logind is asked
    // first each time).
    int requests() const
    {
        return GetParam().logindLocks || !GetParam().screenSaverRuns ? login.lockRequests() : saver.lockRequests();
    }

    TestHelpers::PrivateBus system;
    TestHelpers::PrivateBus session;
    TestHelpers::FakeLoginService login{system.connection()};
    TestHelpers::FakeScreenSaverService saver{session.connection()};
    AppProcess app;
};

} // namespace

TEST_P(SessionLockFacility, IdleForTheDelayLocksOnceAndTheDisplaySleepsUnderTheLock)
{
    const Facility &f = GetParam();
    ASSERT_TRUE(app.start());
    ASSERT_TRUE(waitUntil([&] { return app.traced("charging-visible") == 1; }, 30000)) << qPrintable(app.output());
    if (f.screenSaverRuns) {
        ASSERT_TRUE(waitUntil([&] { return saver.holds() == 1; })) << "the display holds the screen on";
    }

    // Nobody touches anything for the 2 s delay.
    ASSERT_TRUE(waitUntil([&] { return login.lockRequests() > 0; }, 15000)) << qPrintable(app.output());
    if (f.logindLocks) {
        EXPECT_EQ(saver.lockRequests(), 0) << "logind took it";
    } else if (f.screenSaverRuns) {
        ASSERT_TRUE(waitUntil([&] { return saver.lockRequests() == 1; })) << "the screen saver's Lock next";
    } else {
        ASSERT_TRUE(waitUntil([&] { return app.output().contains(QLatin1String(kCannotLock)); }))
            << qPrintable(app.output());
    }
    // Asleep under the lock: the hold is given back; and asked once only.
    if (f.screenSaverRuns) {
        EXPECT_TRUE(waitUntil([&] { return saver.holds() == 0; })) << "the lock takes over the screen";
    }
    // Idle on for longer than the delay: no second request.
    EXPECT_FALSE(waitUntil([&] { return requests() > 1; }, (kLockDelaySecs + 1) * 1000)) << qPrintable(app.output());
    EXPECT_EQ(requests(), 1) << qPrintable(app.output());
    EXPECT_EQ(app.output().count(QLatin1String(kCannotLock)), f.logindLocks || f.screenSaverRuns ? 0 : 1);

    // Unlocked: the display is back and holds the screen on again, and the
    // delay starts over.
    if (f.logindLocks) {
        login.setLocked(true);
        login.setLocked(false);
    } else if (f.screenSaverRuns) {
        saver.setActive(false);
    }
    if (f.screenSaverRuns) {
        EXPECT_TRUE(waitUntil([&] { return saver.holds() == 1; })) << qPrintable(app.output());
        EXPECT_TRUE(waitUntil([&] { return requests() == 2; }, 15000)) << "idle again: locked again";
    }
    EXPECT_FALSE(app.exited());
}

INSTANTIATE_TEST_SUITE_P(Facilities, SessionLockFacility,
                         ::testing::Values(Facility{"logind", true, true},
                                           Facility{"screen_saver_when_logind_refuses", false, true},
                                           Facility{"none", false, false}),
                         [](const ::testing::TestParamInfo<Facility> &info) { return std::string(info.param.name); });
