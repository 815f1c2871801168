// The app asked to end by a signal, as a session or a service manager
// does: it ends as it does on Ctrl+Q, giving back the screen-saver hold of
// its charging display, removing its socket and letting go of its lock.
#include "AppProcess.h"
#include "FakeScreenSaverService.h"
#include "PrivateBus.h"
#include "Wait.h"

#include "config/Constants.h"

#include <QFile>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

using TestHelpers::waitUntil;

namespace {

struct QuitSignal {
    int number;
    const char *name;
};

class QuitOnSignal : public ::testing::TestWithParam<QuitSignal> {};

} // namespace

TEST_P(QuitOnSignal, GivesTheHoldBackRemovesTheSocketAndFreesTheLock)
{
    TestHelpers::PrivateBus bus;
    ASSERT_FALSE(bus.address().isEmpty()) << "dbus-daemon did not start";
    // Holds by cookie; a hold is given back only by UnInhibit.
    TestHelpers::FakeScreenSaverService saver(bus.connection());
    ASSERT_TRUE(saver.start());

    AppProcess app;
    app.env().insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), bus.address());
    app.setBool(Constants::UD::onboarding, true);
    app.setBool(Constants::UD::charge, true);
    ASSERT_TRUE(app.writeFile(QStringLiteral("data/ampora/push.ini"), "[General]\npermission=true\n"));
    ASSERT_TRUE(app.start());
    ASSERT_TRUE(waitUntil([&] { return app.traced("charging-visible") > 0; }, 30000)) << qPrintable(app.output());
    ASSERT_TRUE(waitUntil([&] { return saver.holds() == 1; })) << "the display holds the screen on";
    const QString lock = app.path(QStringLiteral("runtime/ampora.lock"));
    ASSERT_TRUE(QFile::exists(app.socketFile()));
    ASSERT_TRUE(QFile::exists(lock));

    ASSERT_EQ(::kill(pid_t(app.process()->processId()), GetParam().number), 0);
    ASSERT_TRUE(waitUntil([&] { return app.exited(); }, 30000));
    EXPECT_EQ(app.process()->exitStatus(), QProcess::NormalExit) << qPrintable(app.output());
    EXPECT_EQ(app.process()->exitCode(), 0) << qPrintable(app.output());
    EXPECT_FALSE(QFile::exists(app.socketFile()));
    // The lock is a lock on a file that stays (removing it would race a
    // successor that already opened it): nobody may hold it any more.
    const int fd = ::open(QFile::encodeName(lock).constData(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0) << "the lock is still held";
    ::close(fd);
    // The release is a call on the bus; let it arrive.
    EXPECT_TRUE(waitUntil([&] { return saver.holds() == 0; })) << "the hold was left behind";
}

INSTANTIATE_TEST_SUITE_P(Signals, QuitOnSignal,
                         ::testing::Values(QuitSignal{SIGTERM, "SIGTERM"}, QuitSignal{SIGINT, "SIGINT"},
                                           QuitSignal{SIGHUP, "SIGHUP"}),
                         [](const ::testing::TestParamInfo<QuitSignal> &info) { return std::string(info.param.name); });
