// The settings switch of the charger watcher, clicked in the real app on a
// real X server, with a stand-in power service on a private system bus:
// on, the watcher starts at login and runs, and a plug-in brings up the
// charging display; off, it neither runs nor starts at login.
#include "AppProcess.h"
#include "FakePowerService.h"
#include "VirtualDisplay.h"

#include "config/Constants.h"

#include <QFile>
#include <QProcess>

#include <gtest/gtest.h>

using TestHelpers::waitUntil;

namespace {

class SettingsWatchSwitch : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(display.start()) << "Xvfb did not start";
        ASSERT_FALSE(power.address().isEmpty()) << "dbus-daemon did not start";
        ASSERT_TRUE(power.start());
        app.env().insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        app.env().insert(QStringLiteral("DISPLAY"), display.name());
        app.env().insert(QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS"), power.address());
        app.env().remove(QStringLiteral("AMPORA_POWER_SUPPLY_ROOT"));
        // No system-wide autostart entry: this machine's must not count.
        app.env().insert(QStringLiteral("XDG_CONFIG_DIRS"), app.path(QStringLiteral("system-config")));
        app.setBool(Constants::UD::onboarding, true);
        ASSERT_TRUE(app.writeFile(QStringLiteral("data/ampora/push.ini"), "[General]\npermission=true\n"));
    }
    void TearDown() override { app.stop(); }

    // `ampora watch --status`, with the event loop running meanwhile: the
    // stand-in power service lives in this process.
    QString status()
    {
        QProcess p;
        app.prepare(p);
        p.start(AppProcess::program(), {QStringLiteral("watch"), QStringLiteral("--status")});
        waitUntil([&] { return p.state() == QProcess::NotRunning; });
        return QString::fromUtf8(p.readAll());
    }
    QString entry() const
    {
        QFile f(app.path(QStringLiteral("config/autostart/ampora-watch.desktop")));
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }
    QString watcherLog() const
    {
        QFile f(app.path(QStringLiteral("runtime/ampora-watch.log")));
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }
    void click(int x, int y)
    {
        display.xdotool({QStringLiteral("mousemove"), QStringLiteral("--window"), window, QString::number(x),
                         QString::number(y), QStringLiteral("click"), QStringLiteral("1")});
    }
    // Settings over the home screen.
    void openSettings()
    {
        ASSERT_TRUE(waitUntil([&] { return app.traced("home-visible") == 1; })) << qPrintable(app.output());
        click(386, 26);
        ASSERT_TRUE(waitUntil([&] { return app.traced("settings-visible") == 1; })) << qPrintable(app.output());
    }
    bool statusSays(const char *autostart, const char *watcher)
    {
        return waitUntil([&] {
            now = status();
            return now.contains(QLatin1String(autostart)) && now.contains(QLatin1String(watcher));
        });
    }

    TestHelpers::VirtualDisplay display;
    TestHelpers::FakePowerService power;
    AppProcess app;
    QString window;
    QString now;
};

// The seventh row in a 414 px wide window: 60 px down, six rows of 65,
// then its own 115.
constexpr int kRowY = 60 + 6 * 65 + 115 / 2;
constexpr int kSwitchX = 414 - 16 - 51 / 2;

} // namespace

TEST_F(SettingsWatchSwitch, OnStartsTheWatcherForNowAndLoginOffStopsBoth)
{
    ASSERT_TRUE(app.start());
    ASSERT_TRUE(app.waitUntilServing()) << qPrintable(app.output());
    window = display.waitForWindow(QStringLiteral("^Ampora$"));
    ASSERT_FALSE(window.isEmpty());
    now = status();
    ASSERT_TRUE(now.contains(QStringLiteral("autostart: disabled")) && now.contains(QStringLiteral("not running")))
        << qPrintable(now);
    openSettings();

    // On, with the switch itself.
    click(kSwitchX, kRowY);
    ASSERT_TRUE(statusSays("autostart: enabled", "watcher: running")) << qPrintable(now);
    EXPECT_TRUE(now.contains(QStringLiteral("plug-ins: seen through UPower"))) << qPrintable(now);
    EXPECT_TRUE(entry().contains(QStringLiteral("\" watch\n"))) << qPrintable(entry());
    EXPECT_FALSE(entry().contains(QStringLiteral("Hidden=true")));

    // Off, by choosing the row: it ends cleanly and leaves the app alone.
    click(200, kRowY);
    ASSERT_TRUE(statusSays("autostart: disabled", "watcher: not running")) << qPrintable(now);
    EXPECT_TRUE(entry().contains(QStringLiteral("Hidden=true"))) << qPrintable(entry());
    EXPECT_FALSE(QFile::exists(app.path(QStringLiteral("runtime/ampora-watch.lock"))));
    // Its commands end too: the app is left alone.
    EXPECT_TRUE(waitUntil([&] { return app.instancePids().size() == 1; }));

    // On again: the watcher it starts answers a plug-in with the charging
    // display.
    click(200, kRowY);
    ASSERT_TRUE(statusSays("autostart: enabled", "watcher: running")) << qPrintable(now);
    ASSERT_TRUE(waitUntil([&] { return watcherLog().contains(QStringLiteral("through UPower")); }))
        << qPrintable(watcherLog());
    power.setOnline(true);
    EXPECT_TRUE(waitUntil([&] { return app.eventNames().contains(QStringLiteral("Charge-View")); }, 30000))
        << qPrintable(watcherLog());
}
