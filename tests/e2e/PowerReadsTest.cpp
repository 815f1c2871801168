// The power supply files with the app as a real process: a FIFO in a
// supply's place blocks nothing. What the app does with what it reads (an
// unplug that a later reading undoes, one that lasts) is LeaveOnUnplugTest's,
// in process.
#include "AppProcess.h"
#include "Wait.h"

#include "config/Constants.h"

#include <QFile>

#include <gtest/gtest.h>

#include <sys/stat.h>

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
