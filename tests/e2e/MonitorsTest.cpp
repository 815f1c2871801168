// Two monitors side by side, in real processes on an X server with a window
// manager: the charging display takes the monitor the window is on (the
// primary one when a charge started the app), leaves the other alone, and
// moves when its monitor is unplugged.
#include "AppProcess.h"
#include "VirtualDisplay.h"

#include "config/Constants.h"

#include <QRect>

#include <gtest/gtest.h>

using TestHelpers::waitUntil;

namespace {

const QRect kLeft(0, 0, 1920, 1080);   // primary
const QRect kRight(1920, 0, 1280, 1024);

class Monitors : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!TestHelpers::VirtualDisplay::canShowMonitors())
            GTEST_SKIP() << "needs Xorg with the dummy driver and xrandr";
        ASSERT_TRUE(display.startWithMonitors({{QStringLiteral("left"), kLeft}, {QStringLiteral("right"), kRight}}))
            << "Xorg with two monitors did not start";
        ASSERT_TRUE(display.startWindowManager()) << "openbox did not start\n" << qPrintable(display.windowManagerLog());
        app.env().insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        app.env().insert(QStringLiteral("DISPLAY"), display.name());
        app.setBool(Constants::UD::onboarding, true);
        ASSERT_TRUE(app.writeFile(QStringLiteral("data/ampora/push.ini"), "[General]\npermission=true\n"));
    }
    void TearDown() override { app.stop(); }

    void startApp()
    {
        app.start();
        ASSERT_TRUE(app.waitUntilServing()) << qPrintable(app.output());
        window = display.waitForWindow(QStringLiteral("^Ampora$"));
        ASSERT_FALSE(window.isEmpty());
        ASSERT_TRUE(waitUntil([&] { return display.windowFrame(window).isValid(); }));
    }
    // Moves the window onto a monitor and waits until the app knows it is
    // there (a charge finding it on the old one would take that one).
    void moveTo(const char *monitor, QPoint where)
    {
        const QByteArray there = QByteArray("window-screen:") + monitor;
        const int before = app.traced(there.constData());
        display.xdotool({QStringLiteral("windowmove"), QStringLiteral("--sync"), window, QString::number(where.x()),
                         QString::number(where.y())});
        ASSERT_TRUE(waitUntil([&] { return app.traced(there.constData()) > before; })) << qPrintable(app.output());
    }
    void charge()
    {
        const int before = app.traced("charging-visible");
        ASSERT_EQ(app.run({QStringLiteral("charge")}), 0);
        ASSERT_TRUE(waitUntil([&] { return app.traced("charging-visible") > before; }, 15000))
            << qPrintable(app.output());
    }
    // Keys reach the app in the order sent.
    void key(const QString &keys)
    {
        display.xdotool({QStringLiteral("windowactivate"), QStringLiteral("--sync"), window});
        display.xdotool({QStringLiteral("key"), QStringLiteral("--clearmodifiers"), keys});
    }
    bool frameBecomes(const QRect &want) const
    {
        return waitUntil([&] { return display.windowFrame(window) == want; }, 10000);
    }
    int visibleWindows() const
    {
        return display.xdotool({QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--name"),
                                QStringLiteral("^Ampora$")})
            .split(QLatin1Char('\n'), Qt::SkipEmptyParts)
            .size();
    }

    TestHelpers::VirtualDisplay display;
    AppProcess app;
    QString window;
};

} // namespace

TEST_F(Monitors, TheDisplayTakesTheWindowsMonitorAndMovesWhenItIsUnplugged)
{
    startApp();
    moveTo("right", kRight.topLeft() + QPoint(200, 60));
    ASSERT_TRUE(kRight.contains(display.windowFrame(window).center())) << "the window manager kept it off the monitor";

    charge();
    EXPECT_TRUE(frameBecomes(kRight)) << "frame " << qPrintable(QStringLiteral("%1,%2 %3x%4")
                                                                     .arg(display.windowFrame(window).x())
                                                                     .arg(display.windowFrame(window).y())
                                                                     .arg(display.windowFrame(window).width())
                                                                     .arg(display.windowFrame(window).height()));
    // One window: nothing is put on the other monitor.
    EXPECT_EQ(visibleWindows(), 1);

    ASSERT_TRUE(display.removeMonitor(QStringLiteral("right")));
    EXPECT_TRUE(frameBecomes(kLeft)) << qPrintable(app.output());
    EXPECT_EQ(app.traced("charging-visible"), 1) << "the display started again instead of moving";

    // Leaving it, the window comes back as a window on the monitor left.
    key(QStringLiteral("Escape"));
    key(QStringLiteral("Escape"));
    ASSERT_TRUE(waitUntil([&] {
        const QRect frame = display.windowFrame(window);
        return frame.isValid() && frame.width() < kLeft.width() && kLeft.contains(frame.center());
    }));
}

TEST_F(Monitors, AStartByAChargeTakesThePrimaryMonitorAndTheWindowGoesBackAfter)
{
    // The user left the window on the right monitor last time.
    startApp();
    moveTo("right", kRight.topLeft() + QPoint(300, 80));
    const QRect left = display.windowFrame(window);
    ASSERT_TRUE(kRight.contains(left.center()));
    key(QStringLiteral("ctrl+q"));
    ASSERT_TRUE(waitUntil([&] { return app.exited(); }));

    // The charge starts it: no window of the user's to follow.
    ASSERT_EQ(app.run({QStringLiteral("charge")}), 0);
    window = display.waitForWindow(QStringLiteral("^Ampora$"));
    ASSERT_FALSE(window.isEmpty());
    EXPECT_TRUE(frameBecomes(kLeft));

    key(QStringLiteral("Escape"));
    key(QStringLiteral("Escape"));
    EXPECT_TRUE(waitUntil([&] {
        const QRect frame = display.windowFrame(window);
        return frame.size() == left.size() && kRight.contains(frame.center());
    }));
}
