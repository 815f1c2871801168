// The charging display over a long idle stretch, across sleep, and its
// charge-details line (from the supply files and from UPower), in process.
// The session's services are stand-ins on private buses that this process
// meets as its system and session buses, so these tests need a process of
// their own (as ctest runs each test).
#include "FakeLoginService.h"
#include "FakePowerService.h"
#include "FakeScreenSaverService.h"
#include "LoopbackCatalog.h"
#include "MockClock.h"
#include "PrivateBus.h"
#include "ScopedEnv.h"
#include "ScreenTestSupport.h"
#include "Wait.h"

#include "style/ColorFromHex.h"
#include "charging/DisplaySession.h"
#include "charging/PreviewViewController.h"
#include "media/Player.h"
#include "video/PlayerLayer.h"
#include "media/Player.h"
#include "core/DateTimeText.h"
#include "core/Device.h"
#include "core/PowerSupplyFiles.h"
#include "core/UserDefaults.h"
#include "ui/Application.h"
#include "ui/NavigationController.h"
#include "ui/Window.h"
#include "config/Constants.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QTimeZone>

#include <gtest/gtest.h>

#include <memory>

using TestHelpers::waitUntil;

namespace {

const char *const kOwnProcess = "the buses were opened before this test: run it in a process of its own";

class SessionIdle : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(system.address().isEmpty()) << "dbus-daemon did not start";
        ASSERT_FALSE(session.address().isEmpty()) << "dbus-daemon did not start";
        ASSERT_TRUE(login.start());
        ASSERT_TRUE(saver.start());
        qputenv("DBUS_SYSTEM_BUS_ADDRESS", system.address().toUtf8());
        qputenv("DBUS_SESSION_BUS_ADDRESS", session.address().toUtf8());
        ScreenTestSupport::freshApp(true);
        ScreenTestSupport::emptyMediaCache();
    }
    void TearDown() override
    {
        window.reset();
        waitUntil([] { return true; });
    }

    PreviewViewController *showChargingDisplay()
    {
        window = std::make_unique<Window>();
        auto *vc = PreviewViewController::instantiate(std::nullopt);
        window->setRootViewController(new NavigationController(vc));
        window->show();
        EXPECT_TRUE(waitUntil([&] { return vc->isAppeared(); }));
        return vc;
    }

    TestHelpers::PrivateBus system;
    TestHelpers::PrivateBus session;
    TestHelpers::FakeLoginService login{system.connection()};
    TestHelpers::FakeScreenSaverService saver{session.connection()};
    LoopbackCatalog catalog;
    std::unique_ptr<Window> window;
};

} // namespace

// Half an hour of the display with nobody at the machine and a lock delay of
// five minutes, each second a tick of the display's clock: one lock request,
// at the delay, and the display asleep under the lock from then on. The
// session alone, with no screen.
TEST_F(SessionIdle, HalfAnHourIdleLocksOnceAtTheDelayAndSleepsUnderTheLock)
{
    const QDateTime evening(QDate(2025, 1, 5), QTime(22, 0, 0), QTimeZone::systemTimeZone());
    MockClock clock(evening);
    UserDefaults::standard().setObject(300, Constants::UD::lockDelay);
    DisplaySession display;
    QList<bool> changes;
    QObject::connect(&display, &DisplaySession::awakeChanged, [&](bool awake) { changes << awake; });
    ASSERT_TRUE(display.isAwake());
    ASSERT_TRUE(waitUntil([&] { return saver.holds() == 1; })) << kOwnProcess;

    for (int second = 1; second <= 30 * 60; ++second) {
        clock.advanceSecs(1);
        display.tick();
        QCoreApplication::processEvents();
        if (second == 299) {
            ASSERT_FALSE(waitUntil([&] { return login.lockRequests() > 0; }, 300)) << "not before the delay";
        } else if (second == 300) {
            ASSERT_TRUE(waitUntil([&] { return login.lockRequests() == 1; })) << "asked at the delay";
            ASSERT_TRUE(waitUntil([&] { return !display.isAwake(); })) << "asleep under the lock";
        }
    }
    waitUntil([&] { return login.lockRequests() > 1; }, 300);

    EXPECT_EQ(login.lockRequests(), 1);
    EXPECT_EQ(saver.lockRequests(), 0) << "logind took the request";
    EXPECT_EQ(changes, QList<bool>{false});
    EXPECT_FALSE(Application::shared().isIdleTimerDisabled()) << "the hold goes with the lock";
    EXPECT_TRUE(waitUntil([&] { return saver.holds() == 0; }));

    // Unlocked: awake at once, held again.
    login.setLocked(false);
    ASSERT_TRUE(waitUntil([&] { return display.isAwake(); }));
    EXPECT_EQ(changes, (QList<bool>{false, true}));
    EXPECT_TRUE(waitUntil([&] { return saver.holds() == 1; }));
}

// No preference: the desktop's delay, else ten minutes; 0 turns it off.
TEST_F(SessionIdle, TheLockDelayPreferenceCanTurnItOff)
{
    const QDateTime evening(QDate(2025, 1, 5), QTime(22, 0, 0), QTimeZone::systemTimeZone());
    MockClock clock(evening);
    UserDefaults::standard().setObject(0, Constants::UD::lockDelay);
    DisplaySession display;
    ASSERT_TRUE(waitUntil([&] { return saver.holds() == 1; })) << kOwnProcess;
    for (int second = 1; second <= 3 * 3600; second += 5) {
        clock.advanceSecs(5);
        display.tick();
        QCoreApplication::processEvents();
    }
    waitUntil([&] { return login.lockRequests() + saver.lockRequests() > 0; }, 200);
    EXPECT_EQ(login.lockRequests() + saver.lockRequests(), 0);
    EXPECT_TRUE(display.isAwake());
    EXPECT_EQ(saver.holds(), 1);
}

// Each of the session's states puts the display to sleep, and it wakes
// only when none holds any more.
TEST_F(SessionIdle, ScreenSaverSleepAndLockEachPutItToSleepUntilNoneHolds)
{
    DisplaySession display;
    ASSERT_TRUE(waitUntil([&] { return saver.holds() == 1; })) << kOwnProcess;
    saver.setActive(true);
    ASSERT_TRUE(waitUntil([&] { return !display.isAwake(); }));
    login.prepareForSleep(true);
    saver.setActive(false);
    waitUntil([&] { return display.isAwake(); }, 300);
    EXPECT_FALSE(display.isAwake()) << "still asleep with the system";
    login.prepareForSleep(false);
    ASSERT_TRUE(waitUntil([&] { return display.isAwake(); }));
    EXPECT_TRUE(waitUntil([&] { return saver.holds() == 1; }));
}

// Before the system sleeps the display pauses and lets the screen go; on
// waking the clock shows the time of waking at once and the same video
// moves on.
TEST_F(SessionIdle, SleepPausesTheDisplayAndWakingShowsTheTimeAtOnce)
{
    const QDateTime evening(QDate(2025, 1, 5), QTime(22, 0, 0), QTimeZone::systemTimeZone());
    MockClock clock(evening);
    PreviewViewController *vc = showChargingDisplay();
    ASSERT_TRUE(waitUntil([&] { return vc->player() && vc->player()->framesPresented() > 0; }));
    Player *player = vc->player();
    ASSERT_TRUE(waitUntil([&] { return saver.holds() == 1; })) << kOwnProcess;

    login.prepareForSleep(true);
    ASSERT_TRUE(waitUntil([&] { return !player->isPlaying(); }));
    EXPECT_FALSE(vc->timer.isActive());
    EXPECT_TRUE(waitUntil([&] { return saver.holds() == 0; }));

    const QDateTime morning = evening.addSecs(9 * 3600);
    clock.set(morning);
    const quint64 frames = player->framesPresented();
    login.prepareForSleep(false);
    ASSERT_TRUE(waitUntil([&] { return player->isPlaying(); }));
    EXPECT_EQ(vc->lbTime->text(), DateTimeText::shortTime(morning));
    EXPECT_EQ(vc->lbDate->text(), DateTimeText::mediumDate(morning));
    EXPECT_TRUE(vc->timer.isActive());
    EXPECT_EQ(vc->player(), player);
    EXPECT_TRUE(waitUntil([&] { return player->framesPresented() > frames + 5; }));
    EXPECT_TRUE(waitUntil([&] { return saver.holds() == 1; }));
}

namespace {

void writeSupplyFile(const QString &name, const QByteArray &content)
{
    const QString path = PowerSupplyFiles::root() + QStringLiteral("/BAT0/") + name;
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(content);
}

struct DetailsCase {
    const char *name;
    bool percentageShown;
    std::optional<bool> detailsPreference;
    bool lineShown;
};

class ChargeDetailsLine : public ::testing::TestWithParam<DetailsCase> {
protected:
    void SetUp() override
    {
        ScreenTestSupport::freshApp(true);
        ScreenTestSupport::emptyMediaCache();
        QDir(PowerSupplyFiles::root()).removeRecursively();
        writeSupplyFile(QStringLiteral("type"), "Battery\n");
        writeSupplyFile(QStringLiteral("status"), "Charging\n");
        writeSupplyFile(QStringLiteral("energy_now"), "20000000\n");
        writeSupplyFile(QStringLiteral("energy_full"), "60000000\n");
        writeSupplyFile(QStringLiteral("power_now"), "30000000\n");
        // The device has read these before the display comes.
        Device::current().refresh();
    }
    void TearDown() override
    {
        window.reset();
        QDir(PowerSupplyFiles::root()).removeRecursively();
        QDir().mkpath(PowerSupplyFiles::root());
        waitUntil([] { return true; });
    }

    LoopbackCatalog catalog;
    std::unique_ptr<Window> window;
};

} // namespace

TEST_P(ChargeDetailsLine, FollowsThePercentageAndItsPreference)
{
    const DetailsCase &c = GetParam();
    UserDefaults::standard().setBool(c.percentageShown, Constants::UD::visibilityPercentage);
    UserDefaults::standard().setObject(QStringLiteral("#ff7373"), Constants::UD::colorPercentage);
    if (c.detailsPreference)
        UserDefaults::standard().setBool(*c.detailsPreference, Constants::UD::chargeDetails);
    window = std::make_unique<Window>();
    auto *vc = PreviewViewController::instantiate(std::nullopt);
    window->setRootViewController(new NavigationController(vc));
    window->show();
    ASSERT_TRUE(waitUntil([&] { return vc->isAppeared(); }));

    ASSERT_NE(vc->lbChargeDetails, nullptr);
    EXPECT_EQ(vc->lbChargeDetails->text(), QStringLiteral("1 h 20 min to full \u00b7 30 W"));
    EXPECT_EQ(vc->lbChargeDetails->isVisible(), c.lineShown);
    EXPECT_EQ(vc->lbBattery->isVisible(), c.percentageShown);
    // The percentage's face and colour, smaller, right under it.
    EXPECT_EQ(vc->lbChargeDetails->font().family(), vc->lbBattery->font().family());
    EXPECT_LT(vc->lbChargeDetails->font().pixelSize(), vc->lbBattery->font().pixelSize());
    EXPECT_EQ(vc->lbChargeDetails->palette().color(QPalette::WindowText), colorFromHex(QStringLiteral("#ff7373")));
    if (c.lineShown) {
        EXPECT_GT(vc->lbChargeDetails->geometry().top(), vc->lbBattery->geometry().bottom() - 1);
    }

    // Full: said at the next reading, in the same place.
    writeSupplyFile(QStringLiteral("status"), "Full\n");
    Device::current().refresh();
    EXPECT_EQ(vc->lbChargeDetails->text(), QStringLiteral("Fully charged"));
    EXPECT_EQ(vc->lbChargeDetails->isVisible(), c.lineShown);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ChargeDetailsLine,
    ::testing::Values(DetailsCase{"with_the_percentage", true, std::nullopt, true},
                      DetailsCase{"hidden_with_the_percentage", false, std::nullopt, false},
                      DetailsCase{"turned_off", true, false, false},
                      DetailsCase{"turned_on_but_no_percentage", false, true, false}),
    [](const ::testing::TestParamInfo<DetailsCase> &info) { return std::string(info.param.name); });

// The line under the percentage from UPower's display device, each change
// of its properties said on the display from the signal alone. UPower is a
// stand-in on a private system bus, so this test needs a process of its
// own (as ctest runs each test).
TEST(ChargeDetailsOnUPower, TheLineFollowsTheDisplayDevice)
{
    TestHelpers::FakePowerService upower;
    ASSERT_FALSE(upower.address().isEmpty()) << "dbus-daemon did not start";
    upower.presetOnline(true);
    // Just plugged in: charging, no rate yet.
    upower.setBattery({{QStringLiteral("State"), 1u},
                       {QStringLiteral("Percentage"), 41.0},
                       {QStringLiteral("TimeToFull"), qlonglong(0)},
                       {QStringLiteral("EnergyRate"), 0.0}});
    ASSERT_TRUE(upower.start());
    qputenv("DBUS_SYSTEM_BUS_ADDRESS", upower.address().toUtf8());
    const TestHelpers::ScopedEnv noFiles("AMPORA_POWER_SUPPLY_ROOT", std::nullopt);
    ScreenTestSupport::freshApp(true);
    ScreenTestSupport::emptyMediaCache();
    UserDefaults::standard().setBool(true, Constants::UD::visibilityPercentage);
    LoopbackCatalog catalog;

    Window window;
    auto *vc = PreviewViewController::instantiate(std::nullopt);
    window.setRootViewController(new NavigationController(vc));
    window.show();
    ASSERT_TRUE(waitUntil([&] { return vc->isAppeared(); }));
    const auto says = [&](const QString &text) {
        return waitUntil([&] { return vc->lbChargeDetails->text() == text; });
    };
    EXPECT_TRUE(says(QStringLiteral("Estimating\u2026"))) << qPrintable(vc->lbChargeDetails->text())
                                                          << "\nthe buses were opened before this test: run it in "
                                                             "a process of its own";
    EXPECT_EQ(vc->lbBattery->text(), QStringLiteral("41%"));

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
        upower.setBattery(step.change);
        EXPECT_TRUE(says(step.text)) << qPrintable(step.text) << " but " << qPrintable(vc->lbChargeDetails->text());
        EXPECT_TRUE(vc->lbChargeDetails->isVisible());
    }
    EXPECT_EQ(vc->lbBattery->text(), QStringLiteral("100%"));
}
