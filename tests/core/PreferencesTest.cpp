// The preference store: defaults, types, restarts, two writers.
#include "TestEnvironment.h"

#include "platform/core/UserDefaults.h"
#include "prefs/Constants.h"

#include <QDir>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <thread>

namespace {
const QString kFile = QStringLiteral("/preferences.ini");
}

TEST(Preferences, FreshStoreReadsEveryDefault)
{
    QTemporaryDir dir;
    UserDefaults d(dir.path() + kFile);
    using UD = Constants::UD;
    for (const QString &flag : {UD::charge, UD::onboarding, UD::visibilityPercentage, UD::visibilityIcon})
        EXPECT_FALSE(d.boolForKey(flag)) << qPrintable(flag);
    // Readers substitute the defaults for absent texts.
    EXPECT_EQ(d.stringForKey(UD::colorPercentage).value_or(Constants::Defaults::colorPercentage),
              QStringLiteral("#ffffff"));
    EXPECT_EQ(d.stringForKey(UD::fontPercentage).value_or(Constants::Defaults::fontPercentage),
              QStringLiteral("Avenir-Heavy"));
    EXPECT_EQ(d.stringForKey(UD::imageIcon).value_or(Constants::Defaults::imageIcon), QStringLiteral("ic_charge1"));
    EXPECT_EQ(d.stringForKey(UD::colorIcon).value_or(Constants::Defaults::colorIcon), QStringLiteral("#ffffff"));
    EXPECT_FALSE(d.urlForKey(UD::selectedVideo).has_value());
    EXPECT_FALSE(d.valueForKey(UD::favorites).has_value());
    EXPECT_EQ(d.stringForKey(UD::pushId).value_or(QString()), QString());
}

TEST(Preferences, EveryTypeReadsBackAsWrittenAfterARestart)
{
    QTemporaryDir dir;
    const QUrl video(QStringLiteral("http://127.0.0.1:9/charge/designs/a%20b.mp4"));
    const QByteArray favorites = QByteArrayLiteral("[{\"id\":9007199254740993}]\n\x01\xff");
    {
        UserDefaults d(dir.path() + kFile);
        d.setBool(true, Constants::UD::onboarding);
        d.setBool(false, Constants::UD::charge);
        d.setObject(QStringLiteral("#ee28a0 ünïcode = ; [x]"), Constants::UD::colorIcon);
        d.setUrl(video, Constants::UD::selectedVideo);
        d.setObject(favorites, Constants::UD::favorites);
        d.sync();
    }
    UserDefaults d(dir.path() + kFile);
    EXPECT_TRUE(d.boolForKey(Constants::UD::onboarding));
    EXPECT_FALSE(d.boolForKey(Constants::UD::charge));
    EXPECT_EQ(d.stringForKey(Constants::UD::colorIcon), QStringLiteral("#ee28a0 ünïcode = ; [x]"));
    EXPECT_EQ(d.urlForKey(Constants::UD::selectedVideo), video);
    const auto stored = d.valueForKey(Constants::UD::favorites);
    ASSERT_TRUE(stored.has_value());
    EXPECT_EQ(stored->typeId(), QMetaType::QByteArray) << "bytes stay bytes";
    EXPECT_EQ(stored->toByteArray(), favorites);
    EXPECT_EQ(d.valueForKey(Constants::UD::selectedVideo)->typeId(), QMetaType::QUrl) << "an address stays an address";
}

TEST(Preferences, TwoWritersOfTheSameFileLoseNothing)
{
    QTemporaryDir dir;
    const QString path = dir.path() + kFile;
    UserDefaults a(path);
    a.setBool(true, Constants::UD::onboarding);
    a.sync();
    // A second writer on another thread, as the charge action writes.
    std::thread([&] {
        UserDefaults b(path);
        b.setBool(true, Constants::UD::charge);
        b.sync();
    }).join();
    a.setObject(QStringLiteral("#000000"), Constants::UD::colorIcon);
    a.sync();
    UserDefaults check(path);
    EXPECT_TRUE(check.boolForKey(Constants::UD::onboarding));
    EXPECT_TRUE(check.boolForKey(Constants::UD::charge));
    EXPECT_EQ(check.stringForKey(Constants::UD::colorIcon), QStringLiteral("#000000"));
}

TEST(Preferences, StandardStoreFollowsTheUserConfigFolder)
{
    EXPECT_EQ(UserDefaults::standardFilePath(),
              qEnvironmentVariable("XDG_CONFIG_HOME") + QStringLiteral("/ampora/preferences.ini"));
}

TEST(DeploymentSettings, EnvironmentOverridesTheBuiltInValues)
{
    const QString builtIn = Constants::Links::apiBaseURL();
    EXPECT_TRUE(builtIn.endsWith(QStringLiteral("charge/api/")));
    qputenv("AMPORA_API_BASE_URL", "http://127.0.0.1:1/x/charge/api/");
    EXPECT_EQ(Constants::Links::apiBaseURL(), QStringLiteral("http://127.0.0.1:1/x/charge/api/"));
    qunsetenv("AMPORA_API_BASE_URL");
    EXPECT_EQ(Constants::Links::apiBaseURL(), builtIn);
    EXPECT_EQ(Constants::Keys::analyticsToken().size(), 32);
    EXPECT_EQ(Constants::Keys::pushAppId().size(), 36);
}
