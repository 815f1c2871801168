// Battery level from power-supply files, and the label text.
#include "core/Device.h"
#include "core/PowerSupplyFiles.h"
#include "core/NotificationCenter.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

namespace {

// Checks the battery level that Device works out from a folder of power-supply files, the percent
// label made from it, and the notification of a change. The fixture empties the folder before and
// after each test, and writeFile then adds or replaces single files as a test goes along.
// Device::current() is shared by the tests, so what is switched on there has to be switched off
// again.
void writeFile(const QString &path, const QByteArray &content)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(content);
}

// Clears PowerSupplyFiles::root() with everything in it, so that path must be a scratch folder
// whenever these tests run.
class Battery : public ::testing::Test {
protected:
    void SetUp() override
    {
        root = PowerSupplyFiles::root();
        QDir(root).removeRecursively();
        QDir().mkpath(root);
    }
    void TearDown() override
    {
        QDir(root).removeRecursively();
        QDir().mkpath(root);
    }
    QString root;
};

} // namespace

TEST(BatteryText, TruncatesTheLevelTimesHundred)
{
    // The product has to be a float: 0.57f times 100 is 56.9999993 in double and would be cut to
    // 56, but rounds to 57 in float. A negative level means unknown and gives no text.
    const struct {
        float level;
        const char *text;
    } cases[] = {{1.0f, "100%"}, {0.05f, "5%"}, {0.57f, "57%"}, {-1.0f, ""}, {0.0f, "0%"}, {0.999f, "99%"}};
    for (const auto &c : cases)
        EXPECT_EQ(batteryText(c.level), QString::fromLatin1(c.text)) << c.level;
}

TEST_F(Battery, ReadsTheBatteriesOfThePowerSupplyFolder)
{
    EXPECT_EQ(Device::current().batteryLevel(), -1.0f) << "no battery: the level cannot be told";

    writeFile(root + QStringLiteral("/AC/type"), "Mains\n");
    writeFile(root + QStringLiteral("/AC/online"), "1\n");
    EXPECT_EQ(Device::current().batteryLevel(), -1.0f) << "a charger is no battery";

    writeFile(root + QStringLiteral("/BAT0/type"), "Battery\n");
    writeFile(root + QStringLiteral("/BAT0/capacity"), "42\n");
    EXPECT_FLOAT_EQ(Device::current().batteryLevel(), 0.42f);

    // Energy counters win over the rounded capacity, summed over batteries.
    writeFile(root + QStringLiteral("/BAT0/energy_now"), "30000000\n");
    writeFile(root + QStringLiteral("/BAT0/energy_full"), "40000000\n");
    writeFile(root + QStringLiteral("/BAT1/type"), "Battery\n");
    writeFile(root + QStringLiteral("/BAT1/energy_now"), "10000000\n");
    writeFile(root + QStringLiteral("/BAT1/energy_full"), "60000000\n");
    // (30 + 10) / (40 + 60) is 0.4; BAT0 alone would give 0.75.
    EXPECT_FLOAT_EQ(Device::current().batteryLevel(), 0.4f);

    writeFile(root + QStringLiteral("/BAT1/present"), "0\n");
    EXPECT_FLOAT_EQ(Device::current().batteryLevel(), 0.75f) << "an absent battery does not count";

    // With energy_now unreadable the level comes from capacity again, and 250 is held to 100%.
    writeFile(root + QStringLiteral("/BAT0/energy_now"), "garbage");
    writeFile(root + QStringLiteral("/BAT0/capacity"), "250");
    EXPECT_FLOAT_EQ(Device::current().batteryLevel(), 1.0f) << "out-of-range values are clamped";
}

TEST_F(Battery, PostsTheLevelChangeOnlyWhileMonitoring)
{
    writeFile(root + QStringLiteral("/BAT0/type"), "Battery\n");
    writeFile(root + QStringLiteral("/BAT0/capacity"), "50\n");
    QObject observer;
    int posts = 0;
    NotificationCenter::defaultCenter().addObserver(&observer, Notifications::batteryLevelDidChange,
                                                    [&](const Notification &) { ++posts; });
    Device &device = Device::current();
    device.setBatteryMonitoringEnabled(false);
    writeFile(root + QStringLiteral("/BAT0/capacity"), "51\n");
    device.refresh();
    EXPECT_EQ(posts, 0);

    // Switching on has to take in the 51 written meanwhile without posting; otherwise the refresh
    // that follows would report it as a change.
    device.setBatteryMonitoringEnabled(true);
    device.refresh();
    EXPECT_EQ(posts, 0) << "unchanged level";
    writeFile(root + QStringLiteral("/BAT0/capacity"), "52\n");
    device.refresh();
    EXPECT_EQ(posts, 1);
    // Without an argument the text is that of the device's current level.
    EXPECT_EQ(batteryText(), QStringLiteral("52%"));
    // Leaves the shared device as later tests expect it.
    device.setBatteryMonitoringEnabled(false);
}
