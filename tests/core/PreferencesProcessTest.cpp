// Two processes writing one preference file at once, as the charge command
// and the running app do: neither loses what it wrote.
#include "TestEnvironment.h"

#include "catalog/Favorites.h"
#include "core/UserDefaults.h"
#include "config/Constants.h"

#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

namespace {

constexpr int kRounds = 150;

QString writerProgram()
{
    return TestEnvironment::binaryDir() + QStringLiteral("/ampora-prefs-writer");
}

std::unique_ptr<QProcess> startWriter(const QString &file, const QString &role, int rounds)
{
    auto p = std::make_unique<QProcess>();
    p->setProcessChannelMode(QProcess::MergedChannels);
    p->start(writerProgram(), {file, role, QString::number(rounds)});
    return p;
}

// Both writers see this at the same moment, once both are running.
void release(QProcess &p)
{
    p.write("go\n");
    p.closeWriteChannel();
}

void expectCleanExit(QProcess &p, const char *who)
{
    ASSERT_TRUE(p.waitForFinished(240000)) << who;
    EXPECT_EQ(p.exitStatus(), QProcess::NormalExit) << who;
    EXPECT_EQ(p.exitCode(), 0) << who << ": " << p.readAll().toStdString();
}

} // namespace

TEST(PreferencesAcrossProcesses, ChargeRequestsWhileTheAppWritesLoseNothing)
{
    struct Case {
        const char *name;
        int chargeRuns; // processes, one after the other
        int chargeRounds; // writes of each
    };
    // One long-lived writer toggling the flag, as an app clearing what the
    // command sets; many short ones, as repeated `ampora charge` runs.
    const QList<Case> cases = {
        {"one process toggling the flag", 1, kRounds},
        {"a new process for each request", 40, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("preferences.ini"));
        auto app = startWriter(file, QStringLiteral("app"), kRounds);
        ASSERT_TRUE(app->waitForStarted());
        std::unique_ptr<QProcess> charge;
        for (int run = 0; run < c.chargeRuns; ++run) {
            charge = startWriter(file, QStringLiteral("charge"), c.chargeRounds);
            ASSERT_TRUE(charge->waitForStarted());
            if (run == 0)
                release(*app);
            release(*charge);
            expectCleanExit(*charge, "charge writer");
        }
        expectCleanExit(*app, "app writer");
        ASSERT_EQ(app->exitCode(), 0);

        UserDefaults check(file);
        EXPECT_TRUE(check.boolForKey(Constants::UD::charge));
        EXPECT_EQ(check.stringForKey(Constants::UD::colorIcon),
                  QStringLiteral("#%1").arg(kRounds - 1, 6, 16, QLatin1Char('0')));
        const QList<DesignModel> favorites = loadFavorites(check);
        ASSERT_EQ(favorites.size(), kRounds);
        for (int i = 0; i < kRounds; ++i)
            EXPECT_EQ(favorites.at(i).id, qint64(i));
    }
}
