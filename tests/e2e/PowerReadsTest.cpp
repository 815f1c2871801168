// The power source read from the power-supply files (polled every few
// seconds) with the app as a real process: a short unplug that the poll saw
// but did not see end is read again before the app steps aside, and a FIFO
// in a supply's place blocks nothing.
#include "AppProcess.h"
#include "Wait.h"

#include "app/LeaveOnUnplug.h"
#include "core/PowerSource.h"
#include "config/Constants.h"

#include <QFile>

#include <gtest/gtest.h>

#include <sys/stat.h>

using TestHelpers::spin;
using TestHelpers::waitUntil;

namespace {

struct Unplug {
    const char *name;
    // Put back as soon as the app has seen it out; else left out.
    bool putBack;
};

class PolledUnplug : public ::testing::TestWithParam<Unplug> {
protected:
    void SetUp() override
    {
        app.setBool(Constants::UD::onboarding, true);
        app.setBool(Constants::UD::charge, true);
        ASSERT_TRUE(app.writeFile(QStringLiteral("data/ampora/push.ini"), "[General]\npermission=true\n"));
        ASSERT_TRUE(app.writeFile(QStringLiteral("power/AC/type"), "Mains\n"));
        ASSERT_TRUE(setOnline(true));
        app.env().insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("ampora.*.debug=true"));
    }
    void TearDown() override { app.stop(); }

    bool setOnline(bool online) const
    {
        return app.writeFile(QStringLiteral("power/AC/online"), online ? "1\n" : "0\n");
    }
    // The app's own reports of what it read.
    int seen(const char *state) const
    {
        int n = 0;
        for (const QString &line : app.output().split(QLatin1Char('\n')))
            n += line.contains(QStringLiteral("external power")) && line.contains(QLatin1String(state));
        return n;
    }

    AppProcess app;
};

} // namespace

TEST_P(PolledUnplug, TheAppReadsTheChargerAgainBeforeItQuits)
{
    ASSERT_TRUE(app.start({QStringLiteral("--launched-by-charge")}));
    ASSERT_TRUE(waitUntil([&] { return app.traced("charging-visible") == 1; }, 30000)) << qPrintable(app.output());
    const int connectedBefore = seen("::connected");

    ASSERT_TRUE(setOnline(false));
    ASSERT_TRUE(waitUntil([&] { return seen("::disconnected") == 1; }, 2 * PowerSource::kSysfsPollMs + 2000))
        << qPrintable(app.output());
    if (GetParam().putBack) {
        // Back in well before the settle time, and before the next poll.
        ASSERT_TRUE(setOnline(true));
        EXPECT_TRUE(waitUntil([&] { return seen("::connected") > connectedBefore || app.exited(); },
                              LeaveOnUnplug::kSettleMs + 2 * PowerSource::kSysfsPollMs));
        EXPECT_FALSE(app.exited()) << "a charger back in is no unplug\n" << qPrintable(app.output());
        EXPECT_EQ(app.traced("charging-visible"), 1);
    } else {
        EXPECT_TRUE(waitUntil([&] { return app.exited(); }, LeaveOnUnplug::kSettleMs + 10000))
            << "the charge started it: it quits\n"
            << qPrintable(app.output());
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, PolledUnplug,
                         ::testing::Values(Unplug{"back_within_the_settle_time", true},
                                           Unplug{"out_for_good", false}),
                         [](const ::testing::TestParamInfo<Unplug> &info) { return std::string(info.param.name); });

// A FIFO as a supply's `online` file: the status line and the app both go
// on at once, the supply unreadable.
TEST(PowerSupplyFifo, BlocksNeitherTheWatcherStatusNorTheApp)
{
    AppProcess app;
    app.setBool(Constants::UD::onboarding, true);
    ASSERT_TRUE(app.writeFile(QStringLiteral("data/ampora/push.ini"), "[General]\npermission=true\n"));
    ASSERT_TRUE(app.writeFile(QStringLiteral("power/AC/type"), "Mains\n"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(app.path(QStringLiteral("power/AC/online"))).constData(), 0600), 0);

    QString out;
    EXPECT_EQ(app.run({QStringLiteral("watch"), QStringLiteral("--status")}, &out), 0);
    EXPECT_TRUE(out.contains(QStringLiteral("plug-ins cannot be seen here"))) << qPrintable(out);

    ASSERT_TRUE(app.start());
    EXPECT_TRUE(app.waitUntilServing()) << qPrintable(app.output());
    app.stop();
}
