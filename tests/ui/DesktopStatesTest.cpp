// What the screens show when things go wrong, and the window's manners:
// the catalog's states on home, a preview whose video cannot be had, the
// charging display's ways out, keys that go back, prompts that belong to
// the window.
#include "LoopbackCatalog.h"
#include "ScreenTestSupport.h"
#include "UrlCatcher.h"
#include "Wait.h"

#include "catalog/BundledCatalog.h"
#include "catalog/CacheManager.h"
#include "charging/PreviewViewController.h"
#include "media/Player.h"
#include "video/PlayerLayer.h"
#include "core/ReviewBudget.h"
#include "core/UserDefaults.h"
#include "ui/NavigationBar.h"
#include "ui/NavigationController.h"
#include "ui/Storyboard.h"
#include "ui/StoreReview.h"
#include "ui/Window.h"
#include "config/Constants.h"
#include "screens/HomeViewController.h"

#include <QAccessible>
#include <QDesktopServices>
#include <QDialog>
#include <QDir>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QWindow>
#include <QApplication>
#include <QToolButton>

#include <gtest/gtest.h>

using TestHelpers::waitUntil;

namespace {

class DesktopStates : public ::testing::Test {
protected:
    void SetUp() override
    {
        ScreenTestSupport::freshApp(true);
        ScreenTestSupport::emptyMediaCache();
    }
    void TearDown() override { window.reset(); }

    template<class T> T *showRoot(ViewController *vc)
    {
        window = std::make_unique<Window>();
        nav = new NavigationController(vc);
        window->setRootViewController(nav);
        window->show();
        EXPECT_TRUE(waitUntil([&] { return vc->isAppeared(); }));
        return qobject_cast<T *>(vc);
    }
    HomeViewController *showHome()
    {
        return showRoot<HomeViewController>(
            Storyboard::named(QStringLiteral("Main")).instantiate<HomeViewController>(QStringLiteral("HomeViewController")));
    }
    void press(QWidget *target, int key, Qt::KeyboardModifiers mods = Qt::NoModifier)
    {
        // To the focused widget of the target, as a key press would go.
        QWidget *to = target->focusWidget() ? target->focusWidget() : target;
        QKeyEvent down(QEvent::KeyPress, key, mods);
        QApplication::sendEvent(to, &down);
        QKeyEvent up(QEvent::KeyRelease, key, mods);
        QApplication::sendEvent(to, &up);
    }

    LoopbackCatalog catalog;
    std::unique_ptr<Window> window;
    NavigationController *nav = nullptr;
};

} // namespace

TEST(RetryDelay, DoublesFromFiveSecondsUpToFiveMinutes)
{
    const struct {
        int failures;
        int ms;
    } cases[] = {{0, 5000}, {1, 5000}, {2, 10000}, {3, 20000}, {6, 160000}, {7, 300000}, {40, 300000}};
    for (const auto &c : cases)
        EXPECT_EQ(HomeViewController::retryDelayMs(c.failures), c.ms) << c.failures;
}

// Loading, then an error line with Retry; Retry after the server mends
// itself brings the catalog and the line goes.
TEST_F(DesktopStates, HomeSaysWhenTheCatalogFailsAndRetryBringsIt)
{
    catalog.setAnswer({503, "application/json", "{}"});
    HomeViewController *home = showHome();
    ASSERT_TRUE(waitUntil([&] { return home->catalogState() == HomeViewController::CatalogState::Failed; }));
    auto *retry = home->findChild<QPushButton *>(QStringLiteral("btnRetryCatalog"));
    ASSERT_TRUE(retry);
    EXPECT_TRUE(home->catalogStatusView()->isVisible());
    EXPECT_TRUE(retry->isVisible());

    // The same failure again: still one request at a time, still failed.
    const int asked = catalog.catalogRequests;
    retry->click();
    retry->click();
    ASSERT_EQ(home->catalogState(), HomeViewController::CatalogState::Loading);
    // Answered: whatever was asked has been asked by now.
    ASSERT_TRUE(waitUntil([&] { return home->catalogState() == HomeViewController::CatalogState::Failed; }));
    EXPECT_EQ(catalog.catalogRequests, asked + 1);

    catalog.setCatalog(R"({"collections":[{"title":"Back","designs":[]}]})");
    retry->click();
    ASSERT_TRUE(waitUntil([&] { return home->catalogState() == HomeViewController::CatalogState::Loaded; }));
    EXPECT_FALSE(home->catalogStatusView()->isVisible());
    ASSERT_EQ(home->list.size(), 1);
    EXPECT_EQ(home->list.first().title, QStringLiteral("Back"));
}

// With the catalog out of reach, home shows the designs that ship with the
// app and says so; the catalog, once it answers, takes their place.
TEST_F(DesktopStates, HomeShowsTheBundledDesignsUntilTheCatalogAnswers)
{
    const std::optional<BaseResponse> bundled = BundledCatalog::load();
    ASSERT_TRUE(bundled && bundled->collections && !bundled->collections->isEmpty()) << "no bundled catalog";
    catalog.setAnswer({500, "application/json", "{}"});
    HomeViewController *home = showHome();
    ASSERT_TRUE(waitUntil([&] { return home->catalogState() == HomeViewController::CatalogState::Failed; }));
    EXPECT_TRUE(home->showsBundledCatalog());
    EXPECT_EQ(home->list, *bundled->collections);
    auto *text = home->findChild<QLabel *>(QStringLiteral("lbCatalogStatus"));
    ASSERT_TRUE(text);
    EXPECT_TRUE(text->text().contains(QStringLiteral("come with Ampora"))) << qPrintable(text->text());

    catalog.setCatalog(R"({"collections":[{"title":"Live","designs":[]}]})");
    home->reloadCatalog();
    ASSERT_TRUE(waitUntil([&] { return home->catalogState() == HomeViewController::CatalogState::Loaded; }));
    EXPECT_FALSE(home->showsBundledCatalog());
    ASSERT_EQ(home->list.size(), 1);
    EXPECT_EQ(home->list.first().title, QStringLiteral("Live"));
}

// A preview whose video cannot be downloaded says so and cannot be
// selected; Retry once the file is there plays it and Select comes back.
TEST_F(DesktopStates, PreviewWithoutItsVideoSaysSoAndRetries)
{
    auto *vc = showRoot<PreviewViewController>(
        PreviewViewController::instantiate(DesignModel{7, QStringLiteral("late.jpg"), QStringLiteral("late.mp4")}));
    ASSERT_TRUE(waitUntil([&] { return vc->videoErrorView()->isVisible(); }));
    EXPECT_FALSE(vc->btnSelect->isEnabled());
    EXPECT_FALSE(vc->player());

    const QByteArray clip = LoopbackCatalog::shortClip();
    ASSERT_FALSE(clip.isEmpty()) << "ffmpeg made no clip";
    catalog.addFile(QStringLiteral("late.mp4"), clip);
    auto *retry = vc->videoErrorView()->findChild<QPushButton *>(QStringLiteral("btnRetryVideo"));
    ASSERT_TRUE(retry);
    retry->click();
    ASSERT_TRUE(waitUntil([&] { return vc->player() != nullptr; }));
    EXPECT_FALSE(vc->videoErrorView()->isVisible());
    EXPECT_TRUE(vc->btnSelect->isEnabled());
}

// The charging display whose chosen design cannot be had plays the
// default rather than a black screen.
TEST_F(DesktopStates, ShowFallsBackToTheDefaultWhenTheSelectionCannotBeHad)
{
    UserDefaults::standard().setUrl(QUrl(catalog.base("designs") + QStringLiteral("gone.mp4")),
                                    Constants::UD::selectedVideo);
    auto *vc = showRoot<PreviewViewController>(PreviewViewController::instantiate(std::nullopt));
    ASSERT_TRUE(waitUntil([&] { return vc->player() != nullptr; }, 10000));
    ASSERT_TRUE(vc->url);
    EXPECT_EQ(vc->url->fileName(), QStringLiteral("default.mp4"));
    EXPECT_FALSE(vc->videoErrorView()->isVisible());
}

// Esc once leaves full screen, twice a new home with the request cleared;
// Backspace goes home at once; the close control is named for a reader.
TEST_F(DesktopStates, TheChargingDisplayHasWaysBackToHome)
{
    for (const int key : {int(Qt::Key_Escape), int(Qt::Key_Backspace)}) {
        SCOPED_TRACE(key);
        auto *vc = showRoot<PreviewViewController>(PreviewViewController::instantiate(std::nullopt));
        ASSERT_TRUE(waitUntil([&] { return window->isFullScreen(); }));
        EXPECT_TRUE(nav->isNavigationBarHidden());
        if (key == Qt::Key_Escape) {
            press(vc, key);
            EXPECT_TRUE(waitUntil([&] { return !window->isFullScreen(); }));
            EXPECT_EQ(nav->topViewController(), vc);
        }
        UserDefaults::standard().setBool(true, Constants::UD::charge);
        press(vc, key);
        auto *home = qobject_cast<HomeViewController *>(nav->topViewController());
        ASSERT_TRUE(home);
        ASSERT_TRUE(waitUntil([&] { return home->isAppeared(); }));
        EXPECT_FALSE(nav->isNavigationBarHidden()) << "home comes with its bar";
        EXPECT_FALSE(UserDefaults::standard().boolForKey(Constants::UD::charge));
        EXPECT_EQ(nav->topViewController(), home) << "a cleared request opens no display again";
        window.reset();
    }

    auto *vc = showRoot<PreviewViewController>(PreviewViewController::instantiate(std::nullopt));
    QToolButton *close = vc->closeButton();
    ASSERT_TRUE(close);
    EXPECT_FALSE(close->toolTip().isEmpty());
    QAccessibleInterface *a = QAccessible::queryAccessibleInterface(close);
    ASSERT_TRUE(a);
    EXPECT_EQ(a->text(QAccessible::Name), QStringLiteral("Back to home"));
    EXPECT_EQ(a->role(), QAccessible::Button);
    close->click();
    EXPECT_TRUE(qobject_cast<HomeViewController *>(nav->topViewController()));
}

// Esc, Backspace and Alt+Left all go back a screen; presented screens are
// closed first, and a charge closes them before the display shows.
TEST_F(DesktopStates, BackKeysPopAndCloseAndAChargeDismissesPresentedScreens)
{
    HomeViewController *home = showHome();
    const struct {
        int key;
        Qt::KeyboardModifiers mods;
    } keys[] = {{Qt::Key_Escape, Qt::NoModifier}, {Qt::Key_Backspace, Qt::NoModifier}, {Qt::Key_Left, Qt::AltModifier}};
    for (const auto &k : keys) {
        home->actionSettings();
        ASSERT_TRUE(waitUntil([&] { return nav->viewControllers().size() == 2 && !nav->isTransitioning(); }));
        press(nav->topViewController(), k.key, k.mods);
        EXPECT_TRUE(waitUntil([&] { return nav->viewControllers().size() == 1 && home->isAppeared(); })) << k.key;
    }

    home->actionHowto();
    ASSERT_TRUE(waitUntil([&] { return window->modalStack().size() == 1; }));
    // Keys reach it once it is in place.
    ASSERT_TRUE(waitUntil([&] { return window->modalStack().first()->isAppeared(); }));
    press(window->modalStack().first(), Qt::Key_Escape);
    EXPECT_TRUE(waitUntil([&] { return window->modalStack().isEmpty(); }));

    home->actionSettings();
    ASSERT_TRUE(waitUntil([&] { return !nav->isTransitioning() && nav->topViewController()->isAppeared(); }));
    nav->topViewController()->presentViewController(
        Storyboard::named(QStringLiteral("Main")).instantiateViewController(QStringLiteral("HowtoViewController")),
        false);
    ASSERT_EQ(window->modalStack().size(), 1);
    UserDefaults::standard().setBool(true, Constants::UD::charge);
    home->openCharger();
    EXPECT_TRUE(window->modalStack().isEmpty());
    EXPECT_TRUE(qobject_cast<PreviewViewController *>(nav->topViewController()));
}

// A prompt is modal to the window and centred on it; while the charging
// display holds prompts it waits, and shows once the display is left.
TEST_F(DesktopStates, PromptsWaitForTheDisplayAndSitOnTheWindow)
{
    auto *vc = showRoot<PreviewViewController>(PreviewViewController::instantiate(std::nullopt));
    ASSERT_TRUE(window->promptsHeld());
    auto *prompt = new QDialog;
    prompt->setAttribute(Qt::WA_DeleteOnClose);
    prompt->resize(300, 200);
    QPointer<QDialog> guard(prompt);
    window->presentPrompt(prompt);
    EXPECT_FALSE(prompt->isVisible());
    EXPECT_EQ(prompt->windowModality(), Qt::WindowModal);
    EXPECT_EQ(prompt->parentWidget(), window.get());

    vc->leaveToHome();
    ASSERT_TRUE(waitUntil([&] { return guard && guard->isVisible(); }));
    EXPECT_FALSE(window->promptsHeld());
    const QPoint centre = window->mapToGlobal(window->rect().center());
    EXPECT_LE((guard->frameGeometry().center() - centre).manhattanLength(), 4);

    // A prompt showing when a display starts goes away until it is left.
    UserDefaults::standard().setBool(true, Constants::UD::charge);
    qobject_cast<HomeViewController *>(nav->topViewController())->openCharger();
    ASSERT_TRUE(waitUntil([&] { return window->promptsHeld(); }));
    EXPECT_FALSE(guard->isVisible());
    guard->close();
}

// Full screen gives back the state it took: maximised stays maximised.
TEST_F(DesktopStates, LeavingFullScreenRestoresMaximisedOrNormal)
{
    window = std::make_unique<Window>();
    window->resize(640, 600);
    window->show();
    ASSERT_TRUE(waitUntil([&] { return window->windowHandle() && window->windowHandle()->isExposed(); }));
    window->enterFullScreen();
    ASSERT_TRUE(waitUntil([&] { return window->isFullScreen(); }));
    window->leaveFullScreen();
    ASSERT_TRUE(waitUntil([&] { return !window->isFullScreen(); }));
    EXPECT_FALSE(window->isMaximized());
    EXPECT_EQ(window->size(), QSize(640, 600));

    window->showMaximized();
    ASSERT_TRUE(waitUntil([&] { return window->isMaximized(); }));
    window->enterFullScreen();
    ASSERT_TRUE(waitUntil([&] { return window->isFullScreen(); }));
    window->leaveFullScreen();
    EXPECT_TRUE(waitUntil([&] { return window->isMaximized() && !window->isFullScreen(); }));
}

// "Rate Us" with the prompt's budget spent opens the store page.

TEST_F(DesktopStates, RateUsOpensTheStorePageWhenNoPromptMayShow)
{
    HomeViewController *home = showHome();
    Q_UNUSED(home);
    ASSERT_TRUE(ScreenTestSupport::readyForRatePrompt(window.get()));
    TestHelpers::UrlCatcher catcher;
    QDesktopServices::setUrlHandler(QStringLiteral("http"), &catcher, "open");
    StoreReview::shared().setStoreURL(QUrl(QStringLiteral("http://store.invalid/ampora")));

    rateApp();
    ASSERT_TRUE(waitUntil([] { return ScreenTestSupport::ratePrompt() != nullptr; }));
    EXPECT_TRUE(catcher.opened.isEmpty());
    ScreenTestSupport::ratePrompt()->close();

    // Spend the budget; from now on the choice opens the store page.
    while (ReviewBudget(ReviewBudget::defaultStateFile()).claim(QDateTime::currentDateTimeUtc())) { }
    rateApp();
    ASSERT_TRUE(waitUntil([&] { return !catcher.opened.isEmpty(); }));
    EXPECT_FALSE(waitUntil([] { return ScreenTestSupport::ratePrompt() != nullptr; }, 100));
    ASSERT_EQ(catcher.opened.size(), 1);
    EXPECT_EQ(catcher.opened.first(), QUrl(QStringLiteral("http://store.invalid/ampora")));
    QDesktopServices::unsetUrlHandler(QStringLiteral("http"));
}

// Every bar button says what it does, to the eye and to a screen reader.
TEST_F(DesktopStates, BarButtonsHaveTooltipsAndAccessibleNames)
{
    showHome();
    QStringList names;
    for (QToolButton *b : nav->navigationBar()->findChildren<QToolButton *>()) {
        if (!b->isVisible())
            continue;
        QAccessibleInterface *a = QAccessible::queryAccessibleInterface(b);
        ASSERT_TRUE(a);
        EXPECT_FALSE(b->toolTip().isEmpty()) << qPrintable(b->objectName());
        names << a->text(QAccessible::Name);
    }
    names.sort();
    EXPECT_EQ(names, (QStringList{QStringLiteral("How to Use"), QStringLiteral("Settings")}));
}


// Return presses the focused button, as Space does: the gear opens settings.
TEST_F(DesktopStates, ReturnPressesTheFocusedButton)
{
    showHome();
    QToolButton *gear = nav->navigationBar()->findChild<QToolButton *>(QStringLiteral("navRight"));
    ASSERT_TRUE(gear && gear->isVisible());
    window->activateWindow();
    gear->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(waitUntil([&] { return gear->hasFocus(); }));
    press(gear, Qt::Key_Return);
    EXPECT_TRUE(waitUntil([&] { return nav->viewControllers().size() == 2; }));
}
