// The charging display on Wayland, with the app as a real process on Qt's
// wayland platform plugin inside a headless compositor of its own: a
// compositor with the idle-inhibit protocol (sway) stays awake while the
// display shows and goes idle once it is left; one without it (weston)
// idles anyway, and the app says so once, not once per show. The display
// is left by unplugging a stand-in UPower's charger.
#include "AppProcess.h"
#include "FakePowerService.h"
#include "PrivateBus.h"
#include "Wait.h"

#include "app/LeaveOnUnplug.h"
#include "config/Constants.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLibraryInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>

#include <unistd.h>

using TestHelpers::waitUntil;

namespace {

constexpr int kIdleSeconds = 2;
// An unplug leaves the display once it has lasted the settle time.
constexpr int kLeaveMs = LeaveOnUnplug::kSettleMs + 10000;

QString missingTool(const QStringList &tools)
{
    for (const QString &tool : tools) {
        if (QStandardPaths::findExecutable(tool).isEmpty())
            return tool;
    }
    const QString plugin = QLibraryInfo::path(QLibraryInfo::PluginsPath) + QStringLiteral("/platforms");
    if (QDir(plugin).entryList({QStringLiteral("libqwayland-generic*")}).isEmpty())
        return QStringLiteral("qt6-wayland");
    return {};
}

// A process whose output is kept, line by line, as it comes.
class Watched {
public:
    ~Watched() { stop(); }
    void start(const QString &program, const QStringList &args, const QProcessEnvironment &env)
    {
        p_.setProcessEnvironment(env);
        p_.setProcessChannelMode(QProcess::MergedChannels);
        QObject::connect(&p_, &QProcess::readyRead, [this] { out_ += QString::fromUtf8(p_.readAll()); });
        p_.start(program, args);
        p_.waitForStarted();
    }
    void stop()
    {
        if (p_.state() == QProcess::NotRunning)
            return;
        p_.terminate();
        if (!p_.waitForFinished(5000)) {
            p_.kill();
            p_.waitForFinished(2000);
        }
    }
    bool running() const { return p_.state() == QProcess::Running; }
    int lines(const QString &text) const { return int(output().split(QLatin1Char('\n')).count(text)); }
    QString output() const
    {
        out_ += QString::fromUtf8(p_.readAll());
        return out_;
    }

private:
    mutable QProcess p_;
    mutable QString out_;
};

// A headless compositor in a runtime folder of its own; clients reach it by
// the socket's full path, so the app keeps its own runtime folder.
class Compositor {
public:
    // sway will not run as root: it is then started as nobody, and its
    // folder is given to that user.
    bool start(const QString &program, QStringList args, bool asUser)
    {
        if (!dir_.isValid())
            return false;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), dir_.path());
        env.insert(QStringLiteral("HOME"), dir_.path());
        env.remove(QStringLiteral("WAYLAND_DISPLAY"));
        env.remove(QStringLiteral("DISPLAY"));
        env.insert(QStringLiteral("WLR_BACKENDS"), QStringLiteral("headless"));
        env.insert(QStringLiteral("WLR_LIBINPUT_NO_DEVICES"), QStringLiteral("1"));
        env.insert(QStringLiteral("WLR_RENDERER"), QStringLiteral("pixman"));
        // Two outputs from the start: one added later races Qt learning of it.
        env.insert(QStringLiteral("WLR_HEADLESS_OUTPUTS"), QStringLiteral("2"));
        QString runner = program;
        if (asUser && ::geteuid() == 0) {
            if (::chown(QFile::encodeName(dir_.path()).constData(), 65534, 65534) != 0)
                return false;
            args = QStringList{QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"),
                               QStringLiteral("--clear-groups"), program}
                + args;
            runner = QStringLiteral("setpriv");
        }
        process_.start(runner, args, env);
        return waitUntil([&] { return socketFound() || !process_.running(); }, 20000) && socketFound();
    }
    QString path(const QString &name) const { return dir_.filePath(name); }
    // The display socket (the first wayland-* or named one there is).
    QString socket() const
    {
        const QStringList found
            = QDir(dir_.path())
                  .entryList({QStringLiteral("wayland-*"), QStringLiteral("wl-*")}, QDir::System | QDir::Files);
        for (const QString &name : found) {
            if (!name.endsWith(QLatin1String(".lock")))
                return dir_.filePath(name);
        }
        return {};
    }
    QString output() const { return process_.output(); }
    QProcessEnvironment clientEnv() const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("WAYLAND_DISPLAY"), socket());
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), dir_.path());
        return env;
    }

private:
    bool socketFound() const { return !socket().isEmpty(); }

    QTemporaryDir dir_;
    Watched process_;
};

// The app on the compositor, with a charger plugged in and a session bus
// with nothing on it: neither a screen saver nor a portal holds anything.
class OnWayland : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(bus.address().isEmpty()) << "dbus-daemon did not start";
        ASSERT_FALSE(power.address().isEmpty()) << "dbus-daemon did not start";
        power.presetOnline(true);
        ASSERT_TRUE(power.start());
        app.env().insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), bus.address());
        app.env().insert(QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS"), power.address());
        app.env().remove(QStringLiteral("AMPORA_POWER_SUPPLY_ROOT"));
        app.env().insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("wayland"));
        app.setBool(Constants::UD::onboarding, true);
        app.setBool(Constants::UD::charge, true);
        ASSERT_TRUE(app.writeFile(QStringLiteral("data/ampora/push.ini"), "[General]\npermission=true\n"));
    }
    void TearDown() override { app.stop(); }

    void plug(bool in) { power.setOnline(in); }
    bool startOn(const Compositor &compositor)
    {
        app.env().insert(QStringLiteral("WAYLAND_DISPLAY"), compositor.socket());
        return app.start();
    }
    int homes() const { return app.traced("visible:HomeViewController"); }
    int count(const QString &text) const { return int(app.output().count(text)); }

    TestHelpers::PrivateBus bus;
    TestHelpers::FakePowerService power;
    AppProcess app;
};

const QString kNoHold = QStringLiteral("no idle hold could be had");

// weston's own view of itself: idle once the shell has faded the screen
// out, i.e. its topmost (fade) layer holds a fully opaque view.
bool westonFadedOut(const Compositor &weston)
{
    QProcess dump;
    dump.setProcessEnvironment(weston.clientEnv());
    dump.start(QStringLiteral("weston-debug"), {QStringLiteral("scene-graph")});
    if (!dump.waitForFinished(5000)) {
        dump.kill();
        dump.waitForFinished();
        return false;
    }
    const QString graph = QString::fromUtf8(dump.readAll());
    const qsizetype top = graph.indexOf(QStringLiteral("(pos 0xffffffff)"));
    if (top < 0)
        return false;
    const qsizetype next = graph.indexOf(QStringLiteral("\nLayer "), top);
    return graph.mid(top, next < 0 ? -1 : next - top).contains(QStringLiteral("[fully opaque]"));
}

} // namespace

namespace {

struct Placement {
    const char *name;
    // Moved to the other output once it showed: Qt gives the window another
    // screen, and the hold is made again for it.
    bool moved;
};

class OnSway : public OnWayland, public ::testing::WithParamInterface<Placement> { };

} // namespace

TEST_P(OnSway, TheCompositorStaysAwakeWhileTheDisplayShows)
{
    if (const QString missing = missingTool(
            {QStringLiteral("sway"), QStringLiteral("swayidle"), QStringLiteral("swaymsg"), QStringLiteral("setpriv")});
        !missing.isEmpty())
        GTEST_SKIP() << qPrintable(missing) << " is not installed";
    Compositor sway;
    {
        QFile config(sway.path(QStringLiteral("config")));
        ASSERT_TRUE(config.open(QIODevice::WriteOnly));
        config.write("xwayland disable\noutput HEADLESS-1 resolution 1280x720\n");
    }
    ASSERT_TRUE(sway.start(QStringLiteral("sway"), {QStringLiteral("-c"), sway.path(QStringLiteral("config"))}, true))
        << qPrintable(sway.output());

    ASSERT_TRUE(startOn(sway));
    ASSERT_TRUE(waitUntil([&] { return app.traced("charging-visible") > 0; }, 30000)) << qPrintable(app.output());

    const QStringList ipc = QDir(sway.path(QString())).entryList({QStringLiteral("sway-ipc.*")}, QDir::System);
    ASSERT_FALSE(ipc.isEmpty());
    QProcessEnvironment env = sway.clientEnv();
    env.insert(QStringLiteral("SWAYSOCK"), sway.path(ipc.first()));
    const auto swaymsg = [&](const QStringList &args, QByteArray *out = nullptr) {
        QProcess msg;
        msg.setProcessEnvironment(env);
        msg.start(QStringLiteral("swaymsg"), args);
        const bool ok = msg.waitForFinished(10000) && msg.exitStatus() == QProcess::NormalExit && msg.exitCode() == 0;
        if (out)
            *out = msg.readAllStandardOutput();
        return ok;
    };
    // The display's node as sway sees it: on which output, whether full
    // screen, and whether its surface keeps the compositor from idling.
    struct Node {
        QString output;
        bool fullScreen = false;
        bool inhibitsIdle = false;
    };
    QByteArray tree;
    const auto displayNode = [&] {
        if (!swaymsg({QStringLiteral("-t"), QStringLiteral("get_tree")}, &tree))
            return Node();
        std::function<Node(const QJsonObject &, const QString &)> find;
        find = [&](const QJsonObject &node, const QString &output) -> Node {
            const QString here = node.value(QStringLiteral("type")).toString() == QLatin1String("output")
                ? node.value(QStringLiteral("name")).toString()
                : output;
            if (node.value(QStringLiteral("app_id")).toString() == QLatin1String("ampora"))
                return {here, node.value(QStringLiteral("fullscreen_mode")).toInt() == 1,
                        node.value(QStringLiteral("inhibit_idle")).toBool()};
            for (const QString &key : {QStringLiteral("nodes"), QStringLiteral("floating_nodes")}) {
                for (const QJsonValue &child : node.value(key).toArray()) {
                    const Node found = find(child.toObject(), here);
                    if (!found.output.isEmpty())
                        return found;
                }
            }
            return {};
        };
        return find(QJsonDocument::fromJson(tree).object(), QString());
    };
    const auto heldOn = [&](const QString &output) {
        const Node node = displayNode();
        return node.output == output && node.fullScreen && node.inhibitsIdle;
    };
    ASSERT_TRUE(waitUntil([&] { return app.traced("idle-held") == 1; })) << qPrintable(app.output());
    ASSERT_TRUE(waitUntil([&] { return heldOn(QStringLiteral("HEADLESS-1")); })) << tree.constData();

    if (GetParam().moved) {
        ASSERT_TRUE(swaymsg({QStringLiteral("[app_id=\"ampora\"] move container to output HEADLESS-2")}));
        ASSERT_TRUE(waitUntil([&] { return heldOn(QStringLiteral("HEADLESS-2")); })) << tree.constData();
    }

    // The compositor's idle notifications, as a screen locker sees them.
    Watched idle;
    idle.start(QStringLiteral("swayidle"),
               {QStringLiteral("timeout"), QString::number(kIdleSeconds), QStringLiteral("echo idle"),
                QStringLiteral("resume"), QStringLiteral("echo resumed")},
               sway.clientEnv());
    // An idle timeout passes with the display up.
    EXPECT_FALSE(waitUntil([&] { return idle.lines(QStringLiteral("idle")) > 0; }, (kIdleSeconds + 1) * 1000))
        << "idle while the display shows";
    ASSERT_TRUE(idle.running()) << qPrintable(idle.output());

    // Home stays in the same window on the same surface: only the hold goes.
    plug(false);
    ASSERT_TRUE(waitUntil([&] { return homes() > 1; }, kLeaveMs)) << qPrintable(app.output());
    EXPECT_TRUE(waitUntil([&] { return idle.lines(QStringLiteral("idle")) > 0; }, 4 * kIdleSeconds * 1000))
        << "the home screen holds nothing\n"
        << qPrintable(idle.output());
    EXPECT_FALSE(displayNode().inhibitsIdle) << tree.constData();
    EXPECT_FALSE(app.exited());
    EXPECT_EQ(app.traced("idle-not-held"), 0);
    EXPECT_EQ(count(kNoHold), 0) << qPrintable(app.output());
}

INSTANTIATE_TEST_SUITE_P(Cases, OnSway,
                         ::testing::Values(Placement{"on_the_output_it_opened_on", false},
                                           Placement{"moved_to_another_output", true}),
                         [](const ::testing::TestParamInfo<Placement> &info) { return std::string(info.param.name); });

TEST_F(OnWayland, ACompositorWithoutIdleInhibitIsSaidOnceAcrossShows)
{
    if (const QString missing = missingTool({QStringLiteral("weston"), QStringLiteral("weston-debug")});
        !missing.isEmpty())
        GTEST_SKIP() << qPrintable(missing) << " is not installed";
    Compositor weston;
    ASSERT_TRUE(weston.start(QStringLiteral("weston"),
                             {QStringLiteral("--backend=headless-backend.so"), QStringLiteral("--socket=wl-ampora"),
                              QStringLiteral("--idle-time=%1").arg(kIdleSeconds), QStringLiteral("--debug"),
                              QStringLiteral("--width=1280"), QStringLiteral("--height=720"),
                              QStringLiteral("--log=") + weston.path(QStringLiteral("weston.log"))},
                             false))
        << qPrintable(weston.output());

    ASSERT_TRUE(startOn(weston));
    ASSERT_TRUE(waitUntil([&] { return app.traced("charging-visible") == 1; }, 30000)) << qPrintable(app.output());
    ASSERT_TRUE(waitUntil([&] { return app.traced("idle-not-held") == 1; })) << qPrintable(app.output());
    EXPECT_EQ(count(kNoHold), 1) << qPrintable(app.output());
    const QString warning = app.output().section(kNoHold, 1).section(QLatin1Char('\n'), 0, 0);
    EXPECT_TRUE(warning.contains(QStringLiteral("zwp_idle_inhibit_manager_v1"))) << qPrintable(warning);
    EXPECT_TRUE(warning.contains(QStringLiteral("desktop portal"))) << qPrintable(warning);
    // True to its word: nothing keeps weston from fading out.
    EXPECT_TRUE(waitUntil([&] { return westonFadedOut(weston); }, 4 * kIdleSeconds * 1000));
    EXPECT_EQ(app.traced("charging-visible"), 1);

    // Left, and shown again by a charge.
    plug(false);
    ASSERT_TRUE(waitUntil([&] { return homes() > 1; }, kLeaveMs)) << qPrintable(app.output());
    plug(true);
    ASSERT_EQ(app.run({QStringLiteral("charge")}), 0);
    ASSERT_TRUE(waitUntil([&] { return app.traced("charging-visible") == 2; }, 30000)) << qPrintable(app.output());
    // Every way asked for the second show has answered.
    ASSERT_TRUE(waitUntil([&] { return app.traced("idle-not-held") == 2; })) << qPrintable(app.output());
    EXPECT_EQ(count(kNoHold), 1) << qPrintable(app.output());
}
