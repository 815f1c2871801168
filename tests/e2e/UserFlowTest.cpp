// The whole path a user walks, in real processes on a real X server:
// the sample catalog server, the app, a click on a design, a click on
// Select, then `ampora charge`.
#include "AppProcess.h"

#include "prefs/Constants.h"

#include <QRegularExpression>

#include <gtest/gtest.h>

using TestHelpers::waitUntil;

namespace {

// An X server of our own for the test, with xdotool for the clicks.
class VirtualDisplay {
public:
    VirtualDisplay()
    {
        for (int n = 90 + int(getpid() % 50); n < 200 && display_.isEmpty(); ++n) {
            if (QFile::exists(QStringLiteral("/tmp/.X11-unix/X%1").arg(n)) || QFile::exists(QStringLiteral("/tmp/.X%1-lock").arg(n)))
                continue;
            server_.start(QStringLiteral("Xvfb"), {QStringLiteral(":%1").arg(n), QStringLiteral("-screen"), QStringLiteral("0"),
                                                   QStringLiteral("1280x1024x24"), QStringLiteral("-nolisten"), QStringLiteral("tcp")});
            if (server_.waitForStarted(3000) &&
                waitUntil([n] { return QFile::exists(QStringLiteral("/tmp/.X11-unix/X%1").arg(n)); }, 5000))
                display_ = QStringLiteral(":%1").arg(n);
        }
    }
    ~VirtualDisplay()
    {
        server_.terminate();
        server_.waitForFinished(3000);
    }
    QString name() const { return display_; }

    QString xdotool(const QStringList &args) const
    {
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DISPLAY"), display_);
        p.setProcessEnvironment(env);
        p.start(QStringLiteral("xdotool"), args);
        p.waitForFinished(5000);
        return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
    }

private:
    QProcess server_;
    QString display_;
};

} // namespace

TEST(UserFlow, PickSelectThenChargePlaysThatDesign)
{
    VirtualDisplay display;
    ASSERT_FALSE(display.name().isEmpty()) << "Xvfb did not start";

    QProcess server;
    server.setProcessChannelMode(QProcess::MergedChannels);
    server.start(TestEnvironment::binaryDir() + QStringLiteral("/ampora-catalog-server"),
                 {QStringLiteral("--port"), QStringLiteral("0"), TestEnvironment::sampleDir()});
    ASSERT_TRUE(waitUntil([&] { return server.canReadLine(); }));
    const QString banner = QString::fromUtf8(server.readLine());
    const QRegularExpressionMatch port = QRegularExpression(QStringLiteral("127\\.0\\.0\\.1:(\\d+)")).match(banner);
    ASSERT_TRUE(port.hasMatch()) << qPrintable(banner);
    const QString base = QStringLiteral("http://127.0.0.1:%1/charge/").arg(port.captured(1));

    AppProcess app;
    app.env().insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    app.env().insert(QStringLiteral("DISPLAY"), display.name());
    app.env().insert(QStringLiteral("AMPORA_API_BASE_URL"), base + QStringLiteral("api/"));
    app.env().insert(QStringLiteral("AMPORA_DESIGNS_BASE_URL"), base + QStringLiteral("designs/"));
    app.setBool(Constants::UD::onboarding, true);
    const QString trace = app.path(QStringLiteral("trace.txt"));
    app.env().insert(QStringLiteral("AMPORA_TRACE_FILE"), trace);
    auto traced = [&](const char *milestone) {
        QFile f(trace);
        return f.open(QIODevice::ReadOnly) && f.readAll().contains(milestone);
    };
    // The notification question was answered on an earlier run.
    QDir().mkpath(app.path(QStringLiteral("data/ampora")));
    QFile push(app.path(QStringLiteral("data/ampora/push.ini")));
    ASSERT_TRUE(push.open(QIODevice::WriteOnly));
    push.write("[General]\npermission=true\n");
    push.close();

    app.start();
    ASSERT_TRUE(app.waitUntilServing()) << qPrintable(app.output());
    QString window;
    ASSERT_TRUE(waitUntil([&] {
        window = display.xdotool({QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--name"), QStringLiteral("^Ampora$")})
                     .section(QLatin1Char('\n'), 0, 0);
        return !window.isEmpty();
    }));
    // Let the catalog arrive and the covers settle.
    ASSERT_TRUE(waitUntil([&] { return server.readAll().contains("GET /charge/designs/plasma.jpg"); }));
    ASSERT_TRUE(waitUntil([&] { return traced("home-visible"); }));
    TestHelpers::spin(500);

    // The first cover of the first collection ("Trending": plasma), then Select.
    display.xdotool({QStringLiteral("mousemove"), QStringLiteral("--window"), window, QStringLiteral("84"), QStringLiteral("330"),
                     QStringLiteral("click"), QStringLiteral("1")});
    // Clicks wait for the screen they aim at to be in place.
    ASSERT_TRUE(waitUntil([&] { return traced("preview-visible"); })) << qPrintable(app.eventNames().join(QLatin1Char(' ')));
    display.xdotool({QStringLiteral("mousemove"), QStringLiteral("--window"), window, QStringLiteral("207"), QStringLiteral("800"),
                     QStringLiteral("click"), QStringLiteral("1")});
    ASSERT_TRUE(waitUntil([&] { return app.eventNames().contains(QStringLiteral("Preview-Click")); })) << qPrintable(app.eventNames().join(QLatin1Char(' ')));

    ASSERT_EQ(app.run({QStringLiteral("charge")}), 0);
    ASSERT_TRUE(waitUntil([&] { return app.eventNames().contains(QStringLiteral("Charge-View")); }));

    QStringList flow;
    for (const QJsonObject &e : app.events()) {
        const QString name = e.value(QStringLiteral("event")).toString();
        if (name.startsWith(QLatin1Char('$')) || name == QLatin1String("Home-View"))
            continue;
        const QString video = e.value(QStringLiteral("properties")).toObject().value(QStringLiteral("Video")).toString();
        flow << (video.isEmpty() ? name : name + QLatin1Char(' ') + video);
    }
    EXPECT_EQ(flow, (QStringList{QStringLiteral("Design-Click"), QStringLiteral("Preview-View plasma.mp4"),
                                 QStringLiteral("Preview-Click"), QStringLiteral("Charge-View plasma.mp4")}));
    // Played from the cache the preview filled.
    EXPECT_TRUE(QFile::exists(app.path(QStringLiteral("cache/ampora/plasma.mp4"))));
    EXPECT_EQ(UserDefaults(app.preferencesFile()).urlForKey(Constants::UD::selectedVideo)->toString(),
              base + QStringLiteral("designs/plasma.mp4"));

    app.stop();
    server.terminate();
    server.waitForFinished(3000);
}
