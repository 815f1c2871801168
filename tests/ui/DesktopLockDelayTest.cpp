// The lock delay a GNOME desktop sets, read through the desktop portal's
// Settings on the session bus: its idle delay plus its lock delay when it
// locks at all. A stand-in portal on a private bus answers.
#include "FakePortalService.h"
#include "PrivateBus.h"
#include "Wait.h"

#include "desktop/SessionLock.h"

#include <QDBusVariant>

#include <gtest/gtest.h>

using TestHelpers::waitUntil;

namespace {

const QString kSession = QStringLiteral("org.gnome.desktop.session");
const QString kScreenSaver = QStringLiteral("org.gnome.desktop.screensaver");

class DesktopLockDelay : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(system.address().isEmpty()) << "dbus-daemon did not start";
        ASSERT_FALSE(session.address().isEmpty()) << "dbus-daemon did not start";
        // A failed assertion in SetUp keeps the test body from running, so no test judges a delay
        // that came from somewhere other than its portal.
        ASSERT_FALSE(SessionLock::desktopDelaySecs()) << "KDE's file would be read instead";
    }

    // The delay once the portal has answered, starting from the default.
    void expectDelay(int secs)
    {
        ASSERT_TRUE(portal.start());
        SessionLock lock(system.connection(), session.connection());
        // A value set by hand first, so that the default seen below has to come from
        // useDesktopDelay.
        lock.setDelaySecs(1);
        lock.useDesktopDelay();
        // Read before waitUntil gives the reply time to arrive.
        EXPECT_EQ(lock.delaySecs(), SessionLock::kDefaultDelaySecs) << "the default until the portal answers";
        EXPECT_TRUE(waitUntil([&] { return lock.delaySecs() == secs; })) << lock.delaySecs();
    }

    TestHelpers::PrivateBus system;
    TestHelpers::PrivateBus session;
    // Declared after session because it is built on that bus's connection; it is also destroyed
    // before it.
    TestHelpers::FakePortalService portal{session.connection()};
};

} // namespace

TEST_F(DesktopLockDelay, IsTheIdleDelayPlusTheLockDelay)
{
    portal.setSetting(kSession, QStringLiteral("idle-delay"), 300u);
    portal.setSetting(kScreenSaver, QStringLiteral("lock-enabled"), true);
    portal.setSetting(kScreenSaver, QStringLiteral("lock-delay"), 30u);
    expectDelay(330);
}

TEST_F(DesktopLockDelay, ReadsValuesAnOlderPortalWrapsTwice)
{
    // A variant inside a variant, for all three values; unwrapped they give 240 + 60 = 300.
    portal.setSetting(kSession, QStringLiteral("idle-delay"), QVariant::fromValue(QDBusVariant(240u)));
    portal.setSetting(kScreenSaver, QStringLiteral("lock-enabled"), QVariant::fromValue(QDBusVariant(true)));
    portal.setSetting(kScreenSaver, QStringLiteral("lock-delay"), QVariant::fromValue(QDBusVariant(60u)));
    expectDelay(300);
}

TEST_F(DesktopLockDelay, IsTheIdleDelayAloneWithoutALockDelay)
{
    portal.setSetting(kSession, QStringLiteral("idle-delay"), 420u);
    portal.setSetting(kScreenSaver, QStringLiteral("lock-enabled"), true);
    expectDelay(420);
}

TEST_F(DesktopLockDelay, IsNeverWhenTheDesktopDoesNotLock)
{
    // The delays alone would add up to 330, so the zero comes from lock-enabled.
    portal.setSetting(kSession, QStringLiteral("idle-delay"), 300u);
    portal.setSetting(kScreenSaver, QStringLiteral("lock-enabled"), false);
    portal.setSetting(kScreenSaver, QStringLiteral("lock-delay"), 30u);
    expectDelay(0);
}

TEST_F(DesktopLockDelay, IsNeverWhenTheScreenNeverBlanks)
{
    // Zero idle delay is not a term of the sum here: 0 + 30 would give 30.
    portal.setSetting(kSession, QStringLiteral("idle-delay"), 0u);
    portal.setSetting(kScreenSaver, QStringLiteral("lock-enabled"), true);
    portal.setSetting(kScreenSaver, QStringLiteral("lock-delay"), 30u);
    expectDelay(0);
}
