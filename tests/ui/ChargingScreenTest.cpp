// The charging display in both modes, its style editor, playback and
// teardown, against a loopback catalog server with real videos.
#include "LoopbackCatalog.h"
#include "MockClock.h"
#include "ScreenTestSupport.h"
#include "TestClip.h"
#include "Wait.h"

#include "analytics/AnalyticsClient.h"
#include "app/MainStoryboard.h"
#include "catalog/AssetURL.h"
#include "catalog/CacheManager.h"
#include "catalog/Favorites.h"
#include "style/ColorFromHex.h"
#include "charging/PreviewViewController.h"
#include "media/Player.h"
#include "video/PlayerLayer.h"
#include "core/DateTimeText.h"
#include "core/Device.h"
#include "core/NotificationCenter.h"
#include "core/UserDefaults.h"
#include "media/Player.h"
#include "ui/Application.h"
#include "ui/Fonts.h"
#include "ui/ImageView.h"
#include "ui/NavigationController.h"
#include "ui/NavigationItem.h"
#include "ui/Switch.h"
#include "ui/Window.h"
#include "config/Constants.h"

#include <QApplication>
#include <QDir>
#include <QFontDatabase>
#include <QFontInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QSet>
#include <QTemporaryDir>
#include <QTimeZone>
#include <QWindow>

#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <functional>

using TestHelpers::waitUntil;

namespace {

using ScreenTestSupport::events;

// The file name sits one level down, under "properties". An event without it gives an empty
// string, not an error.
QString videoProperty(const QJsonObject &event)
{
    return event.value(QStringLiteral("properties")).toObject().value(QStringLiteral("Video")).toString();
}

// Both file names come from the one name: design(1101, "plasma") has plasma.jpg and plasma.mp4.
DesignModel design(qint64 id, const QString &name)
{
    return DesignModel{id, name + QStringLiteral(".jpg"), name + QStringLiteral(".mp4")};
}

// Shows one charging screen at a time in a real window, with the loopback catalog answering its
// downloads. Each test starts with fresh defaults and an empty media cache, so it can count
// requests and look for cached files without traces of another test.
class ChargingScreen : public ::testing::Test {
protected:
    void SetUp() override
    {
        ScreenTestSupport::freshApp(true);
        ScreenTestSupport::emptyMediaCache();
    }

    void TearDown() override
    {
        // The screen goes while the catalog is still up, since the fixture's members outlive
        // TearDown().
        window.reset();
        TestHelpers::waitUntil([] { return true; });
    }

    // No design means charging mode, a design means preview mode. Defaults that the screen reads
    // while loading must be stored before this call. The pointer returned is good until the window
    // is reset or show() is called again.
    PreviewViewController *show(const std::optional<DesignModel> &d)
    {
        window = std::make_unique<Window>();
        auto *vc = PreviewViewController::instantiate(d);
        nav = new NavigationController(vc);
        window->setRootViewController(nav);
        window->show();
        // EXPECT and not ASSERT: a fatal GoogleTest assertion returns without a value, which a
        // function that returns a pointer cannot do.
        EXPECT_TRUE(waitUntil([&] { return vc->isAppeared(); }));
        return vc;
    }

    // Declared before the window, so it is destroyed after it.
    LoopbackCatalog catalog;
    std::unique_ptr<Window> window;
    NavigationController *nav = nullptr;
};

// The image of the favourite button in the screen's navigation bar.
QString favoriteImage(PreviewViewController *vc)
{
    // A screen without the button gives an empty string, which matches neither of the two image
    // names and so fails the comparison.
    const BarButtonItem *item = vc->navigationItem()->rightBarButtonItem();
    return item ? item->imageName() : QString();
}

} // namespace

TEST_F(ChargingScreen, ChargingModePlaysTheDefaultVideoFullScreenAndConsumesTheRequest)
{
    // Set before the screen is built, so that the check after show() proves the screen cleared it.
    UserDefaults::standard().setBool(true, Constants::UD::charge);
    PreviewViewController *vc = show(std::nullopt);

    EXPECT_FALSE(UserDefaults::standard().boolForKey(Constants::UD::charge));
    EXPECT_TRUE(Application::shared().isIdleTimerDisabled());
    EXPECT_TRUE(nav->isNavigationBarHidden());
    EXPECT_FALSE(vc->viewTools->isVisible());
    EXPECT_FALSE(vc->viewConfig->isVisible());
    EXPECT_TRUE(window->isFullScreen());
    EXPECT_EQ(vc->url, defaultVideoURL());
    // Exactly one event is expected: showing the screen must not report the view twice.
    const QList<QJsonObject> reported = events();
    ASSERT_EQ(reported.size(), 1);
    EXPECT_EQ(reported[0].value(QStringLiteral("event")).toString(), QStringLiteral("Charge-View"));
    EXPECT_EQ(videoProperty(reported[0]), QStringLiteral("default.mp4"));

    // Clock, date and battery show at once, in the locale's styles.
    const QDateTime now = QDateTime::currentDateTime();
    // The label was filled a little before now was read. If it was set at 21:41:59 and now is
    // 21:42:00, it still reads 21:41, which the second comparison accepts.
    EXPECT_TRUE(vc->lbTime->text() == DateTimeText::shortTime(now)
                || vc->lbTime->text() == DateTimeText::shortTime(now.addSecs(-60)));
    EXPECT_EQ(vc->lbDate->text(), DateTimeText::mediumDate(now));
    EXPECT_EQ(vc->lbTime->font().pixelSize(), 110);
    EXPECT_EQ(vc->lbBattery->text(), batteryText());
    // Visibility flags never stored: label and icon hidden.
    EXPECT_FALSE(vc->lbBattery->isVisible());
    EXPECT_FALSE(vc->ivIcon->isVisible());

    // With an empty cache the video has to be fetched first, so there is no layer at the start. A
    // frame that is not null shows that decoding works, not just that a player exists.
    ASSERT_TRUE(waitUntil([&] { return vc->playerLayer() && !vc->playerLayer()->lastFrameImage().isNull(); }));
    EXPECT_TRUE(vc->player()->isMuted());
    // Being muted is not enough: the player must not hold an audio output at all.
    EXPECT_FALSE(vc->player()->hasAudioOutput());
    // The single download also leaves the copy in the cache that the next line looks for.
    EXPECT_EQ(catalog.mediaRequests.load(), 1);
    EXPECT_TRUE(QFile::exists(CacheManager::shared().mainDirectoryUrl() + QStringLiteral("/default.mp4")));
}

TEST_F(ChargingScreen, CachedSelectionPlaysFromTheCacheInsideTheLoad)
{
    const DesignModel aurora = design(1102, QStringLiteral("aurora"));
    // Selected by its full address, the same form that the Select button stores.
    UserDefaults::standard().setUrl(*assetURL(aurora.video), Constants::UD::selectedVideo);
    UserDefaults::standard().setBool(true, Constants::UD::visibilityPercentage);
    UserDefaults::standard().setBool(true, Constants::UD::visibilityIcon);
    UserDefaults::standard().setObject(QStringLiteral("#ee28a0"), Constants::UD::colorPercentage);
    UserDefaults::standard().setObject(QStringLiteral("ic_charge3"), Constants::UD::imageIcon);
    UserDefaults::standard().setObject(QStringLiteral("#40e0d0"), Constants::UD::colorIcon);
    {
        // This first screen is there to fill the cache. Its player appears once the download is
        // done, so the wait also makes sure the copy is in place.
        PreviewViewController *first = show(std::nullopt);
        ASSERT_TRUE(waitUntil([&] { return first->player() != nullptr; }));
    }
    // The first screen is gone before the count is taken, so a request of its own cannot be
    // mistaken for one made by the second screen.
    window.reset();
    const int requests = catalog.mediaRequests;

    // Loaded without a window, so the test owns it. The event loop does not run between the load
    // and the check of player(), so a player found there can only have been made during the load
    // itself.
    auto *vc = PreviewViewController::instantiate(std::nullopt);
    std::unique_ptr<PreviewViewController> owner(vc);
    vc->loadViewIfNeeded();
    EXPECT_NE(vc->player(), nullptr) << "a cached copy starts playing inside the load";
    EXPECT_EQ(catalog.mediaRequests.load(), requests);
    EXPECT_EQ(videoProperty(events().last()), QStringLiteral("aurora.mp4"));
    // isHidden() and not !isVisible(): in a screen that has not been shown a child is not visible
    // whatever its own setting, while isHidden() tells that setting.
    EXPECT_FALSE(vc->lbBattery->isHidden());
    EXPECT_FALSE(vc->ivIcon->isHidden());
    EXPECT_EQ(vc->lbBattery->palette().color(QPalette::WindowText), colorFromHex(QStringLiteral("#ee28a0")));
    EXPECT_EQ(vc->ivIcon->tintColor(), colorFromHex(QStringLiteral("#40e0d0")));
    EXPECT_FALSE(vc->ivIcon->image().isNull());
}

TEST_F(ChargingScreen, PreviewModeShowsTheToolsAndTheSelectionState)
{
    // A design turns on preview mode, in which the bars and tools stay and the window is not full
    // screen, the reverse of the checks for charging mode.
    const DesignModel plasma = design(1101, QStringLiteral("plasma"));
    UserDefaults::standard().setBool(true, Constants::UD::charge);
    PreviewViewController *vc = show(plasma);
    EXPECT_FALSE(UserDefaults::standard().boolForKey(Constants::UD::charge)) << "a preview consumes the request too";
    EXPECT_FALSE(nav->isNavigationBarHidden());
    EXPECT_TRUE(vc->viewTools->isVisible());
    EXPECT_FALSE(vc->viewConfig->isVisible());
    EXPECT_FALSE(window->isFullScreen());
    EXPECT_EQ(vc->btnSelect->text(), QStringLiteral("Select"));
    // Nothing has been marked as a favourite since the fresh start, so the button has its "off"
    // image.
    EXPECT_EQ(favoriteImage(vc), QStringLiteral("ic_like_0"));
    EXPECT_EQ(vc->url, assetURL(plasma.video));
    EXPECT_EQ(events().last().value(QStringLiteral("event")).toString(), QStringLiteral("Preview-View"));
    EXPECT_EQ(videoProperty(events().last()), QStringLiteral("plasma.mp4"));

    // Select: event, review request, the address stored, the title.
    ASSERT_TRUE(ScreenTestSupport::readyForRatePrompt(window.get()));
    // The checks after the click do not wait, so the title, the stored address, the prompt and the
    // event must all be done when the click returns.
    vc->btnSelect->click();
    EXPECT_EQ(vc->btnSelect->text(), QStringLiteral("Selected"));
    EXPECT_EQ(UserDefaults::standard().urlForKey(Constants::UD::selectedVideo), assetURL(plasma.video));
    EXPECT_TRUE(ScreenTestSupport::ratePrompt()) << "selecting asks for a rating";
    EXPECT_EQ(events().last().value(QStringLiteral("event")).toString(), QStringLiteral("Preview-Click"));

    // Another preview of the same design reads "Selected"; another design "Select".
    window.reset();
    // This is a newly built screen, so it can know of the selection only from what the click
    // stored.
    EXPECT_EQ(show(plasma)->btnSelect->text(), QStringLiteral("Selected"));
    window.reset();
    EXPECT_EQ(show(design(1102, QStringLiteral("aurora")))->btnSelect->text(), QStringLiteral("Select"));
}

TEST_F(ChargingScreen, FavouriteButtonTogglesAndRemovesEveryEntryOfTheDesign)
{
    const DesignModel plasma = design(1101, QStringLiteral("plasma"));
    const DesignModel other = design(7, QStringLiteral("aurora"));
    // Another design is already in the list, to show that taking plasma out leaves the rest alone.
    addFavorite(other);
    PreviewViewController *vc = show(plasma);
    // Collects the image before the first tap, after it and after the second, to compare the three
    // in one go.
    QStringList images{favoriteImage(vc)};
    // Called directly instead of through the bar button; the image and the stored list have both
    // changed when it returns.
    vc->actionFavorite();
    images << favoriteImage(vc);
    EXPECT_EQ(loadFavorites(), (QList<DesignModel>{other, plasma}));
    vc->actionFavorite();
    images << favoriteImage(vc);
    EXPECT_EQ(images,
              (QStringList{QStringLiteral("ic_like_0"), QStringLiteral("ic_like_1"), QStringLiteral("ic_like_0")}));
    EXPECT_EQ(loadFavorites(), QList<DesignModel>{other});

    // These entries go in behind the screen's back, while its button still has the "off" image.
    // The tap removes them instead of adding a third, so the choice follows the stored list and
    // not the image. The list goes from aurora, plasma, plasma back to aurora.
    addFavorite(plasma);
    addFavorite(plasma);
    vc->actionFavorite();
    EXPECT_EQ(loadFavorites(), QList<DesignModel>{other}) << "one tap removes every entry with the id";
}

TEST_F(ChargingScreen, StyleEditorFollowsModeAndTab)
{
    UserDefaults &d = UserDefaults::standard();
    // Stored before the screen loads, so the label starts out visible and the switch comes up on.
    // The icon's flag is left unset, to give the opposite start further down.
    d.setBool(true, Constants::UD::visibilityPercentage);
    PreviewViewController *vc = show(design(1101, QStringLiteral("plasma")));
    QPushButton *percentage = vc->findChild<QPushButton *>(QStringLiteral("btnPercentage"));
    QPushButton *icon = vc->findChild<QPushButton *>(QStringLiteral("btnIcon"));
    QPushButton *styleTab = vc->configTab->at(0);
    QPushButton *colorTab = vc->configTab->at(1);
    // Lays the view out before counting, so the count belongs to the present mode and tab and not
    // to what was shown before the last change.
    auto items = [&] {
        vc->collectionView->layoutIfNeeded();
        return vc->collectionView->numberOfItems();
    };

    // Nothing to edit before a mode is chosen.
    EXPECT_EQ(vc->viewConfig->collectionViewNumberOfItemsInSection(vc->collectionView, 0), 0);
    // Without a mode the switch has no flag to write to, so the value stored at the top must still
    // be true.
    vc->actionConfigVisibility(vc->swVisibility);
    EXPECT_TRUE(d.boolForKey(Constants::UD::visibilityPercentage));

    percentage->click();
    EXPECT_FALSE(vc->viewTools->isVisible());
    EXPECT_TRUE(vc->viewConfig->isVisible());
    EXPECT_EQ(vc->lbConfigTitle->text(), QStringLiteral("Percentage"));
    EXPECT_TRUE(vc->swVisibility->isOn());
    EXPECT_EQ(items(), int(vc->viewConfig->fonts().size()));
    // Not every installed font is offered: those that cannot draw the sample characters are left
    // out.
    EXPECT_EQ(vc->viewConfig->fonts(), Fonts::namesDrawing(Fonts::allFontNames(), StyleEditor::kFontSampleCharacters));
    ASSERT_FALSE(vc->viewConfig->fonts().isEmpty());
    EXPECT_EQ(vc->viewConfig->collectionViewSizeForItemAt(vc->collectionView, {}), QSizeF(60, 60));
    EXPECT_EQ(vc->viewConfig->collectionViewInsetForSection(vc->collectionView, 0), QMargins(15, 0, 0, 0));
    // The last valid row. The check above that the list is not empty matters here, as an empty
    // list would give row -1.
    const int fontRow = int(vc->viewConfig->fonts().size()) - 1;
    vc->collectionView->selectItem(IndexPath{0, fontRow});
    EXPECT_EQ(d.stringForKey(Constants::UD::fontPercentage), vc->viewConfig->fonts()[fontRow]);
    // Compared with a font built from the same name, because the family a font reports need not be
    // the name it was asked for by.
    EXPECT_EQ(vc->lbBattery->font().family(), Fonts::fontWithName(vc->viewConfig->fonts()[fontRow], 26)->family());
    // Choosing a face must leave the label at its own size.
    EXPECT_EQ(vc->lbBattery->font().pixelSize(), 26);

    colorTab->click();
    EXPECT_EQ(vc->viewConfig->selectedTab(), StyleEditor::Tab::color);
    // The count of colours. It differs from the six icon styles checked later, which lets a count
    // alone tell the two tabs apart in icon mode.
    EXPECT_EQ(items(), 11);
    // Rows count from zero, so this is the third colour.
    vc->collectionView->selectItem(IndexPath{0, 2});
    EXPECT_EQ(d.stringForKey(Constants::UD::colorPercentage), QStringLiteral("#ee28a0"));
    EXPECT_EQ(vc->lbBattery->palette().color(QPalette::WindowText), colorFromHex(QStringLiteral("#ee28a0")));

    // The switch hides the label at once and remembers it.
    vc->swVisibility->click();
    // The label was visible and the switch on, so one click turns both the label and its flag off.
    EXPECT_FALSE(vc->lbBattery->isVisible());
    EXPECT_FALSE(d.boolForKey(Constants::UD::visibilityPercentage));

    // Changing mode keeps the colour tab.
    vc->actionConfigClose(nullptr);
    EXPECT_TRUE(vc->viewTools->isVisible());
    // The colour tab was left selected when the panel closed, so icon mode opens with 11 entries
    // and not with its six styles.
    icon->click();
    EXPECT_EQ(vc->lbConfigTitle->text(), QStringLiteral("Icon"));
    EXPECT_FALSE(vc->swVisibility->isOn()) << "never stored: off";
    EXPECT_EQ(items(), 11);
    vc->collectionView->selectItem(IndexPath{0, 5});
    EXPECT_EQ(d.stringForKey(Constants::UD::colorIcon), QStringLiteral("#40e0d0"));
    EXPECT_EQ(vc->ivIcon->tintColor(), colorFromHex(QStringLiteral("#40e0d0")));

    styleTab->click();
    EXPECT_EQ(items(), 6);
    vc->collectionView->selectItem(IndexPath{0, 3});
    // Rows count from zero and the image names from one, so row 3 stores ic_charge4.
    EXPECT_EQ(d.stringForKey(Constants::UD::imageIcon), QStringLiteral("ic_charge4"));
    // The icon's switch was off, so this click turns it on, the opposite way round from the
    // percentage above.
    vc->swVisibility->click();
    EXPECT_TRUE(vc->ivIcon->isVisible());
    EXPECT_TRUE(d.boolForKey(Constants::UD::visibilityIcon));

    // Any other tag opens the panel but keeps mode, title and switch; any
    // non-zero tab tag is the colour tab.
    QPushButton stray;
    // The handlers read the "tag" property of the button they are given. This one, not part of the
    // screen, carries a value that stands for no mode.
    stray.setProperty("tag", 7);
    vc->actionConfig(&stray);
    EXPECT_EQ(vc->viewConfig->styleChange(), StyleChange::icon);
    EXPECT_EQ(vc->lbConfigTitle->text(), QStringLiteral("Icon"));
    EXPECT_TRUE(vc->swVisibility->isOn());
    vc->actionConfigTab(&stray);
    // The style tab with its six entries was selected before the call, so 11 shows that the tag
    // really switched the tab.
    EXPECT_EQ(items(), 11);
}

TEST_F(ChargingScreen, VideoLoopsFromTheStartAgainAndAgain)
{
    const QByteArray clip = LoopbackCatalog::shortClip();
    ASSERT_FALSE(clip.isEmpty()) << "ffmpeg made no clip";
    // Added to the catalog before the screen asks for it, otherwise the download would fail.
    catalog.addFile(QStringLiteral("short.mp4"), clip);
    PreviewViewController *vc = show(DesignModel{5, QStringLiteral("short.jpg"), QStringLiteral("short.mp4")});
    // The player is null until the clip is fetched, hence the check in front. Two completed loops
    // show that the restart works more than once.
    ASSERT_TRUE(waitUntil([&] { return vc->player() && vc->player()->loopsCompleted() >= 2; }, 30000));
    const quint64 frames = vc->player()->framesPresented();
    // Ten further frames are asked for because a player stuck after its second loop would satisfy
    // the wait above.
    ASSERT_TRUE(waitUntil([&] { return vc->player()->framesPresented() > frames + 10; }))
        << "still playing after the loops";

    // Resigning active changes nothing; becoming active resumes play.
    vc->player()->pause();
    // The video was paused by hand first. It has to stay paused through this notification, which
    // makes the restart at the next one the work of that notification alone.
    NotificationCenter::defaultCenter().post(Notifications::applicationWillResignActive);
    EXPECT_FALSE(vc->player()->isPlaying());
    NotificationCenter::defaultCenter().post(Notifications::applicationDidBecomeActive);
    EXPECT_TRUE(vc->player()->isPlaying());
}

TEST_F(ChargingScreen, MissingOrDamagedVideoLeavesAWorkingScreen)
{
    // 65536 bytes of the letter x: the download succeeds, but there is no video in them to play.
    QByteArray junk(64 * 1024, 'x');
    catalog.addFile(QStringLiteral("damaged.mp4"), junk);
    // The two names fail at different points. missing.mp4 is not on the server, so the fetch
    // itself fails; damaged.mp4 arrives and fails in the player.
    for (const QString &name : {QStringLiteral("missing.mp4"), QStringLiteral("damaged.mp4")}) {
        PreviewViewController *vc = show(DesignModel{9, QStringLiteral("x.jpg"), name});
        // Neither leaves a player: the damaged copy failed to play and went.
        EXPECT_TRUE(waitUntil([&] { return vc->videoErrorView()->isVisible(); })) << qPrintable(name);
        EXPECT_EQ(vc->player(), nullptr) << qPrintable(name);
        EXPECT_FALSE(vc->lbTime->text().isEmpty());
        // Runs the clock's tick handler by hand, to show that it copes without a player.
        vc->setTime();
        EXPECT_TRUE(vc->btnSelect->isVisible());
        window.reset();
    }
    // Nothing may stay in the cache under either name, as a bad copy found there later would be
    // taken for a good one.
    EXPECT_FALSE(QFile::exists(CacheManager::shared().mainDirectoryUrl() + QStringLiteral("/missing.mp4")));
    EXPECT_FALSE(QFile::exists(CacheManager::shared().mainDirectoryUrl() + QStringLiteral("/damaged.mp4")));
}

TEST_F(ChargingScreen, PushAndPopAHundredTimesLeavesNothingBehind)
{
    // Warm the cache and the first-use singletons.
    auto *root = new ViewController;
    window = std::make_unique<Window>();
    nav = new NavigationController(root);
    window->setRootViewController(nav);
    window->show();
    ASSERT_TRUE(waitUntil([&] { return root->isAppeared(); }));
    const DesignModel d = design(1103, QStringLiteral("synthwave"));
    // Pushes and pops without animation, so both are finished within the call. Deletions put off
    // by deleteLater() normally wait for the event loop, which does not run in here; sending them
    // by hand lets each screen go before the next one is built.
    auto cycle = [&] {
        auto *vc = PreviewViewController::instantiate(d);
        nav->pushViewController(vc, false);
        nav->popViewController(false);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    };
    // A screen closed at once stops its download: the cache is warmed on
    // its own.
    bool cached = false;
    // Uses the address that the screen itself will play, so later rounds find the copy and start
    // no download.
    CacheManager::shared().getFile(assetURL(d.video)->toString(QUrl::FullyEncoded),
                                   [&cached](const Result<QUrl> &r) { cached = r.isSuccess(); });
    ASSERT_TRUE(waitUntil([&] { return cached; }));
    // Two rounds before the first count, so that objects made once at first use are part of the
    // baseline and do not look like a leak.
    cycle();
    cycle();
    TestHelpers::drainEvents();

    NotificationCenter &center = NotificationCenter::defaultCenter();
    // Counts what a screen left behind would add to: widgets, observers of three notifications it
    // may be listening to, and objects below the root controller. Comparing with an earlier count
    // avoids fixed numbers.
    auto census = [&] {
        return std::array<int, 5>{int(QApplication::allWidgets().size()),
                                  center.observerCount(Notifications::batteryLevelDidChange),
                                  center.observerCount(Notifications::applicationDidBecomeActive),
                                  center.observerCount(Notifications::playerItemDidPlayToEndTime),
                                  int(root->findChildren<QObject *>().size())};
    };
    const auto before = census();
    for (int i = 0; i < 100; ++i)
        cycle();
    // The wait gives late deletions time to finish. The comparison after it repeats the check so
    // that a failure prints the numbers and shows which count grew.
    EXPECT_TRUE(waitUntil([&] { return census() == before; }));
    EXPECT_EQ(census(), before);
    // A charging screen keeps the display on while it is up; after the last pop that must be
    // undone.
    EXPECT_FALSE(Application::shared().isIdleTimerDisabled());
}

TEST_F(ChargingScreen, ClockAndDateFollowTheClockAtEachTick)
{
    const QDateTime evening(QDate(2025, 1, 5), QTime(21, 41, 30), QTimeZone::systemTimeZone());
    // Set before the screen is built, so the very first texts already come from this clock.
    MockClock clock(evening);
    PreviewViewController *vc = show(std::nullopt);
    EXPECT_EQ(vc->lbTime->text(), DateTimeText::shortTime(evening));
    EXPECT_EQ(vc->lbDate->text(), DateTimeText::mediumDate(evening));

    // Past midnight: both texts move on at the next tick of the one-second timer.
    const QDateTime nextDay = evening.addSecs(3 * 3600);
    // 21:41:30 on 5 January plus three hours is 00:41:30 on the 6th, so the time and the date both
    // change.
    clock.set(nextDay);
    // If both dates had the same text, the wait below would pass at once and prove nothing.
    ASSERT_NE(DateTimeText::mediumDate(nextDay), DateTimeText::mediumDate(evening));
    EXPECT_TRUE(waitUntil([&] { return vc->lbDate->text() == DateTimeText::mediumDate(nextDay); }));
    // Read without a further wait, so the time must have been updated along with the date.
    EXPECT_EQ(vc->lbTime->text(), DateTimeText::shortTime(nextDay));
}

namespace {

// Ways the charging display leaves the screen and comes back: through the
// widget, through its platform window (the window system's own path, as a
// window manager's minimise arrives), and hidden outright.
struct Absence {
    // Also the source of the test's name, built from its letters and digits below, so two entries
    // must not come out alike.
    const char *name;
    std::function<void(Window *)> leave;
    std::function<void(Window *)> back;
};

// ChargingScreen already derives from ::testing::Test, so the parameter comes in through
// WithParamInterface; TestWithParam would bring in a second Test base.
class ChargingScreenAbsence : public ChargingScreen, public ::testing::WithParamInterface<Absence> { };

} // namespace

TEST_P(ChargingScreenAbsence, SleepsWhileUnseenAndResumesAtOnce)
{
    const QDateTime evening(QDate(2025, 1, 5), QTime(21, 41, 30), QTimeZone::systemTimeZone());
    MockClock clock(evening);
    PreviewViewController *vc = show(std::nullopt);
    ASSERT_TRUE(waitUntil([&] { return vc->player() && vc->player()->framesPresented() > 0; }));
    // Kept to compare with the player found after the return, and to watch the same player
    // throughout.
    Player *player = vc->player();
    ASSERT_TRUE(player->isPlaying());
    // The clock and the idle timer are checked while the screen is seen, so that the opposite
    // values further down show a real change.
    ASSERT_TRUE(vc->timer.isActive());
    ASSERT_TRUE(Application::shared().isIdleTimerDisabled());

    GetParam().leave(window.get());
    // A change of window state may arrive through the event loop, so the stop is waited for. The
    // clock and the idle timer are then checked at once: they have to be released together with
    // the video.
    ASSERT_TRUE(waitUntil([&] { return !player->isPlaying(); })) << GetParam().name;
    EXPECT_FALSE(vc->timer.isActive()) << "the clock stops with the video";
    EXPECT_FALSE(Application::shared().isIdleTimerDisabled()) << "nothing to keep the screen on for";

    // Back an hour later: the clock shows the new time at once, not at the
    // next tick, and the video carries on from where it stopped.
    const QDateTime later = evening.addSecs(3600);
    clock.set(later);
    // Taken while the player is stopped, so the frames counted at the end were shown after the
    // return.
    const quint64 frames = player->framesPresented();
    GetParam().back(window.get());
    ASSERT_TRUE(waitUntil([&] { return player->isPlaying(); })) << GetParam().name;
    // 21:41:30 plus an hour is 22:41:30. No wait for the text: it must be right as soon as the
    // video plays again.
    EXPECT_EQ(vc->lbTime->text(), DateTimeText::shortTime(later));
    EXPECT_TRUE(vc->timer.isActive());
    EXPECT_TRUE(Application::shared().isIdleTimerDisabled());
    EXPECT_EQ(vc->player(), player) << "the same player, not a new one from the start";
    EXPECT_TRUE(waitUntil([&] { return player->framesPresented() > frames + 5; }));
}

// Each way pairs a leave with the back that undoes it. The platform window is brought back as full
// screen, the state in which charging mode had it before.
INSTANTIATE_TEST_SUITE_P(
    Ways, ChargingScreenAbsence,
    ::testing::Values(Absence{"minimised and brought back",
                              [](Window *w) { w->showMinimized(); }, [](Window *w) { w->bringToFront(); }},
                      Absence{"minimised by the window system",
                              [](Window *w) { w->windowHandle()->showMinimized(); },
                              [](Window *w) { w->windowHandle()->setWindowStates(Qt::WindowFullScreen); }},
                      Absence{"hidden and shown", [](Window *w) { w->hide(); }, [](Window *w) { w->show(); }}),
    // "minimised and brought back" reads as MinimisedAndBroughtBack.
    [](const ::testing::TestParamInfo<Absence> &info) {
        // GoogleTest allows no spaces in a parameter's name, so other characters are dropped and
        // the letter after one is made a capital: "hidden and shown" becomes HiddenAndShown.
        std::string name;
        bool upper = true;
        for (const char *c = info.param.name; *c; ++c) {
            // The character functions of the C library are undefined for negative values, which a
            // plain char may hold, hence the cast.
            if (std::isalnum(static_cast<unsigned char>(*c))) {
                name += upper ? char(std::toupper(static_cast<unsigned char>(*c))) : *c;
                upper = false;
            } else {
                upper = true;
            }
        }
        return name;
    });

TEST_F(ChargingScreen, PointerGoesWhenStillFullScreenAndComesBackOnAMove)
{
    PreviewViewController *vc = show(std::nullopt);
    ASSERT_TRUE(window->isFullScreen());
    const auto hidden = [&] { return vc->cursor().shape() == Qt::BlankCursor; };
    EXPECT_FALSE(hidden());
    // Three seconds more than the hiding time itself, so that a slow machine does not fail the
    // test.
    const int patience = PreviewViewController::kPointerHideMs + 3000;
    ASSERT_TRUE(waitUntil(hidden, patience));

    // A move over the clock, a label that does not track the mouse, reaches
    // the window all the same.
    const QPoint over = vc->lbTime->mapTo(window.get(), vc->lbTime->rect().center());
    // Sent to the platform window, so that Qt finds the widget under the pointer as it does for a
    // real move. No button is held, which is the case where a widget without mouse tracking gets
    // no move event.
    const auto move = [&](QPoint at) {
        QMouseEvent event(QEvent::MouseMove, at, window->mapToGlobal(at), Qt::NoButton, Qt::NoButton,
                          Qt::NoModifier);
        QCoreApplication::sendEvent(window->windowHandle(), &event);
    };
    move(over);
    // The pointer has to be back by the time the event has been handled, not at some later tick.
    EXPECT_FALSE(hidden());
    ASSERT_TRUE(waitUntil(hidden, patience)) << "still again, gone again";

    // Out of full screen the pointer is back and stays.
    QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    // Escape leads out of full screen; the next line checks this with ASSERT, since the rest means
    // nothing if the window stayed full screen.
    QCoreApplication::sendEvent(vc, &esc);
    ASSERT_FALSE(window->isFullScreen());
    EXPECT_FALSE(hidden());
    // Five pixels away, so the position really changes and this counts as another move, which in
    // full screen would start the wait for hiding again.
    move(over + QPoint(5, 5));
    // Here the wait is expected to run out. It lasts a second longer than the hiding time, so the
    // pointer has had its chance to vanish, and the test spends that time on every good run.
    EXPECT_FALSE(waitUntil(hidden, PreviewViewController::kPointerHideMs + 1000));
}

TEST_F(ChargingScreen, DefaultStyleDrawsInLatoHeavyAndQuicksandMedium)
{
    const QStringList families = QFontDatabase::families();
    if (!families.contains(QStringLiteral("Lato")) || !families.contains(QStringLiteral("Quicksand")))
        GTEST_SKIP() << "fonts-lato or fonts-quicksand is not installed";
    ASSERT_FALSE(Fonts::allFontNames().contains(QStringLiteral("Avenir-Heavy")))
        << "with Avenir itself installed there is nothing to stand in for";
    UserDefaults::standard().setBool(true, Constants::UD::visibilityPercentage);
    PreviewViewController *vc = show(std::nullopt);

    // QFontInfo tells which font is really used after matching; the QFont itself would only repeat
    // what was asked for.
    const QFontInfo battery(vc->lbBattery->font());
    EXPECT_EQ(battery.family(), QStringLiteral("Lato"));
    EXPECT_EQ(battery.styleName(), QStringLiteral("Heavy"));
    // Family and pixel size alone would also fit a regular or bold cut of Lato, so the style name
    // and the weight are checked too.
    EXPECT_EQ(battery.weight(), int(QFont::ExtraBold));
    EXPECT_EQ(battery.pixelSize(), 26);

    const QFontInfo time(vc->lbTime->font());
    // Only the start of the family is compared, because a font may be listed with its style as
    // part of the family name.
    EXPECT_TRUE(time.family().startsWith(QStringLiteral("Quicksand"))) << qPrintable(time.family());
    EXPECT_EQ(time.weight(), int(QFont::Medium));
    EXPECT_FALSE(time.italic());

    // The editor still offers what is installed (that draws the figure),
    // and nothing made up.
    EXPECT_EQ(vc->viewConfig->fonts(), Fonts::namesDrawing(Fonts::allFontNames(), StyleEditor::kFontSampleCharacters));
    EXPECT_TRUE(vc->viewConfig->fonts().contains(QStringLiteral("Lato-Heavy")));
}

TEST_F(ChargingScreen, OverlayDriftsAPixelAtATimeAndStaysInside)
{
    UserDefaults::standard().setBool(true, Constants::UD::visibilityPercentage);
    UserDefaults::standard().setBool(true, Constants::UD::visibilityIcon);
    // The clock is moved by hand, so a whole day of drift passes without waiting for it.
    MockClock clock(QDateTime(QDate(2026, 2, 2), QTime(0, 0, 5), QTimeZone::systemTimeZone()));
    PreviewViewController *vc = show(std::nullopt);
    const QList<QWidget *> group{vc->lbTime, vc->lbDate, vc->lbBattery, vc->ivIcon};
    // The positions in window coordinates, in the order of group. A move may still be waiting as a
    // layout request, which is delivered first, since the event loop does not run between two
    // minutes.
    auto places = [&] {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        QList<QRect> rects;
        for (QWidget *w : group)
            rects << QRect(w->mapTo(window.get(), QPoint(0, 0)), w->size());
        return rects;
    };

    // The starting places, against which the first minute's step is measured.
    QList<QRect> previous = places();
    QSet<std::pair<int, int>> offsets;
    // A day of minutes, each shown by the clock's own tick handler.
    for (int minute = 1; minute <= 24 * 60; ++minute) {
        // The clock moves before the handler runs, as the handler takes its minute from it.
        // Calling setTime() directly saves waiting for the one-second timer 1440 times.
        clock.advanceSecs(60);
        vc->setTime();
        const QList<QRect> now = places();
        // The clock label sets the step for the minute, and the others are held to it. Corners are
        // compared and not whole rectangles, as a label's size may change with its text.
        const QPoint step = now[0].topLeft() - previous[0].topLeft();
        // One pixel along each axis at most, so a diagonal step from (10, 10) to (11, 11) passes
        // and one to (12, 10) fails.
        ASSERT_LE(std::abs(step.x()), 1) << "minute " << minute;
        ASSERT_LE(std::abs(step.y()), 1) << "minute " << minute;
        for (int i = 0; i < group.size(); ++i) {
            ASSERT_EQ(now[i].topLeft() - previous[i].topLeft(), step)
                << "moves as one group: " << qPrintable(group[i]->objectName()) << ", minute " << minute;
            // The whole rectangle has to fit, not just its corner, or a label could be cut off at
            // the right or the bottom.
            ASSERT_TRUE(window->rect().contains(now[i])) << qPrintable(group[i]->objectName());
        }
        // A set keeps each place once, so an overlay that does not move ends the day with one
        // entry, and one going back and forth between two places with two.
        offsets.insert({now[0].x(), now[0].y()});
        previous = now;
    }
    EXPECT_GT(offsets.size(), 20) << "it does move about";
}

namespace {

// Has make write a clip to a temporary path and returns its contents. The directory is deleted on
// return, so the bytes are read in full first. Empty bytes mean that no clip could be made or
// read, which the caller reports as a failure.
QByteArray clipBytes(const std::function<bool(const QString &)> &make)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("clip.mp4"));
    if (!make(path))
        return {};
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace

TEST_F(ChargingScreen, AChosenDesignThatCannotPlayGivesWayToTheDefault)
{
    // The two flags tell apart a bad copy, which is worth fetching again, and a good file that
    // this machine cannot decode, where a new download would change nothing and the user is told
    // instead.
    struct Case {
        const char *name;
        QByteArray bytes;
        bool dropped; // the cached copy goes, to be fetched again
        bool noted; // "can't be played here" shows under the clock
    };
    // Made ahead of the list as a whole file in a codec that may be lacking here; it is the one
    // case that has to stay in the cache.
    const QByteArray av1 = clipBytes([](const QString &p) { return TestHelpers::makeAv1Clip(p, QSize(64, 112)); });
    const QList<Case> cases = {
        {"damaged", QByteArray(64 * 1024, 'x'), true, false},
        {"stops-after-its-first-frame",
         clipBytes([](const QString &p) { return TestHelpers::makeUnderIndexedClip(p, QSize(64, 112), 3.0); }), true,
         false},
        {"av1", av1, false, true},
    };
    // A machine with an AV1 decoder (GStreamer's bad plugins) plays it.
    const auto playsHere = [](const QByteArray &bytes) {
        QTemporaryDir dir;
        QFile f(dir.filePath(QStringLiteral("probe.mp4")));
        if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size())
            return false;
        // Closed before the player opens it, so that no bytes are still waiting in the buffer.
        f.close();
        Player probe(QUrl::fromLocalFile(f.fileName()));
        probe.play();
        // Ends at the first frame or the first failure. The answer is taken from the frames alone,
        // so a player that does neither within 20 seconds counts as unable to play the clip.
        waitUntil([&] { return probe.framesPresented() > 0 || probe.hasFailed(); }, 20000);
        return probe.framesPresented() > 0;
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        if (c.bytes.isEmpty()) {
            // Not a fatal assertion, so one clip that could not be made does not keep the other
            // cases from running.
            ADD_FAILURE() << "ffmpeg made no clip";
            continue;
        }
        // Only a case that expects the note depends on the machine's decoders; the others go ahead
        // without a trial run.
        if (c.noted && playsHere(c.bytes)) {
            std::printf("[ SKIPPED  ] %s: this machine decodes it; the case needs a codec it lacks\n", c.name);
            continue;
        }
        // The cache is emptied for each case, so the chosen file is really fetched and default.mp4
        // from the case before is gone too.
        ScreenTestSupport::emptyMediaCache();
        const QString file = QString::fromLatin1(c.name) + QStringLiteral(".mp4");
        catalog.addFile(file, c.bytes);
        const std::optional<QUrl> chosen = assetURL(file);
        UserDefaults::standard().setUrl(*chosen, Constants::UD::selectedVideo);
        const QString cached = CacheManager::shared().mainDirectoryUrl() + u'/' + file;

        PreviewViewController *vc = show(std::nullopt);
        // The screen starts with the chosen address. The change to the default address is the sign
        // that it has given up on the first video.
        ASSERT_TRUE(waitUntil([&] { return vc->url == defaultVideoURL(); }, 30000))
            << "the default never took over";
        // More than three frames, because one of the clips also shows its first frame before it
        // stops.
        ASSERT_TRUE(waitUntil([&] { return vc->player() && vc->player()->framesPresented() > 3; }, 30000));
        EXPECT_EQ(vc->player()->url().fileName(), QStringLiteral("default.mp4"));
        // The broken copies must be gone and the AV1 one still there: dropped is true for
        // "damaged", so exists() has to be false.
        EXPECT_EQ(QFile::exists(cached), !c.dropped);
        EXPECT_EQ(vc->playbackNote()->isVisible(), c.noted);
        // The text is the same in every case, even where the note stays hidden, so only its
        // visibility tells whether the user sees it.
        EXPECT_EQ(vc->playbackNote()->text(), QStringLiteral("This design can't be played here"));
        EXPECT_FALSE(vc->lbTime->text().isEmpty());
        // The screen goes before the next round empties the cache that its video plays from.
        window.reset();
    }
}
