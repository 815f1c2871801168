// The system going to sleep and waking, said by a stand-in logind on the
// private system bus that also carries a stand-in UPower; the app is a real
// process started by the charge.
#include "AppProcess.h"
#include "FakeLoginService.h"
#include "FakePowerService.h"
#include "Wait.h"

#include "app/LeaveOnUnplug.h"
#include "config/Constants.h"

#include <gtest/gtest.h>

using TestHelpers::spin;
using TestHelpers::waitUntil;

TEST(Sleep, AChargerPulledOutDuringSleepIsAnUnplugAtWake)
{
    TestHelpers::FakePowerService power;
    ASSERT_FALSE(power.address().isEmpty()) << "dbus-daemon did not start";
    TestHelpers::FakeLoginService login(power.connection());
    power.presetOnline(true);
    ASSERT_TRUE(power.start());
    ASSERT_TRUE(login.start());

    AppProcess app;
    app.env().insert(QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS"), power.address());
    app.env().remove(QStringLiteral("AMPORA_POWER_SUPPLY_ROOT"));
    app.env().insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("ampora.*.debug=true"));
    app.setBool(Constants::UD::onboarding, true);
    app.setBool(Constants::UD::charge, true);
    ASSERT_TRUE(app.writeFile(QStringLiteral("data/ampora/push.ini"), "[General]\npermission=true\n"));
    ASSERT_TRUE(app.start({QStringLiteral("--launched-by-charge")}));
    ASSERT_TRUE(waitUntil([&] { return app.traced("charging-visible") == 1; }, 30000)) << qPrintable(app.output());
    // The charger is known to be in before anything else happens.
    ASSERT_TRUE(waitUntil([&] { return app.output().contains(QStringLiteral("external power PowerSource::State::connected")); }))
        << qPrintable(app.output());

    login.prepareForSleep(true);
    ASSERT_TRUE(waitUntil([&] { return app.output().contains(QStringLiteral("going to sleep")); }))
        << qPrintable(app.output());
    // Pulled out while asleep: no signal reaches anyone.
    power.presetOnline(false);
    spin(LeaveOnUnplug::kSettleMs + 500);
    ASSERT_FALSE(app.exited()) << "nothing is known before waking\n" << qPrintable(app.output());

    login.prepareForSleep(false);
    EXPECT_TRUE(waitUntil([&] { return app.exited(); }, LeaveOnUnplug::kSettleMs + 10000))
        << "the charge started it: it quits\n"
        << qPrintable(app.output());
}
