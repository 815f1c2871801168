// The whole path a user walks, in real processes on a real X server:
// the sample catalog server, the app, a click on a design, Select, the
// favourite found again through settings, then `ampora charge`.
#include "AppProcess.h"
#include "CatalogServerProcess.h"
#include "VirtualDisplay.h"

#include "config/Constants.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

using TestHelpers::waitUntil;

TEST(UserFlow, PickSelectThenChargePlaysThatDesign)
{
    TestHelpers::VirtualDisplay display;
    ASSERT_TRUE(display.start()) << "Xvfb did not start";

    TestHelpers::CatalogServerProcess server;
    ASSERT_TRUE(server.start()) << server.output().constData();
    const QString base = server.base();

    AppProcess app;
    app.env().insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    app.env().insert(QStringLiteral("DISPLAY"), display.name());
    app.useCatalog(base);
    app.setBool(Constants::UD::onboarding, true);
    auto traced = [&](const char *milestone) { return app.traced(milestone) > 0; };
    // The notification question was answered on an earlier run.
    ASSERT_TRUE(app.writeFile(QStringLiteral("data/ampora/push.ini"), "[General]\npermission=true\n"));

    app.start();
    ASSERT_TRUE(app.waitUntilServing()) << qPrintable(app.output());
    const QString window = display.waitForWindow(QStringLiteral("^Ampora$"));
    ASSERT_FALSE(window.isEmpty());
    // Home holds the catalog, and its strips' cells are there: they asked
    // for their covers.
    ASSERT_TRUE(waitUntil([&] { return traced("catalog-loaded"); }));
    ASSERT_TRUE(waitUntil([&] { return server.output().contains("GET /charge/designs/plasma.jpg"); }));

    // The first cover of the first collection ("Trending": plasma), then Select.
    display.xdotool({QStringLiteral("mousemove"), QStringLiteral("--window"), window, QStringLiteral("84"),
                     QStringLiteral("330"), QStringLiteral("click"), QStringLiteral("1")});
    // Clicks wait for the screen they aim at to be in place.
    ASSERT_TRUE(waitUntil([&] { return traced("preview-visible"); }))
        << qPrintable(app.eventNames().join(QLatin1Char(' ')));
    display.xdotool({QStringLiteral("mousemove"), QStringLiteral("--window"), window, QStringLiteral("207"),
                     QStringLiteral("800"), QStringLiteral("click"), QStringLiteral("1")});
    ASSERT_TRUE(waitUntil([&] { return app.eventNames().contains(QStringLiteral("Preview-Click")); }))
        << qPrintable(app.eventNames().join(QLatin1Char(' ')));
    // Select asks for a rating, modal to the window: Esc answers "not now".
    const QString prompt = display.waitForWindow(QStringLiteral("^Rate Ampora$"));
    ASSERT_FALSE(prompt.isEmpty());
    display.xdotool({QStringLiteral("windowactivate"), QStringLiteral("--sync"), prompt});
    display.xdotool({QStringLiteral("key"), QStringLiteral("Escape")});
    ASSERT_TRUE(waitUntil([&] {
        return display
            .xdotool({QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--name"),
                      QStringLiteral("^Rate Ampora$")})
            .isEmpty();
    }));

    // Favourite it, then find it again: back home, settings, "Favorite
    // Animations", and the one cover of that grid (a lone item sits centred)
    // opens the same design.
    const auto click = [&](int x, int y) {
        display.xdotool({QStringLiteral("mousemove"), QStringLiteral("--window"), window, QString::number(x),
                         QString::number(y), QStringLiteral("click"), QStringLiteral("1")});
    };
    click(386, 26);
    ASSERT_TRUE(waitUntil(
        [&] { return UserDefaults(app.preferencesFile()).valueForKey(Constants::UD::favorites).has_value(); }))
        << qPrintable(app.eventNames().join(QLatin1Char(' '))) << "\n" << qPrintable(app.output());
    // Each click waits for the screen it aims at to be in place.
    const auto clickThenSee = [&](int x, int y, const char *screen) {
        const QByteArray milestone = QByteArray("visible:") + screen;
        const int before = app.traced(milestone.constData());
        click(x, y);
        return waitUntil([&] { return app.traced(milestone.constData()) > before; });
    };
    ASSERT_TRUE(clickThenSee(28, 26, "HomeViewController"));
    ASSERT_TRUE(clickThenSee(386, 26, "SettingsViewController"));
    ASSERT_TRUE(clickThenSee(200, 92, "AllViewController"));
    click(207, 156);
    ASSERT_TRUE(waitUntil([&] { return app.eventNames().count(QStringLiteral("Preview-View")) == 2; }))
        << qPrintable(app.eventNames().join(QLatin1Char(' ')));

    ASSERT_EQ(app.run({QStringLiteral("charge")}), 0);
    ASSERT_TRUE(waitUntil([&] { return app.eventNames().contains(QStringLiteral("Charge-View")); }));

    QStringList flow;
    for (const QJsonObject &e : app.events()) {
        const QString name = e.value(QStringLiteral("event")).toString();
        if (name.startsWith(QLatin1Char('$')) || name == QLatin1String("Home-View"))
            continue;
        const QString video
            = e.value(QStringLiteral("properties")).toObject().value(QStringLiteral("Video")).toString();
        flow << (video.isEmpty() ? name : name + QLatin1Char(' ') + video);
    }
    EXPECT_EQ(flow,
              (QStringList{QStringLiteral("Design-Click"), QStringLiteral("Preview-View plasma.mp4"),
                           QStringLiteral("Preview-Click"), QStringLiteral("Preview-View plasma.mp4"),
                           QStringLiteral("Charge-View plasma.mp4")}));
    // Played from the cache the preview filled.
    EXPECT_TRUE(QFile::exists(app.path(QStringLiteral("cache/ampora/plasma.mp4"))));
    EXPECT_EQ(UserDefaults(app.preferencesFile()).urlForKey(Constants::UD::selectedVideo)->toString(),
              base + QStringLiteral("designs/plasma.mp4"));

    app.stop();
    server.stop();
}
