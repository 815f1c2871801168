// The app's diagnostics when nobody reads its output: started by
// `ampora charge`, its stdout and stderr are /dev/null, so its lines go to
// the journal or, with none, to a rotated file in the user's state folder.
#include "AppProcess.h"
#include "Wait.h"

#include "config/Constants.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

using TestHelpers::waitUntil;

namespace {

const QString kLocaleLine = QStringLiteral(
    " warning ampora.core: locale \"abcdefghijkl\" (from LC_TIME) cannot format dates and times; using en_US_POSIX");

QString readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

// An app that will say one warning as its charging display draws the clock.
void prepareCharge(AppProcess &app)
{
    app.setBool(Constants::UD::onboarding, true);
    ASSERT_TRUE(app.writeFile(QStringLiteral("data/ampora/push.ini"), "[General]\npermission=true\n"));
    app.env().insert(QStringLiteral("LC_TIME"), QStringLiteral("abcdefghijkl"));
    // Where a journal runs the lines go there; the file is what we read back.
    if (QFileInfo::exists(QStringLiteral("/run/systemd/journal/socket")))
        app.env().insert(QStringLiteral("AMPORA_LOG"), QStringLiteral("file"));
}

QString logFile(const AppProcess &app, const char *suffix = "")
{
    return app.path(QStringLiteral("state/ampora/ampora.log") + QLatin1String(suffix));
}

} // namespace

TEST(Diagnostics, AnAppStartedByTheChargeCommandWritesItsWarningsToTheStateFolder)
{
    AppProcess app;
    prepareCharge(app);
    ASSERT_EQ(app.run({QStringLiteral("charge")}), 0);
    ASSERT_TRUE(waitUntil([&] { return app.traced("charging-visible") > 0; }, 30000)) << "the display came up";
    ASSERT_TRUE(waitUntil([&] { return readAll(logFile(app)).contains(kLocaleLine); }))
        << qPrintable(readAll(logFile(app)));
    EXPECT_EQ(readAll(logFile(app)).count(kLocaleLine), 1);
    EXPECT_EQ(QFile::permissions(logFile(app)) & (QFileDevice::ReadGroup | QFileDevice::ReadOther), 0);
}

TEST(Diagnostics, AFullLogMovesAsideAndTheOldestCopyGoes)
{
    AppProcess app;
    prepareCharge(app);
    const QByteArray full(1024 * 1024, 'o');
    ASSERT_TRUE(app.writeFile(QStringLiteral("state/ampora/ampora.log"), full));
    ASSERT_TRUE(app.writeFile(QStringLiteral("state/ampora/ampora.log.1"), "older\n"));
    ASSERT_TRUE(app.writeFile(QStringLiteral("state/ampora/ampora.log.2"), "oldest\n"));
    ASSERT_EQ(app.run({QStringLiteral("charge")}), 0);
    ASSERT_TRUE(waitUntil([&] { return readAll(logFile(app)).contains(kLocaleLine); }))
        << qPrintable(readAll(logFile(app)).left(200));
    EXPECT_LT(QFileInfo(logFile(app)).size(), 64 * 1024);
    EXPECT_EQ(readAll(logFile(app, ".1")).toUtf8(), full);
    EXPECT_EQ(readAll(logFile(app, ".2")), QStringLiteral("older\n"));
    EXPECT_FALSE(QFileInfo::exists(logFile(app, ".3")));
}

TEST(Diagnostics, ALinkAtTheLogsNameIsNotFollowed)
{
    AppProcess app;
    prepareCharge(app);
    app.setBool(Constants::UD::charge, true);
    ASSERT_TRUE(app.writeFile(QStringLiteral("victim.txt"), "precious\n"));
    ASSERT_TRUE(QDir().mkpath(app.path(QStringLiteral("state/ampora"))));
    ASSERT_TRUE(QFile::link(app.path(QStringLiteral("victim.txt")), logFile(app)));
    // Its output in a file is no terminal either; a line there has been
    // through the sink first.
    ASSERT_TRUE(app.start());
    ASSERT_TRUE(waitUntil([&] { return app.output().contains(kLocaleLine.section(u' ', 2)); }, 30000))
        << qPrintable(app.output());
    EXPECT_EQ(readAll(app.path(QStringLiteral("victim.txt"))), QStringLiteral("precious\n"));
    EXPECT_TRUE(QFileInfo(logFile(app)).isSymLink());
}
