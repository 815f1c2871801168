// The app started with a pending charge in surroundings that once took it
// down: a locale name ICU cannot hold, a FIFO where the video should be.
// Each time the charging display must come up and the app keep answering.
#include "AppProcess.h"

#include "config/Constants.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <sys/stat.h>

using TestHelpers::waitUntil;

namespace {

// An app with a pending charge that writes its milestones to a trace file.
struct ChargingStart {
    AppProcess app;

    ChargingStart()
    {
        app.setBool(Constants::UD::onboarding, true);
        app.setBool(Constants::UD::charge, true);
        for (const char *var : {"LC_ALL", "LC_TIME", "LANG"})
            app.env().remove(QLatin1String(var));
    }

    int traced(const char *milestone) const { return app.traced(milestone); }

    // The charging display is up.
    void expectCharging()
    {
        ASSERT_TRUE(waitUntil([&] { return traced("charging-visible") == 1; }))
            << "events: " << qPrintable(app.eventNames().join(QLatin1Char(' '))) << "\n"
            << qPrintable(app.output());
        EXPECT_TRUE(app.eventNames().contains(QStringLiteral("Charge-View")));
    }

    // `ampora charge` is answered by this app, which stays the only one.
    void expectAnswered()
    {
        const int before = traced("activation-request");
        ASSERT_EQ(app.run({QStringLiteral("charge")}), 0);
        ASSERT_TRUE(waitUntil([&] { return traced("activation-request") == before + 1; })) << qPrintable(app.output());
        EXPECT_EQ(app.process()->state(), QProcess::Running) << qPrintable(app.output());
        EXPECT_EQ(app.instancePids(), QList<int>{int(app.process()->processId())});
    }
};

} // namespace

TEST(HostileStart, ALocaleNameIcuCannotHoldStillShowsTheChargingDisplay)
{
    const struct {
        const char *var;
        const char *value;
        const char *line;
    } cases[] = {
        {"LANG", "Luxembourgish_Luxembourg.1252",
         "ampora.core: locale \"Luxembourgish_Luxembourg\" (from LANG) cannot format dates and times; using en_US_POSIX"},
        {"LC_TIME", "abcdefghijkl",
         "ampora.core: locale \"abcdefghijkl\" (from LC_TIME) cannot format dates and times; using en_US_POSIX"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.var) + "=" + c.value);
        ChargingStart start;
        start.app.env().insert(QLatin1String(c.var), QLatin1String(c.value));
        ASSERT_TRUE(start.app.start());
        start.expectCharging();
        start.expectAnswered();
        EXPECT_EQ(start.app.output().count(QLatin1String(c.line)), 1) << qPrintable(start.app.output());
    }
}

TEST(HostileStart, AFifoAtTheCachedVideoNeverFreezesTheApp)
{
    ChargingStart start;
    AppProcess &app = start.app;
    ASSERT_TRUE(QDir().mkpath(app.path(QStringLiteral("cache/ampora"))));
    const QString fifo = app.path(QStringLiteral("cache/ampora/default.mp4"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    ASSERT_TRUE(app.start());
    start.expectCharging();
    // The media warm-up of a plain start meets the FIFO some moments after
    // home showed. Until the player has turned it down, and after, every
    // charge is answered.
    const auto refused = [&] {
        return app.output().contains(
            QStringLiteral("Video playback failed after 0 frames (status 0): Not a regular file: ") + fifo);
    };
    bool wasRefused = false;
    for (int asked = 0; !wasRefused && asked < 200; ++asked) {
        wasRefused = refused();
        start.expectAnswered();
        if (::testing::Test::HasFailure())
            return;
    }
    EXPECT_TRUE(wasRefused) << qPrintable(app.output());
    EXPECT_EQ(start.traced("first-video-frame"), 0) << "no video to show";
}
