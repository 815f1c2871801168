// The settings row of the charger watcher: its switch turns the real
// `ampora watch` on (at login and now) and off, through the program built
// beside this one, and its second line says where things stand.
#include "ScopedEnv.h"
#include "ScreenTestSupport.h"
#include "TestEnvironment.h"
#include "Wait.h"

#include "ui/ImageView.h"
#include "ui/NavigationBar.h"
#include "ui/NavigationController.h"
#include "ui/Storyboard.h"
#include "ui/Switch.h"
#include "ui/Window.h"
#include "screens/AllViewController.h"
#include "screens/ChargerWatchControl.h"
#include "screens/HomeViewController.h"
#include "screens/SettingsCell.h"
#include "screens/SettingsViewController.h"

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QProcess>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QToolButton>

#include <gtest/gtest.h>

using TestHelpers::ScopedEnv;
using TestHelpers::waitUntil;

namespace {

// The whole second line is compared, so a change in its login part, its running part or its
// plug-in part fails the test. The last part stays the same in both because the tests run where no
// plug-in can be seen, whatever the switch does.
const QString kOff = QStringLiteral("Off at login · not running · plug-ins cannot be seen here");
const QString kOn = QStringLiteral("On at login · running · plug-ins cannot be seen here");

// Worked out at the time of the call, not kept in a constant, because the config folder follows
// the environment in force then. The file need not exist.
QString autostartEntry()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)
        + QStringLiteral("/autostart/ampora-watch.desktop");
}

// `ampora watch <option>` of the built program, to its end.
QString watchCommand(const QString &option)
{
    // Merged channels put messages from both output streams into the returned text, so callers can
    // look for a phrase without knowing where it was printed. Nothing here reports a failed start
    // or a run beyond 30 seconds: callers that depend on the command check the text instead.
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(TestEnvironment::binaryDir() + QStringLiteral("/ampora"), {QStringLiteral("watch"), option});
    p.waitForFinished(30000);
    return QString::fromUtf8(p.readAll());
}

// The watcher is a process of its own and the autostart entry is a file, so both would outlive a
// test. The fixture therefore clears them before and after the test body, and the screen is driven
// through the real home screen in between.
class SettingsWatchRow : public ::testing::Test {
protected:
    void SetUp() override
    {
        ScreenTestSupport::freshApp(true);
        // Without the folder its path would be empty, and an empty XDG_CONFIG_DIRS means the
        // system's default /etc/xdg. The test body does not run if this assertion fails.
        ASSERT_TRUE(systemConfig.isValid());
        // No system autostart entry and no power supply: what this
        // machine has must not show.
        QFile::remove(autostartEntry());
        // A watcher left over from an interrupted run would make the first status read "running".
        watchCommand(QStringLiteral("--stop"));
    }
    void TearDown() override
    {
        // The order matters. The window goes first so that the screen can ask for nothing more,
        // then the shared control, which does not belong to the window, finishes its command.
        // Stopping the watcher before that could be undone by a start still under way.
        window.reset();
        waitUntil([] { return !ChargerWatchControl::shared().isBusy(); });
        watchCommand(QStringLiteral("--stop"));
        QFile::remove(autostartEntry());
    }

    // Takes the user's way in: the home screen, then the right button of its navigation bar. It
    // uses EXPECT, not ASSERT, because gtest's fatal assertions need a function that returns void.
    SettingsViewController *open()
    {
        window = std::make_unique<Window>();
        window->resize(414, 860);
        nav = qobject_cast<NavigationController *>(
            Storyboard::named(QStringLiteral("Main")).instantiateInitialViewController());
        window->setRootViewController(nav);
        window->show();
        auto *home = qobject_cast<HomeViewController *>(nav->topViewController());
        EXPECT_TRUE(waitUntil([&] { return home->isAppeared(); }));
        nav->navigationBar()->rightButton()->click();
        EXPECT_TRUE(waitUntil([&] {
            // The settings screen may already be on top while the transition is still moving, so
            // both are waited for.
            return qobject_cast<SettingsViewController *>(nav->topViewController()) && !nav->isTransitioning();
        }));
        auto *settings = qobject_cast<SettingsViewController *>(nav->topViewController());
        settings->tableView->layoutIfNeeded();
        return settings;
    }

    // Tests ask for the cell again at each use instead of keeping it, since a table may reload or
    // reuse its cells between two steps. The cast gives null when there is no cell or one of
    // another class.
    SettingsCell *row(SettingsViewController *vc)
    {
        vc->tableView->layoutIfNeeded();
        return qobject_cast<SettingsCell *>(vc->tableView->cellForRow(IndexPath{0, SettingsViewController::kWatchRow}));
    }
    Switch *toggle(SettingsViewController *vc)
    {
        SettingsCell *cell = row(vc);
        return cell ? qobject_cast<Switch *>(cell->accessoryView()) : nullptr;
    }
    QString subtitle(SettingsViewController *vc)
    {
        SettingsCell *cell = row(vc);
        return cell && cell->lbSubtitle->isVisible() ? cell->lbSubtitle->text() : QStringLiteral("<none>");
    }
    // Text and idleness are tested in the same poll. Text alone could match too early, for
    // instance when the line already reads as expected while a command is still running. On a
    // timeout it returns false, and callers print the line as it then stands.
    bool settledAt(SettingsViewController *vc, const QString &text)
    {
        return waitUntil([&] { return !ChargerWatchControl::shared().isBusy() && subtitle(vc) == text; });
    }

    // Declared before configDirs, which reads its path while being constructed. Members are
    // destroyed in reverse, so configDirs goes while the folder still exists. Being empty, the
    // folder holds no system autostart entry.
    QTemporaryDir systemConfig;
    ScopedEnv configDirs{"XDG_CONFIG_DIRS", systemConfig.path().toUtf8()};
    std::unique_ptr<Window> window;
    // Null until open() sets it; the fixture does not delete it.
    NavigationController *nav = nullptr;
};

} // namespace

TEST_F(SettingsWatchRow, TheSeventhRowHasASwitchAndTheWatchersState)
{
    SettingsViewController *vc = open();
    ASSERT_EQ(vc->list.size(), 7);
    SettingsCell *cell = row(vc);
    ASSERT_TRUE(cell);
    EXPECT_EQ(cell->lbTitle->text(), QStringLiteral("Start the show when I plug in"));
    // A row with a second line, as the list draws those.
    EXPECT_EQ(vc->tableView->rectForRow(IndexPath{0, SettingsViewController::kWatchRow}).height(), 115);
    EXPECT_EQ(cell->lbTitle->font().pixelSize(), 22);
    Switch *sw = toggle(vc);
    ASSERT_TRUE(sw);
    EXPECT_EQ(sw->accessibleName(), QStringLiteral("Start the show when I plug in"));
    EXPECT_FALSE(sw->toolTip().isEmpty());
    // Tests the bit, not the whole policy, because StrongFocus and WheelFocus also include Tab.
    EXPECT_NE(sw->focusPolicy() & Qt::TabFocus, 0);
    // The switch sits clear of the text.
    EXPECT_LE(cell->lbTitle->geometry().right(), sw->geometry().left());
    EXPECT_LE(cell->lbSubtitle->geometry().right(), sw->geometry().left());

    ASSERT_TRUE(settledAt(vc, kOff)) << subtitle(vc).toStdString();
    EXPECT_FALSE(sw->isOn());
}

// One run through the setting: on, stopped from outside, looked at again, started from outside,
// then off. The later steps build on the state the earlier ones leave.
TEST_F(SettingsWatchRow, TheSwitchTurnsTheWatcherOnAndOffAndEachAppearanceLooksAgain)
{
    SettingsViewController *vc = open();
    ASSERT_TRUE(settledAt(vc, kOff)) << subtitle(vc).toStdString();

    // On: at login and now.
    toggle(vc)->click();
    // Switch and text are checked before anything waits, because they must change with the click
    // itself. Once settledAt() lets events run, "Turning on…" may already be gone.
    EXPECT_TRUE(toggle(vc)->isOn());
    EXPECT_EQ(subtitle(vc), QStringLiteral("Turning on…"));
    ASSERT_TRUE(settledAt(vc, kOn)) << subtitle(vc).toStdString();
    EXPECT_TRUE(toggle(vc)->isOn());
    QFile entry(autostartEntry());
    ASSERT_TRUE(entry.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(entry.readAll());
    // The line breaks at both ends pin a whole line: the program's path in quotes, then watch, and
    // nothing after it.
    EXPECT_TRUE(text.contains(QStringLiteral("\nExec=\"") + ChargerWatchControl::defaultProgram()
                              + QStringLiteral("\" watch\n")))
        << text.toStdString();
    // In a desktop entry Hidden=true counts as deleted, so the watcher would not start at login
    // even though the file is there.
    EXPECT_FALSE(text.contains(QStringLiteral("Hidden=true"))) << text.toStdString();
    EXPECT_TRUE(watchCommand(QStringLiteral("--status")).contains(QStringLiteral("watcher: running")));

    // Stopped behind the screen's back: the next appearance says so.
    EXPECT_TRUE(watchCommand(QStringLiteral("--stop")).contains(QStringLiteral("stopped")));
    // Choosing the first row pushes another screen. The settings screen stays below it on the
    // stack, so vc is still valid for the way back.
    vc->tableView->selectRow(IndexPath{0, 0});
    ASSERT_TRUE(waitUntil(
        [&] { return qobject_cast<AllViewController *>(nav->topViewController()) && !nav->isTransitioning(); }));
    nav->popViewController(false);
    ASSERT_TRUE(waitUntil([&] { return vc->isAppeared(); }));
    ASSERT_TRUE(settledAt(vc, QStringLiteral("On at login · not running · plug-ins cannot be seen here")))
        << subtitle(vc).toStdString();
    // The switch follows the login half of the state, not the running half: "On at login · not
    // running" still shows it on.
    EXPECT_TRUE(toggle(vc)->isOn()) << "it still starts at login";

    // Off, by choosing the row itself: neither at login nor now.
    watchCommand(QStringLiteral("--start"));
    vc->tableView->selectRow(IndexPath{0, SettingsViewController::kWatchRow});
    EXPECT_FALSE(toggle(vc)->isOn());
    EXPECT_EQ(subtitle(vc), QStringLiteral("Turning off…"));
    ASSERT_TRUE(settledAt(vc, kOff)) << subtitle(vc).toStdString();
    EXPECT_FALSE(toggle(vc)->isOn());
    // Turning off keeps the file and marks it hidden. By the autostart specification such an entry
    // in the user's folder also overrules a system entry of the same name.
    QSettings hidden(autostartEntry(), QSettings::IniFormat);
    EXPECT_EQ(hidden.value(QStringLiteral("Desktop Entry/Hidden")).toString(), QStringLiteral("true"));
    EXPECT_TRUE(watchCommand(QStringLiteral("--status")).contains(QStringLiteral("watcher: not running")));
}

TEST(ChargerWatchControlStatus, ReadsWhatTheStatusCommandPrints)
{
    using Status = ChargerWatchControl::Status;
    // The third case has no plug-ins line, yet its last field is true: it takes the "cannot be
    // seen" line to clear it. That case also starts with a log line, which is passed over. With
    // either the autostart or the watcher line absent, the result equals a default Status.
    const struct {
        const char *output;
        Status status;
    } cases[] = {
        {"autostart: enabled\nwatcher: running (pid 42)\nplug-ins: seen through UPower\n", {true, true, true, true}},
        {"autostart: disabled\nwatcher: not running\nplug-ins cannot be seen here: no UPower\n",
         {true, false, false, false}},
        {"ampora.core: x\nautostart: enabled\nwatcher: not running\n", {true, true, false, true}},
        {"autostart: enabled\n", {}},
        {"watcher: running (pid 1)\n", {}},
        {"", {}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(ChargerWatchControl::parseStatus(QString::fromUtf8(c.output)), c.status) << c.output;
}

TEST(ChargerWatchControlFailures, AFailedChangeIsShownAndTheSwitchGoesBack)
{
    // No program there: the status says so.
    ChargerWatchControl missing(QStringLiteral("/nonexistent/ampora"));
    missing.refresh();
    ASSERT_TRUE(waitUntil([&] { return !missing.isBusy(); }));
    // A program that cannot be started leaves the state unknown, which is different from a known
    // "off".
    EXPECT_FALSE(missing.status().known);
    EXPECT_EQ(missing.summary(), QStringLiteral("Cannot run /nonexistent/ampora"));
    EXPECT_FALSE(missing.isOn());

    // The autostart folder cannot be written: enabling fails, the watcher
    // is not started for it, and the failure is what the row shows.
    QTemporaryDir dir;
    // An ordinary file takes the place of the config folder, so no folder can be made beneath it.
    // Unlike withdrawn write permission, this also stops a test run as root.
    const QString blocked = dir.filePath(QStringLiteral("config"));
    QFile file(blocked);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    ScopedEnv config("XDG_CONFIG_HOME", blocked.toUtf8());
    ScopedEnv configDirs("XDG_CONFIG_DIRS", dir.filePath(QStringLiteral("none")).toUtf8());
    // Created after both variables are set, so the programs it starts inherit them.
    ChargerWatchControl control(ChargerWatchControl::defaultProgram());
    int changes = 0;
    QObject::connect(&control, &ChargerWatchControl::changed, [&] { ++changes; });
    control.setOn(true);
    // While the change is under way isOn() gives the wanted value; two lines on, after the
    // failure, it is back to the real one.
    EXPECT_TRUE(control.isOn());
    ASSERT_TRUE(waitUntil([&] { return !control.isBusy(); }));
    EXPECT_FALSE(control.isOn());
    EXPECT_TRUE(control.status().known);
    EXPECT_FALSE(control.status().running) << "nothing started after the failed step";
    EXPECT_TRUE(control.error().startsWith(QStringLiteral("ampora watch: could not write")))
        << control.error().toStdString();
    EXPECT_TRUE(control.summary().endsWith(control.error())) << control.summary().toStdString();
    // At least one notice for the switch going on and one for its going back; further ones are
    // allowed.
    EXPECT_GE(changes, 2);
}
