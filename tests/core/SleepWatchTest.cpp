// The system's sleep as logind says it (PrepareForSleep on the system bus),
// from a stand-in logind on a private bus.
#include "FakeLoginService.h"
#include "PrivateBus.h"
#include "Wait.h"

#include "core/SleepWatch.h"

#include <QDBusConnection>

#include <gtest/gtest.h>

using TestHelpers::waitUntil;

TEST(SleepWatch, SaysEachChangeOnceAsLogindSaysIt)
{
    TestHelpers::PrivateBus bus;
    ASSERT_FALSE(bus.address().isEmpty()) << "dbus-daemon did not start";
    TestHelpers::FakeLoginService login(bus.connection());
    ASSERT_TRUE(login.start());
    // A connection of its own, as the app's system bus is.
    const QString name = QStringLiteral("sleep-watch-test");
    {
        const QDBusConnection system = QDBusConnection::connectToBus(bus.address(), name);
        ASSERT_TRUE(system.isConnected());
        SleepWatch watch(system);
        int slept = 0;
        int woke = 0;
        QObject::connect(&watch, &SleepWatch::aboutToSleep, [&] { ++slept; });
        QObject::connect(&watch, &SleepWatch::wokeUp, [&] { ++woke; });
        EXPECT_FALSE(watch.isAsleep());

        login.prepareForSleep(true);
        ASSERT_TRUE(waitUntil([&] { return slept == 1; }));
        EXPECT_TRUE(watch.isAsleep());
        EXPECT_EQ(woke, 0);

        // Said twice, then waking: the bus keeps their order.
        login.prepareForSleep(true);
        login.prepareForSleep(false);
        ASSERT_TRUE(waitUntil([&] { return woke == 1; }));
        EXPECT_EQ(slept, 1) << "asleep already";
        EXPECT_FALSE(watch.isAsleep());
    }
    QDBusConnection::disconnectFromBus(name);
}
