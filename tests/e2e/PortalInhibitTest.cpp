// The charging display and the desktop portal's Inhibit, with the app as a
// real process on a private session bus that carries a stand-in portal the
// test reads: the hold is asked for the session going idle, with a reason,
// and given back by closing its request when the display is left. With no
// portal and no screen saver the app says once that nothing holds.
#include "AppProcess.h"
#include "FakePortalService.h"
#include "PrivateBus.h"
#include "Wait.h"

#include "app/LeaveOnUnplug.h"
#include "config/Constants.h"
#include "core/PowerSource.h"

#include <gtest/gtest.h>

using TestHelpers::waitUntil;

namespace {

constexpr int kLeaveMs = LeaveOnUnplug::kSettleMs + 3 * PowerSource::kSysfsPollMs;

class PortalHold : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(bus.address().isEmpty()) << "dbus-daemon did not start";
        app.env().insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), bus.address());
        app.setBool(Constants::UD::onboarding, true);
        app.setBool(Constants::UD::charge, true);
        ASSERT_TRUE(app.writeFile(QStringLiteral("data/ampora/push.ini"), "[General]\npermission=true\n"));
        ASSERT_TRUE(app.writeFile(QStringLiteral("power/AC/type"), "Mains\n"));
        ASSERT_TRUE(plug(true));
    }
    void TearDown() override { app.stop(); }

    bool plug(bool in) const { return app.writeFile(QStringLiteral("power/AC/online"), in ? "1\n" : "0\n"); }
    int count(const QString &text) const { return int(app.output().count(text)); }
    void leave()
    {
        const int homes = app.traced("visible:HomeViewController");
        ASSERT_TRUE(plug(false));
        ASSERT_TRUE(waitUntil([&] { return app.traced("visible:HomeViewController") > homes; }, kLeaveMs + 10000))
            << qPrintable(app.output());
    }
    void showAgain()
    {
        const int shows = app.traced("charging-visible");
        ASSERT_TRUE(plug(true));
        ASSERT_EQ(app.run({QStringLiteral("charge")}), 0);
        ASSERT_TRUE(waitUntil([&] { return app.traced("charging-visible") > shows; }, 30000))
            << qPrintable(app.output());
    }

    TestHelpers::PrivateBus bus;
    AppProcess app;
};

const QString kNoHold = QStringLiteral("no idle hold could be had");

} // namespace

TEST_F(PortalHold, TheDisplayHoldsIdleThroughThePortalAndClosesItsRequestWhenLeft)
{
    // The portal hands each hold out as a request object, closed to end it.
    TestHelpers::FakePortalService portal(bus.connection());
    ASSERT_TRUE(portal.start());

    ASSERT_TRUE(app.start());
    ASSERT_TRUE(waitUntil([&] { return app.traced("charging-visible") == 1; }, 30000)) << qPrintable(app.output());
    ASSERT_TRUE(waitUntil([&] { return portal.openHolds() == 1; })) << qPrintable(app.output());
    EXPECT_EQ(portal.holds().at(0).flags, 8u) << "idle, and nothing else";
    EXPECT_EQ(portal.holds().at(0).reason, QStringLiteral("Showing the charging display"));

    leave();
    EXPECT_TRUE(waitUntil([&] { return portal.holds().at(0).closes == 1; })) << qPrintable(app.output());
    EXPECT_EQ(portal.openHolds(), 0);

    showAgain();
    ASSERT_TRUE(waitUntil([&] { return portal.openHolds() == 1; })) << qPrintable(app.output());
    EXPECT_EQ(portal.holds().size(), 2);
    EXPECT_EQ(count(kNoHold), 0) << "the portal held\n" << qPrintable(app.output());

    app.stop();
}

TEST_F(PortalHold, NoPortalAndNoScreenSaverIsSaidOnceAcrossShows)
{
    app.env().insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("ampora.*.debug=true"));
    ASSERT_TRUE(app.start());
    ASSERT_TRUE(waitUntil([&] { return app.traced("charging-visible") == 1; }, 30000)) << qPrintable(app.output());
    ASSERT_TRUE(waitUntil([&] { return count(kNoHold) == 1; })) << qPrintable(app.output());
    const QString warning = app.output().section(kNoHold, 1).section(QLatin1Char('\n'), 0, 0);
    EXPECT_TRUE(warning.contains(QStringLiteral("org.freedesktop.ScreenSaver"))) << qPrintable(warning);
    EXPECT_TRUE(warning.contains(QStringLiteral("desktop portal"))) << qPrintable(warning);

    leave();
    showAgain();
    // Both of the second show's holds have answered once the later of them has.
    ASSERT_TRUE(waitUntil([&] {
        return count(QStringLiteral("idle not held by \"org.freedesktop.portal.Desktop\"")) == 2
            && count(QStringLiteral("idle not held by \"org.freedesktop.ScreenSaver\"")) == 2;
    })) << qPrintable(app.output());
    EXPECT_EQ(count(kNoHold), 1) << qPrintable(app.output());
}
