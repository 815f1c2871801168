// `ampora charge` and the running app, as separate processes.
#include "AppProcess.h"

#include "app/InstanceChannel.h"
#include "config/Constants.h"

#include <QDir>
#include <QElapsedTimer>
#include <QImage>
#include <QLocalSocket>

#include <gtest/gtest.h>

#include <algorithm>

#include <signal.h>

using TestHelpers::waitUntil;

// Runs the real program as separate processes and checks what a charge request does when an app is
// running, absent, stopped or unreachable. Each test builds its own AppProcess, seeds preferences
// before the first process starts, and judges the outcome from outside: recorded events, traced
// messages, the stored charge flag and the list of instance pids. These effects arrive from other
// processes at their own pace, so tests poll for them and check counts or absences after an event
// showing the app got that far. Two tests at the end cover the command line itself: help, an
// unknown option and screenshots.
TEST(ChargeCommand, BringsTheRunningAppToTheChargingScreen)
{
    AppProcess app;
    app.setBool(Constants::UD::onboarding, true);
    app.start();
    ASSERT_TRUE(app.waitUntilServing()) << qPrintable(app.output());
    // Ruled out before the command runs, so the Charge-View found below can be put down to it.
    EXPECT_FALSE(app.eventNames().contains(QStringLiteral("Charge-View")));

    ASSERT_EQ(app.run({QStringLiteral("charge")}), 0);
    ASSERT_TRUE(waitUntil([&] { return app.eventNames().contains(QStringLiteral("Charge-View")); }))
        << qPrintable(app.output());
    // Relies on Charge-View being the newest event; anything the app recorded right after it would
    // be read here instead.
    const QJsonObject charge = app.events().last();
    EXPECT_EQ(charge.value(QStringLiteral("properties")).toObject().value(QStringLiteral("Video")).toString(),
              QStringLiteral("default.mp4"));
    // The charging screen consumed the request.
    EXPECT_TRUE(waitUntil([&] { return !app.boolValue(Constants::UD::charge); }));
    EXPECT_EQ(app.instancePids().size(), 1) << "no second instance was started";
}

TEST(ChargeCommand, AChargeWhileTheDisplayShowsIsAnsweredByIt)
{
    AppProcess app;
    // Has to be stored before start(): an app without it opens on onboarding, where a charge
    // request finds no screen and waits.
    app.setBool(Constants::UD::onboarding, true);
    app.start();
    ASSERT_TRUE(app.waitUntilServing()) << qPrintable(app.output());
    ASSERT_EQ(app.run({QStringLiteral("charge")}), 0);
    ASSERT_TRUE(waitUntil([&] { return app.eventNames().contains(QStringLiteral("Charge-View")); }));
    // The first request must be consumed before the second is sent, or the check below could not
    // tell whose flag was cleared.
    ASSERT_TRUE(waitUntil([&] { return !app.boolValue(Constants::UD::charge); }));

    // The charger reconnected: the display on screen is the answer, so no
    // request is left for the next start to replay.
    ASSERT_EQ(app.run({QStringLiteral("charge")}), 0);
    EXPECT_TRUE(waitUntil([&] { return !app.boolValue(Constants::UD::charge); }));
    EXPECT_EQ(app.eventNames().count(QStringLiteral("Charge-View")), 1) << "the same display stays";
    EXPECT_EQ(app.instancePids().size(), 1);
}

TEST(ChargeCommand, RunTwiceLeavesOnePendingRequest)
{
    AppProcess app;
    // Onboarding on screen: no home screen exists, so the request waits.
    app.start();
    // Both conditions matter: the socket file means the commands have an app to reach, the event
    // means that onboarding is what it shows.
    ASSERT_TRUE(waitUntil([&] {
        return QFile::exists(app.socketFile()) && app.eventNames().contains(QStringLiteral("Onboarding-View"));
    }));
    ASSERT_EQ(app.run({QStringLiteral("charge")}), 0);
    ASSERT_EQ(app.run({QStringLiteral("charge")}), 0);
    // Both reached the app, which had nowhere to show them.
    ASSERT_TRUE(waitUntil([&] { return app.traced("activation-request") == 2; })) << qPrintable(app.output());
    EXPECT_TRUE(app.boolValue(Constants::UD::charge));
    EXPECT_FALSE(app.eventNames().contains(QStringLiteral("Charge-View")));
    QFile prefs(app.preferencesFile());
    ASSERT_TRUE(prefs.open(QIODevice::ReadOnly));
    // Counted in the raw file because boolValue() would say true for one entry as well as for
    // several.
    EXPECT_EQ(prefs.readAll().count("charge="), 1) << "a flag, not a count";
}

TEST(ChargeCommand, StartsTheAppWhenNoneRuns)
{
    AppProcess app;
    app.setBool(Constants::UD::onboarding, true);
    // The command starts the app here, not app.start(), which is why the test ends it through
    // stopStrays().
    ASSERT_EQ(app.run({QStringLiteral("charge")}), 0);
    ASSERT_TRUE(waitUntil([&] { return app.eventNames().contains(QStringLiteral("Charge-View")); }))
        << "started app never showed the charging screen: " << qPrintable(app.eventNames().join(QLatin1Char(' ')))
        << " running: " << app.instancePids().size();
    // filter() keeps every name containing the text, so this also fails if a longer name with
    // Home-View in it turns up.
    EXPECT_EQ(app.eventNames().filter(QStringLiteral("Home-View")).size(), 1);
    EXPECT_TRUE(waitUntil([&] { return !app.boolValue(Constants::UD::charge); }));
    EXPECT_EQ(app.instancePids().size(), 1);
    app.stopStrays();
    EXPECT_TRUE(waitUntil([&] { return app.instancePids().isEmpty(); }));
}

TEST(ChargeCommand, AnAppThatDoesNotAnswerForAWhileIsWaitedForNotDoubled)
{
    AppProcess app;
    app.setBool(Constants::UD::onboarding, true);
    app.start();
    ASSERT_TRUE(app.waitUntilServing()) << qPrintable(app.output());
    const int pid = int(app.process()->processId());

    // Stopped, the app answers nothing, like one busy with a long start.
    ASSERT_EQ(::kill(pid, SIGSTOP), 0);
    // A process of its own rather than app.run(), which returns the exit code and so would block
    // here: the test must wake the app while the command is still waiting.
    QProcess charge;
    app.prepare(charge);
    charge.start(AppProcess::program(), {QStringLiteral("charge")});
    ASSERT_TRUE(charge.waitForStarted());
    const int chargePid = int(charge.processId());
    // The charge command runs the same program and would count as an instance, so its pid is taken
    // out; once it has ended, removing it changes nothing.
    const auto apps = [&] {
        QList<int> pids = app.instancePids();
        pids.removeAll(chargePid);
        return pids;
    };
    // Keeps the highest count seen, not the last: samples of 1, 2, 1 leave 2 and fail the check
    // below, although the second app is gone by the end.
    qsizetype most = 0;
    QElapsedTimer stopped;
    stopped.start();
    // The condition turns true after 5 s whatever was seen, so the app stays stopped that long;
    // the 10 s limit lies above it and does not cut the sampling short.
    TestHelpers::pollUntil(
        [&] {
            most = std::max(most, apps().size());
            return stopped.elapsed() >= 5000;
        },
        10000);
    // Has to come before the wait for the command, which needs the app awake to get its answer.
    ASSERT_EQ(::kill(pid, SIGCONT), 0);

    ASSERT_TRUE(charge.waitForFinished(30000));
    EXPECT_EQ(charge.exitCode(), 0) << charge.readAll().toStdString();
    EXPECT_TRUE(waitUntil([&] { return app.eventNames().contains(QStringLiteral("Charge-View")); }));
    EXPECT_EQ(most, 1) << "a second app ran while the first was stopped";
    EXPECT_EQ(apps(), QList<int>{pid});
    EXPECT_EQ(app.eventNames().count(QStringLiteral("Home-View")), 1);
}

TEST(ChargeCommand, AFolderAtTheSocketsNameNeverMeansASecondApp)
{
    {
        // An empty one is cleared by the app the first charge starts; the
        // second charge reaches that app.
        AppProcess app;
        app.setBool(Constants::UD::onboarding, true);
        // mkpath makes a folder at the very path where the app wants its socket.
        ASSERT_TRUE(QDir().mkpath(app.socketFile()));
        ASSERT_EQ(app.run({QStringLiteral("charge")}), 0);
        ASSERT_TRUE(waitUntil([&] { return app.eventNames().contains(QStringLiteral("Charge-View")); }));
        QString out;
        EXPECT_EQ(app.run({QStringLiteral("charge")}, &out), 0) << qPrintable(out);
        EXPECT_EQ(app.instancePids().size(), 1);
        EXPECT_EQ(app.eventNames().count(QStringLiteral("Home-View")), 1);
    }
    {
        // One with something in it stays; the app runs unreachable, and a
        // charge gives up on it after its wait instead of starting another.
        AppProcess app;
        app.setBool(Constants::UD::onboarding, true);
        // This path is a file inside a folder named like the socket, which makes that folder one
        // that is not empty.
        ASSERT_TRUE(app.writeFile(QStringLiteral("runtime/ampora.sock/keep"), "x"));
        app.start();
        // Home has looked for a request before this one is stored.
        ASSERT_TRUE(waitUntil([&] { return app.traced("home-visible") > 0; }));
        EXPECT_TRUE(waitUntil([&] {
            return app.output().contains(
                QStringLiteral("ampora.app: cannot serve %1 (a folder is in the way)").arg(app.socketFile()));
        })) << qPrintable(app.output());
        QString out;
        EXPECT_EQ(app.run({QStringLiteral("charge")}, &out), 0) << qPrintable(out);
        // The seconds come from an integer division, so a wait of 2500 ms would have to be printed
        // as 2.
        EXPECT_TRUE(out.contains(QStringLiteral("ampora: the running instance (process %1) did not answer within "
                                                "%2 s; the charge request stays stored")
                                     .arg(app.process()->processId())
                                     .arg(InstanceChannel::kActivationWaitMs / 1000)))
            << qPrintable(out);
        EXPECT_EQ(app.instancePids(), QList<int>{int(app.process()->processId())});
        EXPECT_TRUE(app.boolValue(Constants::UD::charge));
    }
}

TEST(ChargeCommand, SecondStartOnlyBringsTheFirstForward)
{
    AppProcess app;
    app.setBool(Constants::UD::onboarding, true);
    app.start();
    ASSERT_TRUE(app.waitUntilServing());
    QString out;
    // Started without arguments while the first app serves, the program hands over and ends with 0
    // rather than staying open.
    EXPECT_EQ(app.run({}, &out), 0) << qPrintable(out);
    ASSERT_TRUE(waitUntil([&] { return app.traced("activation-request") == 1; })) << qPrintable(app.output());
    EXPECT_EQ(app.eventNames().filter(QStringLiteral("Home-View")).size(), 1);
    EXPECT_EQ(app.process()->state(), QProcess::Running);
}

TEST(ChargeCommand, ForeignMessagesOnTheSocketAreIgnored)
{
    AppProcess app;
    app.setBool(Constants::UD::onboarding, true);
    app.start();
    ASSERT_TRUE(app.waitUntilServing());

    // Near misses of the real message and plain noise. QByteArrayLiteral takes its length from the
    // array, so the last entry is sent as 4 bytes, its leading zero included.
    const QList<QByteArray> junk = {
        QByteArrayLiteral("hello\n"),
        QByteArrayLiteral("ampora/1 activate"), // no end of line
        QByteArrayLiteral("ampora/1 activate\nmore"),
        QByteArray(4096, 'x'),
        QByteArrayLiteral("\x00\x01\x02\n"),
    };
    for (const QByteArray &message : junk) {
        // A new connection for each message, so that the unfinished line of one cannot be
        // completed by the next.
        QLocalSocket s;
        s.connectToServer(app.socketFile());
        ASSERT_TRUE(s.waitForConnected(3000));
        s.write(message);
        s.waitForBytesWritten(1000);
        // The result is not checked, since silence is a valid reaction: readAll() then gives an
        // empty array, and the rule is just that no acknowledgement comes.
        s.waitForReadyRead(300);
        EXPECT_NE(s.readAll(), InstanceChannel::kAck) << message.left(40).toStdString();
    }
    EXPECT_EQ(app.process()->state(), QProcess::Running);

    // The channel still works for the real request.
    EXPECT_EQ(app.run({QStringLiteral("charge")}), 0);
    EXPECT_TRUE(waitUntil([&] { return app.eventNames().contains(QStringLiteral("Charge-View")); }));
}

TEST(CommandLine, HelpListsCommandsAndOptions)
{
    AppProcess app;
    QString out;
    EXPECT_EQ(app.run({QStringLiteral("--help")}, &out), 0);
    for (const char *word : {"charge", "--screenshot", "--screenshot-delay", "AMPORA_API_BASE_URL"})
        EXPECT_TRUE(out.contains(QLatin1String(word))) << word;
    // A wrong option has its own exit code, 2, so a caller can tell it from the 0 of help.
    EXPECT_EQ(app.run({QStringLiteral("--bogus")}, &out), 2);
}

TEST(CommandLine, ScreenshotSavesAPictureOfTheWindow)
{
    AppProcess app;
    const QString file = app.path(QStringLiteral("shots/home.png"));
    QString out;
    EXPECT_EQ(
        app.run({QStringLiteral("--screenshot"), file, QStringLiteral("--screenshot-delay"), QStringLiteral("500")},
                &out),
        0)
        << qPrintable(out);
    QImage shot(file);
    // QImage is null for a missing file and for one it cannot decode, so this covers both.
    ASSERT_FALSE(shot.isNull());
    EXPECT_GT(shot.width(), 200);
    EXPECT_GT(shot.height(), shot.width()) << "phone proportions";
}
