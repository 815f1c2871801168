// The charging display stepping aside when the charger goes, in process:
// a power source on supply files the test writes, read when the test says
// (as the poll would), and a settle time of a tenth of a second. The
// end-to-end ChargerWatch.UnplugQuitsAnAppTheChargeStarted keeps the wiring
// in the app.
#include "FakeLoginService.h"
#include "FakePowerService.h"
#include "LoopbackCatalog.h"
#include "ScopedEnv.h"
#include "ScreenTestSupport.h"
#include "Wait.h"

#include "app/LeaveOnUnplug.h"
#include "charging/PreviewViewController.h"
#include "core/Device.h"
#include "core/PowerSource.h"
#include "core/PowerSupplyFiles.h"
#include "core/UserDefaults.h"
#include "ui/NavigationBar.h"
#include "ui/NavigationController.h"
#include "ui/Window.h"
#include "config/Constants.h"
#include "screens/HomeViewController.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTimer>
#include <QToolButton>

#include <gtest/gtest.h>

#include <memory>
#include <optional>

using TestHelpers::waitUntil;

namespace {

constexpr int kSettleMs = 100;

// How a case ends: a new home in the same window, the app quitting, or the
// display left as it is.
enum class Outcome { home, quit, stays };

struct Unplug {
    const char *name;
    bool launchedByCharge;
    std::optional<bool> leavePreference;
    // After the reading that saw it out: put back with a reading that sees
    // it (a bounce), put back unseen by any reading (between two polls), or
    // left out.
    enum { seenBack, unseenBack, out } after;
    Outcome outcome;
};

class ChargingDisplayOnUnplug : public ::testing::Test {
protected:
    void SetUp() override
    {
        ScreenTestSupport::freshApp(true);
        ScreenTestSupport::emptyMediaCache();
        QDir(PowerSupplyFiles::root()).removeRecursively();
        writeSupply("type", "Mains\n");
        writeSupply("online", "1\n");
    }
    void TearDown() override
    {
        leave.reset();
        window.reset();
        power.reset();
        QDir(PowerSupplyFiles::root()).removeRecursively();
        QDir().mkpath(PowerSupplyFiles::root());
    }

    static void writeSupply(const char *name, const QByteArray &content)
    {
        const QString dir = PowerSupplyFiles::root() + QStringLiteral("/AC");
        QDir().mkpath(dir);
        QFile f(dir + QLatin1Char('/') + QLatin1String(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(content);
    }
    static void plug(bool in) { writeSupply("online", in ? "1\n" : "0\n"); }

    // The power source, the charging display full screen on it, and the
    // object under test watching both.
    void showChargingDisplay(bool launchedByCharge)
    {
        power = std::make_unique<PowerSource>();
        ASSERT_EQ(power->state(), PowerSource::State::connected);
        QObject::connect(power.get(), &PowerSource::refreshed, [this] { ++refreshes; });
        window = std::make_unique<Window>();
        display = PreviewViewController::instantiate(std::nullopt);
        nav = new NavigationController(display);
        window->setRootViewController(nav);
        window->show();
        ASSERT_TRUE(waitUntil([&] { return display->isAppeared() && window->isFullScreen(); }));
        leave = std::make_unique<LeaveOnUnplug>(window.get(), power.get(), launchedByCharge, nullptr, kSettleMs);
    }
    // A reading of the files now, as the poll makes; counted apart from the
    // ones the display asks for.
    void read()
    {
        power->refresh();
        --refreshes;
    }
    HomeViewController *home() const { return qobject_cast<HomeViewController *>(nav->topViewController()); }

    std::unique_ptr<PowerSource> power;
    std::unique_ptr<Window> window;
    std::unique_ptr<LeaveOnUnplug> leave;
    PreviewViewController *display = nullptr;
    NavigationController *nav = nullptr;
    int refreshes = 0;
    LoopbackCatalog catalog;
};

class UnplugCases : public ChargingDisplayOnUnplug, public ::testing::WithParamInterface<Unplug> { };

} // namespace

TEST_P(UnplugCases, TheDisplayStepsAsideOnlyForAnUnplugThatLasts)
{
    const Unplug &c = GetParam();
    if (c.leavePreference)
        UserDefaults::standard().setBool(*c.leavePreference, Constants::UD::leaveOnUnplug);
    showChargingDisplay(c.launchedByCharge);
    if (HasFatalFailure())
        return;

    // The unplug and what follows it happen before the event loop runs
    // again, so no timer can come between them.
    plug(false);
    read();
    ASSERT_EQ(power->state(), PowerSource::State::disconnected);
    if (c.after == Unplug::seenBack) {
        plug(true);
        read();
    } else if (c.after == Unplug::unseenBack) {
        plug(true);
    }

    switch (c.outcome) {
    case Outcome::home: {
        ASSERT_TRUE(waitUntil([&] { return home() && home()->isAppeared(); }));
        EXPECT_EQ(nav->viewControllers().size(), 1);
        EXPECT_EQ(refreshes, 1) << "read again before stepping aside";
        EXPECT_FALSE(window->isFullScreen());
        // A whole home: its bar is there and both its buttons work.
        EXPECT_FALSE(nav->isNavigationBarHidden());
        QToolButton *guide = nav->navigationBar()->leftButton();
        QToolButton *settings = nav->navigationBar()->rightButton();
        ASSERT_TRUE(guide->isVisible() && settings->isVisible());
        guide->click();
        ASSERT_TRUE(waitUntil([&] { return window->modalStack().size() == 1; }));
        window->dismissPresented();
        ASSERT_TRUE(waitUntil([&] { return window->modalStack().isEmpty(); }));
        settings->click();
        EXPECT_TRUE(waitUntil([&] { return nav->viewControllers().size() == 2; }));
        break;
    }
    case Outcome::quit: {
        // Quitting ends the event loop: run one, with a way out should the
        // quit never come.
        bool timedOut = false;
        QTimer::singleShot(20000, qApp, [&] {
            timedOut = true;
            QCoreApplication::exit(1);
        });
        EXPECT_EQ(QCoreApplication::exec(), 0);
        EXPECT_FALSE(timedOut);
        EXPECT_EQ(refreshes, 1) << "read again before quitting";
        EXPECT_EQ(nav->topViewController(), display) << "quits rather than going home";
        break;
    }
    case Outcome::stays:
        if (c.after == Unplug::seenBack) {
            // Back in before the settle time: it never reads again.
            EXPECT_FALSE(waitUntil([&] { return refreshes > 0; }, 10 * kSettleMs));
        } else {
            ASSERT_TRUE(waitUntil([&] { return refreshes == 1; }));
            TestHelpers::drainEvents();
        }
        EXPECT_EQ(nav->topViewController(), display);
        EXPECT_TRUE(window->isFullScreen());
        break;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UnplugCases,
    ::testing::Values(Unplug{"out_for_good_goes_home", false, std::nullopt, Unplug::out, Outcome::home},
                      Unplug{"out_for_good_quits_an_app_a_charge_started", true, std::nullopt, Unplug::out,
                             Outcome::quit},
                      Unplug{"kept_by_the_preference", false, false, Unplug::out, Outcome::stays},
                      Unplug{"kept_by_the_preference_when_a_charge_started_it", true, false, Unplug::out,
                             Outcome::stays},
                      Unplug{"a_bounce_is_no_unplug", true, std::nullopt, Unplug::seenBack, Outcome::stays},
                      Unplug{"back_in_before_the_next_poll_is_read_again", true, std::nullopt,
                             Unplug::unseenBack, Outcome::stays}),
    [](const ::testing::TestParamInfo<Unplug> &info) { return std::string(info.param.name); });

// Only the charging display steps aside: a preview or home on top is left
// alone.
TEST_F(ChargingDisplayOnUnplug, NothingButTheChargingDisplayStepsAside)
{
    showChargingDisplay(true);
    display->leaveToHome();
    ASSERT_TRUE(waitUntil([&] { return home() && home()->isAppeared(); }));
    HomeViewController *first = home();
    plug(false);
    read();
    EXPECT_FALSE(waitUntil([&] { return refreshes > 0 || home() != first; }, 10 * kSettleMs));
    EXPECT_EQ(home(), first);
}

// A charger pulled out while the system sleeps sends no signal: the power
// source reads it again on waking, and that is an unplug. UPower and logind
// are stand-ins on a private system bus, so this test needs a process of
// its own (as ctest runs each test).
TEST(ChargingDisplayAcrossSleep, AChargerPulledOutDuringSleepIsAnUnplugAtWake)
{
    TestHelpers::FakePowerService upower;
    ASSERT_FALSE(upower.address().isEmpty()) << "dbus-daemon did not start";
    TestHelpers::FakeLoginService login(upower.connection());
    upower.presetOnline(true);
    ASSERT_TRUE(upower.start());
    ASSERT_TRUE(login.start());
    qputenv("DBUS_SYSTEM_BUS_ADDRESS", upower.address().toUtf8());
    TestHelpers::ScopedEnv noFiles("AMPORA_POWER_SUPPLY_ROOT", std::nullopt);
    ScreenTestSupport::freshApp(true);
    ScreenTestSupport::emptyMediaCache();
    LoopbackCatalog catalog;

    PowerSource power;
    ASSERT_TRUE(waitUntil([&] { return power.state() == PowerSource::State::connected; }))
        << "the buses were opened before this test: run it in a process of its own";
    ASSERT_EQ(power.backend(), PowerSource::Backend::upower);
    Window window;
    auto *display = PreviewViewController::instantiate(std::nullopt);
    auto *nav = new NavigationController(display);
    window.setRootViewController(nav);
    window.show();
    ASSERT_TRUE(waitUntil([&] { return display->isAppeared(); }));
    LeaveOnUnplug leave(&window, &power, false, nullptr, kSettleMs);
    const auto wentHome = [&] { return qobject_cast<HomeViewController *>(nav->topViewController()) != nullptr; };

    login.prepareForSleep(true);
    upower.presetOnline(false);
    EXPECT_FALSE(waitUntil(wentHome, 10 * kSettleMs)) << "nothing is known before waking";
    EXPECT_EQ(power.state(), PowerSource::State::connected);

    login.prepareForSleep(false);
    EXPECT_TRUE(waitUntil(wentHome));
    EXPECT_EQ(power.state(), PowerSource::State::disconnected);
}
