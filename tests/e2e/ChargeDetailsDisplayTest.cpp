// The line under the percentage with the app as a real process and a
// stand-in UPower on a private system bus: each change of the display
// device's properties is said on the display, from the signal alone.
#include "AppProcess.h"
#include "FakePowerService.h"
#include "Wait.h"

#include "config/Constants.h"

#include <gtest/gtest.h>

using TestHelpers::waitUntil;

TEST(ChargeDetailsDisplay, FollowsTheDisplayDeviceOfUPower)
{
    TestHelpers::FakePowerService power;
    ASSERT_FALSE(power.address().isEmpty()) << "dbus-daemon did not start";
    power.presetOnline(true);
    // Just plugged in: charging, no rate yet.
    power.setBattery({{QStringLiteral("State"), 1u},
                      {QStringLiteral("Percentage"), 41.0},
                      {QStringLiteral("TimeToFull"), qlonglong(0)},
                      {QStringLiteral("EnergyRate"), 0.0}});
    ASSERT_TRUE(power.start());

    AppProcess app;
    app.env().insert(QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS"), power.address());
    app.env().remove(QStringLiteral("AMPORA_POWER_SUPPLY_ROOT"));
    app.env().insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("ampora.charging.debug=true"));
    app.setBool(Constants::UD::onboarding, true);
    app.setBool(Constants::UD::charge, true);
    app.setBool(Constants::UD::visibilityPercentage, true);
    ASSERT_TRUE(app.writeFile(QStringLiteral("data/ampora/push.ini"), "[General]\npermission=true\n"));
    ASSERT_TRUE(app.start());
    ASSERT_TRUE(waitUntil([&] { return app.traced("charging-visible") == 1; }, 30000)) << qPrintable(app.output());

    const auto says = [&](const QString &text) {
        return waitUntil([&] { return app.output().contains(QStringLiteral("charge details: ") + text); });
    };
    EXPECT_TRUE(says(QStringLiteral("Estimating\u2026"))) << qPrintable(app.output());

    const struct {
        QVariantMap change;
        QString text;
    } steps[] = {
        {{{QStringLiteral("TimeToFull"), qlonglong(4800)}, {QStringLiteral("EnergyRate"), 45.2}},
         QStringLiteral("1 h 20 min to full \u00b7 45 W")},
        // A rate that collapses gives no "1639 h".
        {{{QStringLiteral("TimeToFull"), qlonglong(1639) * 3600}, {QStringLiteral("EnergyRate"), 0.02}},
         QStringLiteral("Estimating\u2026")},
        {{{QStringLiteral("State"), 5u},
          {QStringLiteral("Percentage"), 80.0},
          {QStringLiteral("ChargeThresholdEnabled"), true},
          {QStringLiteral("ChargeEndThreshold"), 80u}},
         QStringLiteral("Held at 80%")},
        {{{QStringLiteral("State"), 4u}, {QStringLiteral("Percentage"), 100.0}}, QStringLiteral("Fully charged")},
    };
    for (const auto &step : steps) {
        power.setBattery(step.change);
        EXPECT_TRUE(says(step.text)) << qPrintable(step.text) << "\n" << qPrintable(app.output());
    }
    EXPECT_FALSE(app.exited());
    app.stop();
}
