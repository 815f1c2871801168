// The app as a desktop user meets it, in real processes on an X server with
// a window manager: no screen without a way out, the keyboard, the window's
// size kept. Screens report their appearances to the trace file
// ("visible:<screen>", "hidden:<screen>"), which is what the tests follow.
#include "AppProcess.h"
#include "CatalogServerProcess.h"
#include "VirtualDisplay.h"

#include "config/Constants.h"

#include <QFile>
#include <QJsonObject>
#include <QRect>
#include <QRegularExpression>
#include <QSize>

#include <gtest/gtest.h>

using TestHelpers::waitUntil;

namespace {

class DesktopJourney : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(display.start()) << "Xvfb did not start";
        ASSERT_TRUE(display.startWindowManager()) << "openbox did not start\n" << qPrintable(display.windowManagerLog());
        app.env().insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        app.env().insert(QStringLiteral("DISPLAY"), display.name());
        app.setBool(Constants::UD::onboarding, true);
        // The notification question was answered on an earlier run.
        ASSERT_TRUE(app.writeFile(QStringLiteral("data/ampora/push.ini"), "[General]\npermission=true\n"));
    }
    void TearDown() override
    {
        app.stop();
        server.stop();
    }

    void startWithCatalog()
    {
        ASSERT_TRUE(server.start()) << server.output().constData();
        app.useCatalog(server.base());
        startApp();
    }
    void startApp()
    {
        app.start();
        ASSERT_TRUE(app.waitUntilServing()) << qPrintable(app.output());
        window = display.waitForWindow(QStringLiteral("^Ampora$"));
        ASSERT_FALSE(window.isEmpty());
        // Home holds what the catalog's first answer (or its failure) gave.
        ASSERT_TRUE(waitUntil([&] { return app.traced("catalog-loaded") + app.traced("catalog-failed") > 0; }))
            << qPrintable(trace().join(QLatin1Char(' ')));
        ASSERT_TRUE(waitUntil([&] { return frame().isValid(); }));
        windowed = frame().size();
    }

    QRect frame() const { return display.windowFrame(window); }
    // The window manager has made the window full screen, or given it its
    // size as a window back.
    bool waitFullScreen() const
    {
        return waitUntil([&] { return frame().size() == kScreen; });
    }
    bool waitWindowed() const
    {
        return waitUntil([&] { return frame().size() == windowed; });
    }
    int seen(const char *screen) const { return app.traced(QByteArray("visible:").append(screen).constData()); }
    // Waits until the screen has appeared `times` times in all.
    bool waitSeen(const char *screen, int times) const
    {
        return waitUntil([&] { return seen(screen) >= times; }, 15000);
    }
    void click(int x, int y)
    {
        display.xdotool({QStringLiteral("mousemove"), QStringLiteral("--window"), window, QString::number(x),
                         QString::number(y), QStringLiteral("click"), QStringLiteral("1")});
    }
    // Keys reach the app in the order sent; each step waits for what it
    // needs before the next key.
    void key(const QString &keys)
    {
        // The window the app has now: full screen may have re-mapped it.
        display.xdotool({QStringLiteral("windowactivate"), QStringLiteral("--sync"), window});
        display.xdotool({QStringLiteral("key"), QStringLiteral("--clearmodifiers"), keys});
    }
    // Milestones in the order they happened.
    QStringList trace() const
    {
        QFile f(app.path(QStringLiteral("trace.txt")));
        if (!f.open(QIODevice::ReadOnly))
            return {};
        QStringList out;
        for (const QByteArray &line : f.readAll().split('\n')) {
            if (!line.isEmpty())
                out << QString::fromUtf8(line.left(line.lastIndexOf(' ')));
        }
        return out;
    }
    // A charge, answered by the display full screen.
    void charge()
    {
        const int before = app.traced("charging-visible");
        ASSERT_EQ(app.run({QStringLiteral("charge")}), 0);
        ASSERT_TRUE(waitUntil([&] { return app.traced("charging-visible") > before; }, 15000))
            << qPrintable(app.output());
        ASSERT_TRUE(waitFullScreen()) << frame().width() << "x" << frame().height();
    }
    // The bar of home works: the guide opens from "?" and Esc closes it,
    // settings open from the gear and Esc goes back.
    void expectHomeBarWorks()
    {
        const int guide = seen("HowtoViewController");
        const int settings = seen("SettingsViewController");
        const int home = seen("HomeViewController");
        click(28, 26);
        ASSERT_TRUE(waitSeen("HowtoViewController", guide + 1)) << qPrintable(trace().join(QLatin1Char(' ')));
        key(QStringLiteral("Escape"));
        ASSERT_TRUE(waitSeen("HomeViewController", home + 1)) << qPrintable(trace().join(QLatin1Char(' ')));
        click(386, 26);
        ASSERT_TRUE(waitSeen("SettingsViewController", settings + 1)) << qPrintable(trace().join(QLatin1Char(' ')));
        key(QStringLiteral("Escape"));
        ASSERT_TRUE(waitSeen("HomeViewController", home + 2)) << qPrintable(trace().join(QLatin1Char(' ')));
    }

    static constexpr QSize kScreen{1280, 1024};
    TestHelpers::VirtualDisplay display;
    TestHelpers::CatalogServerProcess server;
    AppProcess app;
    QString window;
    QSize windowed;
};

} // namespace

// Whatever is presented when the charge comes (the guide, a web page, the
// share sheet) is closed first: the display is on top, and leaving it gives
// a home whose controls work.
TEST_F(DesktopJourney, AChargeClosesWhatIsPresentedAndTheWayBackWorks)
{
    startWithCatalog();
    struct Case {
        const char *screen;
        // Settings rows are 65 px from y = 60: row 4 shares, row 5 is terms.
        int settingsRowY;
    };
    const Case cases[] = {{"HowtoViewController", 0}, {"WebPageViewController", 60 + 4 * 65 + 32},
                          {"ActivityViewController", 60 + 3 * 65 + 32}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.screen);
        const int shown = seen(c.screen);
        if (c.settingsRowY == 0) {
            click(28, 26);
        } else {
            const int settings = seen("SettingsViewController");
            click(386, 26);
            ASSERT_TRUE(waitSeen("SettingsViewController", settings + 1));
            click(200, c.settingsRowY);
        }
        ASSERT_TRUE(waitSeen(c.screen, shown + 1)) << qPrintable(trace().join(QLatin1Char(' ')));

        charge();
        // Closed before the display showed.
        const QStringList order = trace();
        const qsizetype closed = order.lastIndexOf(QLatin1String("hidden:") + QLatin1String(c.screen));
        const qsizetype display = order.lastIndexOf(QStringLiteral("charging-visible"));
        ASSERT_GE(closed, 0) << qPrintable(order.join(QLatin1Char(' ')));
        EXPECT_LT(closed, display) << qPrintable(order.join(QLatin1Char(' ')));

        // First Esc: out of full screen; second: a new home.
        const int home = seen("HomeViewController");
        key(QStringLiteral("Escape"));
        ASSERT_TRUE(waitWindowed()) << frame().width() << "x" << frame().height();
        EXPECT_EQ(seen("HomeViewController"), home);
        key(QStringLiteral("Escape"));
        ASSERT_TRUE(waitSeen("HomeViewController", home + 1)) << qPrintable(trace().join(QLatin1Char(' ')));
        expectHomeBarWorks();
        // The request was cleared on the way.
        EXPECT_FALSE(app.boolValue(Constants::UD::charge));
    }
}

// Backspace and the close control leave the display too; a charge that
// finds it left windowed by Esc makes it full screen again.
TEST_F(DesktopJourney, BackspaceAndTheCloseControlLeaveTheDisplay)
{
    startWithCatalog();
    charge();
    key(QStringLiteral("Escape"));
    ASSERT_TRUE(waitWindowed()) << frame().width() << "x" << frame().height();
    ASSERT_EQ(app.run({QStringLiteral("charge")}), 0);
    ASSERT_TRUE(waitFullScreen()) << frame().width() << "x" << frame().height();
    EXPECT_EQ(app.traced("charging-visible"), 1) << "the same display";

    int home = seen("HomeViewController");
    key(QStringLiteral("BackSpace"));
    ASSERT_TRUE(waitSeen("HomeViewController", home + 1)) << qPrintable(trace().join(QLatin1Char(' ')));

    charge();
    home = seen("HomeViewController");
    // The control shows with the pointer, at the top right of the screen
    // (1280 wide).
    const auto controlShows = [&] {
        const QStringList marks = trace().filter(QRegularExpression(QStringLiteral("^close-control-")));
        return !marks.isEmpty() && marks.last() == QLatin1String("close-control-shown");
    };
    display.xdotool({QStringLiteral("mousemove"), QStringLiteral("600"), QStringLiteral("400")});
    ASSERT_TRUE(waitUntil(controlShows)) << qPrintable(trace().join(QLatin1Char(' ')));
    display.xdotool({QStringLiteral("mousemove"), QStringLiteral("1236"), QStringLiteral("44"), QStringLiteral("click"),
                     QStringLiteral("1")});
    ASSERT_TRUE(waitSeen("HomeViewController", home + 1)) << qPrintable(trace().join(QLatin1Char(' ')));
    EXPECT_FALSE(app.exited());
}

// The window comes back at the size the user left it, after a restart and
// after the charging display's full screen.
TEST_F(DesktopJourney, TheWindowKeepsItsSize)
{
    startWithCatalog();
    const auto geometry = [&] { return display.windowFrame(window).size(); };
    display.xdotool({QStringLiteral("windowsize"), QStringLiteral("--sync"), window, QStringLiteral("900"),
                     QStringLiteral("700")});
    ASSERT_TRUE(waitUntil([&] { return geometry() == QSize(900, 700); })) << geometry().width() << "x"
                                                                           << geometry().height();

    charge();
    key(QStringLiteral("Escape"));
    EXPECT_TRUE(waitUntil([&] { return geometry() == QSize(900, 700); })) << geometry().width() << "x"
                                                                           << geometry().height();
    key(QStringLiteral("ctrl+q"));
    ASSERT_TRUE(waitUntil([&] { return app.exited(); })) << qPrintable(app.output());
    EXPECT_TRUE(QFile::exists(app.path(QStringLiteral("state/ampora/window.ini"))));

    startApp();
    EXPECT_EQ(geometry(), QSize(900, 700));
}

// The first start's notification question sits on the app's window, not at
// the screen's edge where the window was before the window manager placed it.
TEST_F(DesktopJourney, TheNotificationQuestionIsCentredOnTheWindow)
{
    QFile::remove(app.path(QStringLiteral("data/ampora/push.ini")));
    startWithCatalog();
    const QString prompt = display.waitForWindow(QStringLiteral("^Notifications"));
    ASSERT_FALSE(prompt.isEmpty());
    QRect main, question;
    // Placed by the window manager first, then by the app.
    EXPECT_TRUE(waitUntil([&] {
        main = display.windowFrame(window);
        question = display.windowFrame(prompt);
        return main.isValid() && question.isValid() && (main.center() - question.center()).manhattanLength() <= 40;
    })) << main.x() << "," << main.y() << " " << question.x() << "," << question.y();
}

// The keyboard alone: from the bar into the first strip, open its first
// design, go back, then leave a charging display.
TEST_F(DesktopJourney, TheKeyboardAloneOpensADesignGoesBackAndLeavesTheDisplay)
{
    startWithCatalog();
    // The strips' cells are there: they asked for their covers.
    ASSERT_TRUE(waitUntil([&] { return server.output().contains("GET /charge/designs/plasma.jpg"); }));
    // Focus starts on the bar's first button; three Tabs and Right reach
    // the first cover of the first strip.
    for (const char *k : {"Tab", "Tab", "Tab", "Right"})
        key(QString::fromLatin1(k));
    key(QStringLiteral("Return"));
    ASSERT_TRUE(waitSeen("PreviewViewController", 1)) << qPrintable(trace().join(QLatin1Char(' ')));
    EXPECT_TRUE(app.eventNames().contains(QStringLiteral("Design-Click")));
    EXPECT_EQ(seen("AllViewController"), 0);

    key(QStringLiteral("Escape"));
    ASSERT_TRUE(waitSeen("HomeViewController", 2)) << qPrintable(trace().join(QLatin1Char(' ')));

    charge();
    key(QStringLiteral("Escape"));
    key(QStringLiteral("Escape"));
    ASSERT_TRUE(waitSeen("HomeViewController", 3)) << qPrintable(trace().join(QLatin1Char(' ')));
}

// A fresh profile with no catalog server: home shows the designs that ship
// with the app, and the first charge plays video.
TEST_F(DesktopJourney, WithNoServerTheBundledDesignsShowAndTheFirstChargePlays)
{
    // A port nothing listens on.
    app.useCatalog(QStringLiteral("http://127.0.0.1:9/charge/"));
    startApp();
    EXPECT_EQ(app.traced("catalog-bundled"), 1) << qPrintable(trace().join(QLatin1Char(' ')));
    charge();
    EXPECT_TRUE(waitUntil([&] { return app.traced("first-video-frame") > 0; }, 15000)) << qPrintable(app.output());
    // The default that ships with the app, played where it lies.
    const QList<QJsonObject> events = app.events();
    ASSERT_FALSE(events.isEmpty());
    EXPECT_EQ(events.last().value(QStringLiteral("event")).toString(), QStringLiteral("Charge-View"));
    EXPECT_EQ(events.last().value(QStringLiteral("properties")).toObject().value(QStringLiteral("Video")).toString(),
              QStringLiteral("default.mp4"));
    EXPECT_FALSE(QFile::exists(app.path(QStringLiteral("cache/ampora/default.mp4"))));
}
