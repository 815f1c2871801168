// `ampora watch` as a real process on a private system bus with a stand-in
// power service that the test drives; the charge command and the app it
// starts are real processes too.
#include "AppProcess.h"
#include "FakePowerService.h"
#include "Wait.h"

#include "config/Constants.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSettings>

#include <gtest/gtest.h>

#include <signal.h>

using TestHelpers::waitUntil;

namespace {

class ChargerWatch : public ::testing::Test {
protected:
    // Prepares the environment and preferences but starts nothing, so that a test can choose the
    // charger's first state. If an assertion fails here, the test body is skipped while TearDown
    // still runs.
    void SetUp() override
    {
        ASSERT_FALSE(power.address().isEmpty()) << "dbus-daemon did not start";
        app.env().insert(QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS"), power.address());
        app.env().remove(QStringLiteral("AMPORA_POWER_SUPPLY_ROOT"));
        app.setBool(Constants::UD::onboarding, true);
        ASSERT_TRUE(app.writeFile(QStringLiteral("data/ampora/push.ini"), "[General]\npermission=true\n"));
    }
    // Ends the watcher before the app, so that no watcher is left to request a charge once the app
    // is gone. A watcher that was never started, or that the test already ended, is passed over.
    void TearDown() override
    {
        if (watcher.state() != QProcess::NotRunning) {
            watcher.terminate();
            watcher.waitForFinished(3000);
        }
        app.stop();
    }

    bool startService() { return power.start(); }
    void stopService() { power.stop(); }
    // Changes the charger under a running service; presetOnline() is what tests call before
    // start() to choose the state it comes up with.
    void setOnline(bool online) { power.setOnline(online); }

    // Returns void because ASSERT_TRUE needs it. A failure leaves this method but not the calling
    // test, which then fails at its first wait for output.
    void startWatcher()
    {
        app.prepare(watcher);
        // Joins standard error to standard output, so watcherOutput() finds a message whichever of
        // the two it was written to.
        watcher.setProcessChannelMode(QProcess::MergedChannels);
        watcher.start(AppProcess::program(), {QStringLiteral("watch")});
        ASSERT_TRUE(watcher.waitForStarted(5000));
    }
    // readAll() hands out each byte once, so the text is gathered in a member; otherwise a line
    // read by one poll would be missing from the next, and counting two reports over time could
    // not work.
    QString watcherOutput()
    {
        output += QString::fromUtf8(watcher.readAll());
        return output;
    }
    // Charge requests the watcher made (each `ampora charge` traces one).
    int requests() const { return app.traced("charge-request"); }
    bool chargingShown() const { return app.eventNames().contains(QStringLiteral("Charge-View")); }

    TestHelpers::FakePowerService power;
    AppProcess app;
    QProcess watcher;
    // The watcher's output as of the last watcherOutput() call. Failure messages that print it
    // directly show what the last poll saw.
    QString output;
};

// One plug-in case. The name becomes part of the test's name, so it must be unique and free of
// spaces and dashes.
struct Reached {
    const char *name;
    bool appRunning;
};

// Adds the parameter to the fixture through WithParamInterface, since ChargerWatch is already a
// Test; the TEST_F tests on ChargerWatch stay without one.
class ChargerWatchPlugIn : public ChargerWatch, public ::testing::WithParamInterface<Reached> { };

} // namespace

// A plug-in reaches the app: one it starts, or the one already running.
// When a change is a plug-in (the state at start, bounces, the service
// coming back) is ChargerWatcherTest's, in process.
TEST_P(ChargerWatchPlugIn, ShowsTheChargingDisplay)
{
    ASSERT_TRUE(startService());
    if (GetParam().appRunning) {
        app.start();
        ASSERT_TRUE(app.waitUntilServing()) << qPrintable(app.output());
    }
    startWatcher();
    // The watcher must be following the service while the charger is still out; if it went online
    // earlier, that would be the watcher's starting state and not a plug-in.
    ASSERT_TRUE(waitUntil([&] { return watcherOutput().contains(QStringLiteral("through UPower")); }))
        << qPrintable(output);

    setOnline(true);
    ASSERT_TRUE(waitUntil([&] { return chargingShown(); }, 30000)) << qPrintable(watcherOutput());
    EXPECT_EQ(requests(), 1);
    // One app, besides the watcher (the charge command goes once answered).
    const auto apps = [&] {
        QList<int> pids = app.instancePids();
        pids.removeAll(int(watcher.processId()));
        return pids;
    };
    // Polled because the charge command is an instance too until it exits, so the count can be 2
    // for a moment.
    EXPECT_TRUE(waitUntil([&] { return apps().size() == 1; })) << apps().size();
    if (GetParam().appRunning) {
        EXPECT_EQ(app.traced("activation-request"), 1) << "the running app answered";
        EXPECT_EQ(apps(), QList<int>{int(app.process()->processId())});
    }
}

// The generator turns each name into a suffix, as in
// Apps/ChargerWatchPlugIn.ShowsTheChargingDisplay/starts_the_app.
INSTANTIATE_TEST_SUITE_P(Apps, ChargerWatchPlugIn,
                         ::testing::Values(Reached{"starts_the_app", false},
                                           Reached{"reaches_the_running_app", true}),
                         [](const ::testing::TestParamInfo<Reached> &info) { return std::string(info.param.name); });

TEST_F(ChargerWatch, SurvivesThePowerServiceRestarting)
{
    ASSERT_TRUE(startService());
    startWatcher();
    ASSERT_TRUE(waitUntil([&] { return watcherOutput().contains(QStringLiteral("through UPower")); }))
        << qPrintable(output);

    // Gone, then back with the charger already in: no request for that.
    stopService();
    // The loss has to be noticed before the service returns, so that the watcher really goes
    // through having no source.
    ASSERT_TRUE(waitUntil([&] {
        return watcherOutput().contains(QStringLiteral("now following external power through nothing"));
    })) << qPrintable(output);
    power.presetOnline(true);
    ASSERT_TRUE(startService());
    // One report is from the first start and one from the return; the count works because the
    // output is gathered from the beginning.
    ASSERT_TRUE(waitUntil([&] { return watcherOutput().count(QStringLiteral("through UPower")) == 2; }))
        << qPrintable(output);
    // Waits for something that must not happen, so a passing run spends the full second here.
    EXPECT_FALSE(waitUntil([&] { return requests() > 0; }, 1000)) << qPrintable(watcherOutput());
    EXPECT_EQ(watcher.state(), QProcess::Running);
}

TEST_F(ChargerWatch, WithoutABusItReadsThePowerSupplyFiles)
{
    // Replaces the address from SetUp with a path where no socket exists, so connecting to the bus
    // fails. Must come before startWatcher(), which hands the environment over.
    app.env().insert(QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS"),
                     QStringLiteral("unix:path=") + app.path(QStringLiteral("no-bus")));
    app.env().insert(QStringLiteral("AMPORA_POWER_SUPPLY_ROOT"), app.path(QStringLiteral("power")));
    ASSERT_TRUE(app.writeFile(QStringLiteral("power/AC/type"), "Mains\n"));
    // Starts at 0 so that the 1 written later is a change the watcher can see.
    ASSERT_TRUE(app.writeFile(QStringLiteral("power/AC/online"), "0\n"));
    startWatcher();
    ASSERT_TRUE(waitUntil([&] { return watcherOutput().contains(QStringLiteral("through the power supply files")); }))
        << qPrintable(output);
    ASSERT_TRUE(app.writeFile(QStringLiteral("power/AC/online"), "1\n"));
    EXPECT_TRUE(waitUntil([&] { return requests() == 1; })) << qPrintable(watcherOutput());
    EXPECT_TRUE(waitUntil([&] { return chargingShown(); }, 30000));
}

TEST_F(ChargerWatch, OnePerUserAndAutostartSwitches)
{
    ASSERT_TRUE(startService());
    startWatcher();
    ASSERT_TRUE(waitUntil([&] { return watcherOutput().contains(QStringLiteral("through UPower")); }))
        << qPrintable(output);
    QString out;
    // The fixture's watcher holds the place for this user, so a second one refuses with exit code
    // 1.
    EXPECT_EQ(app.run({QStringLiteral("watch")}, &out), 1);
    EXPECT_TRUE(out.contains(QStringLiteral("already running"))) << qPrintable(out);

    const QString entry = app.path(QStringLiteral("config/autostart/ampora-watch.desktop"));
    // Opens the entry anew on each call, since other processes rewrite it between checks. A
    // missing file or key gives an empty string.
    const auto hidden = [&] {
        QSettings e(entry, QSettings::IniFormat);
        return e.value(QStringLiteral("Desktop Entry/Hidden")).toString();
    };
    // Keeps the machine's own autostart entries out of the result; the folder named here has none
    // until the test writes one.
    app.env().insert(QStringLiteral("XDG_CONFIG_DIRS"), app.path(QStringLiteral("system-config")));
    EXPECT_EQ(app.run({QStringLiteral("watch"), QStringLiteral("--status")}, &out), 0);
    EXPECT_TRUE(out.contains(QStringLiteral("autostart: disabled"))) << qPrintable(out);
    EXPECT_TRUE(out.contains(QStringLiteral("watcher: running"))) << qPrintable(out);

    // Installed: the system's entry starts it for everyone.
    ASSERT_TRUE(app.writeFile(QStringLiteral("system-config/autostart/ampora-watch.desktop"),
                              "[Desktop Entry]\nType=Application\nName=x\nExec=ampora watch\n"));
    app.run({QStringLiteral("watch"), QStringLiteral("--status")}, &out);
    EXPECT_TRUE(out.contains(QStringLiteral("autostart: enabled"))) << qPrintable(out);

    EXPECT_EQ(app.run({QStringLiteral("watch"), QStringLiteral("--disable")}), 0);
    // The system's entry stays in place, so disabling works by a per-user entry of the same name
    // with Hidden=true, which takes precedence.
    EXPECT_EQ(hidden(), QStringLiteral("true"));
    app.run({QStringLiteral("watch"), QStringLiteral("--status")}, &out);
    EXPECT_TRUE(out.contains(QStringLiteral("autostart: disabled"))) << qPrintable(out);

    EXPECT_EQ(app.run({QStringLiteral("watch"), QStringLiteral("--enable")}), 0);
    // Empty would also fit a deleted entry; the Exec check below shows that the entry is there.
    EXPECT_TRUE(hidden().isEmpty());
    QSettings e(entry, QSettings::IniFormat);
    EXPECT_TRUE(e.value(QStringLiteral("Desktop Entry/Exec")).toString().endsWith(QStringLiteral("watch")));
    app.run({QStringLiteral("watch"), QStringLiteral("--status")}, &out);
    EXPECT_TRUE(out.contains(QStringLiteral("autostart: enabled"))) << qPrintable(out);

    watcher.terminate();
    ASSERT_TRUE(watcher.waitForFinished(3000));
    app.run({QStringLiteral("watch"), QStringLiteral("--status")}, &out);
    EXPECT_TRUE(out.contains(QStringLiteral("watcher: not running"))) << qPrintable(out);
}

// The unplug reaches the app and it steps aside. The settle time, bounces,
// the preference and going home rather than quitting are
// LeaveOnUnplugTest's, in process.
TEST_F(ChargerWatch, UnplugQuitsAnAppTheChargeStarted)
{
    // The charger is in before anything starts, and no watcher runs in this test: the charge is
    // requested by hand, and the app itself has to notice the unplug.
    power.presetOnline(true);
    ASSERT_TRUE(startService());
    ASSERT_EQ(app.run({QStringLiteral("charge")}), 0);
    // Unplugging before the charging display is up would test a different moment, so its trace is
    // awaited first.
    ASSERT_TRUE(waitUntil([&] { return app.traced("charging-visible") == 1; })) << qPrintable(app.output());
    ASSERT_EQ(app.instancePids().size(), 1);

    setOnline(false);
    EXPECT_TRUE(waitUntil([&] { return app.instancePids().isEmpty(); }, 15000)) << qPrintable(app.output());
}

namespace {

// The watcher's pid as `watch --status` reports it, or 0 when not running.
qint64 statusPid(const QString &status)
{
    // For "watcher: running (pid 4711)" the prefix is 22 characters long, so the number starts at
    // 22, the bracket is found at 26 and mid(22, 4) gives 4711. Text that is not a number converts
    // to 0, which callers treat as not running.
    const QString prefix = QStringLiteral("watcher: running (pid ");
    const qsizetype at = status.indexOf(prefix);
    if (at < 0)
        return 0;
    const qsizetype from = at + prefix.size();
    return status.mid(from, status.indexOf(u')', from) - from).toLongLong();
}

// Tells a living process from one that has ended but is not yet reaped, which keeps its /proc
// entry with state Z, as in "4711 (ampora) Z 1". A watcher started apart is not the test's child,
// so the test cannot reap it. If the file cannot be opened, the process counts as gone.
bool alive(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    return stat.open(QIODevice::ReadOnly) && !stat.readAll().contains(") Z ");
}

} // namespace

TEST_F(ChargerWatch, StatusSaysWhetherPlugInsCanBeSeenHere)
{
    ASSERT_TRUE(startService());
    const QString noBus = QStringLiteral("unix:path=") + app.path(QStringLiteral("no-bus"));
    ASSERT_TRUE(app.writeFile(QStringLiteral("mains/AC/type"), "Mains\n"));
    ASSERT_TRUE(app.writeFile(QStringLiteral("mains/AC/online"), "0\n"));
    ASSERT_TRUE(app.writeFile(QStringLiteral("usb/usb0/type"), "USB\n"));
    ASSERT_TRUE(app.writeFile(QStringLiteral("usb/usb0/online"), "1\n"));
    ASSERT_TRUE(app.writeFile(QStringLiteral("battery/BAT0/type"), "Battery\n"));
    ASSERT_TRUE(app.writeFile(QStringLiteral("battery/BAT0/capacity"), "50\n"));
    ASSERT_TRUE(QDir().mkpath(app.path(QStringLiteral("empty"))));
    // Each row pairs a bus with a folder of supply files. The service runs throughout, so it is
    // the address alone that decides whether UPower can be reached.
    const struct {
        const char *name;
        QString bus;
        const char *root; // nullptr: the system's own, unused with UPower there
        const char *line;
    } cases[] = {
        {"UPower", power.address(), nullptr, "plug-ins: seen through UPower"},
        {"Mains supply", noBus, "mains", "plug-ins: seen through the power supply files"},
        {"USB supply", noBus, "usb", "plug-ins: seen through the power supply files"},
        {"battery alone", noBus, "battery", "plug-ins cannot be seen here"},
        {"nothing", noBus, "empty", "plug-ins cannot be seen here"},
    };
    for (const auto &c : cases) {
        app.env().insert(QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS"), c.bus);
        // Set or removed for each row, so the folder of one row does not carry over into the next.
        if (c.root)
            app.env().insert(QStringLiteral("AMPORA_POWER_SUPPLY_ROOT"), app.path(QLatin1String(c.root)));
        else
            app.env().remove(QStringLiteral("AMPORA_POWER_SUPPLY_ROOT"));
        QString out;
        EXPECT_EQ(app.run({QStringLiteral("watch"), QStringLiteral("--status")}, &out), 0) << c.name;
        EXPECT_TRUE(out.contains(QLatin1String(c.line))) << c.name << "\n" << qPrintable(out);
        // The text is common to both verdicts, so a count of 1 means that status gives one of them
        // and not both.
        EXPECT_EQ(out.count(QStringLiteral("plug-ins")), 1) << c.name << "\n" << qPrintable(out);
    }
}

TEST_F(ChargerWatch, StartRunsOneApartAndStopEndsItAndItsLock)
{
    ASSERT_TRUE(startService());
    const QString lock = app.path(QStringLiteral("runtime/ampora-watch.lock"));
    QString out;
    // Stopping when nothing runs is a success, not an error.
    EXPECT_EQ(app.run({QStringLiteral("watch"), QStringLiteral("--stop")}, &out), 0);
    EXPECT_TRUE(out.contains(QStringLiteral("not running"))) << qPrintable(out);

    // This watcher outlives the command that started it and is unknown to the fixture's QProcess,
    // so the test has to end it with --stop.
    ASSERT_EQ(app.run({QStringLiteral("watch"), QStringLiteral("--start")}, &out), 0) << qPrintable(out);
    QString status;
    app.run({QStringLiteral("watch"), QStringLiteral("--status")}, &status);
    const qint64 pid = statusPid(status);
    ASSERT_GT(pid, 0) << qPrintable(status);
    EXPECT_TRUE(out.contains(QStringLiteral("running (pid %1), output in ").arg(pid))) << qPrintable(out);
    EXPECT_TRUE(app.instancePids().contains(int(pid)));
    EXPECT_TRUE(status.contains(QStringLiteral("autostart: disabled"))) << "starting is not enabling";

    // It follows the charger like any watcher, and says so in its log.
    const auto log = [&] {
        QFile f(app.path(QStringLiteral("runtime/ampora-watch.log")));
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    };
    ASSERT_TRUE(waitUntil([&] { return log().contains(QStringLiteral("through UPower")); })) << qPrintable(log());
    setOnline(true);
    EXPECT_TRUE(waitUntil([&] { return chargingShown(); }, 30000)) << "a plug-in reached the app";

    // Started twice is still one.
    EXPECT_EQ(app.run({QStringLiteral("watch"), QStringLiteral("--start")}, &out), 0);
    EXPECT_TRUE(out.contains(QStringLiteral("already running (pid %1)").arg(pid))) << qPrintable(out);

    // Stopped, it ends and takes its lock file with it.
    EXPECT_EQ(app.run({QStringLiteral("watch"), QStringLiteral("--stop")}, &out), 0);
    EXPECT_TRUE(out.contains(QStringLiteral("stopped (pid %1)").arg(pid))) << qPrintable(out);
    // Polled, as the process may take a moment to disappear after the command has reported it
    // stopped.
    EXPECT_TRUE(waitUntil([&] { return !alive(pid); }));
    EXPECT_FALSE(QFile::exists(lock));
    app.run({QStringLiteral("watch"), QStringLiteral("--status")}, &status);
    EXPECT_TRUE(status.contains(QStringLiteral("watcher: not running"))) << qPrintable(status);

    // One killed outright leaves its file behind; that is no watcher.
    ASSERT_EQ(app.run({QStringLiteral("watch"), QStringLiteral("--start")}, &out), 0) << qPrintable(out);
    app.run({QStringLiteral("watch"), QStringLiteral("--status")}, &status);
    const qint64 killed = statusPid(status);
    ASSERT_GT(killed, 0);
    // SIGKILL cannot be caught, so the watcher gets no chance to remove its lock file.
    ASSERT_EQ(::kill(pid_t(killed), SIGKILL), 0);
    ASSERT_TRUE(waitUntil([&] { return !alive(killed); }));
    // Makes sure the leftover file is really there; without it the checks below would pass without
    // testing a stale lock.
    EXPECT_TRUE(QFile::exists(lock));
    app.run({QStringLiteral("watch"), QStringLiteral("--status")}, &status);
    EXPECT_TRUE(status.contains(QStringLiteral("watcher: not running"))) << qPrintable(status);
    EXPECT_EQ(app.run({QStringLiteral("watch"), QStringLiteral("--start")}, &out), 0) << qPrintable(out);
    app.run({QStringLiteral("watch"), QStringLiteral("--status")}, &status);
    EXPECT_GT(statusPid(status), 0) << qPrintable(status);
    // The same pid would mean that status still reports the killed watcher and not the new one.
    EXPECT_NE(statusPid(status), killed);
    // Ends the last detached watcher; TearDown looks after the fixture's own process and would not
    // stop this one.
    EXPECT_EQ(app.run({QStringLiteral("watch"), QStringLiteral("--stop")}, &out), 0) << qPrintable(out);
}
