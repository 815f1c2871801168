// The app shell in process: first run through onboarding, the charge check,
// the notification prompt.
#include "ScreenTestSupport.h"
#include "StdoutCapture.h"
#include "Wait.h"

#include "analytics/AnalyticsClient.h"
#include "analytics/PushClient.h"
#include "catalog/BundledCatalog.h"
#include "app/AppDelegate.h"
#include "app/MainStoryboard.h"
#include "charging/PreviewViewController.h"
#include "core/NotificationCenter.h"
#include "core/UserDefaults.h"
#include "ui/Application.h"
#include "ui/NavigationController.h"
#include "ui/PageControl.h"
#include "ui/Storyboard.h"
#include "ui/Window.h"
#include "config/Constants.h"
#include "screens/HomeViewController.h"
#include "screens/OnboardingViewController.h"

#include <QApplication>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>

#include <gtest/gtest.h>

using TestHelpers::waitUntil;

namespace {

using ScreenTestSupport::eventNames;

// Runs the real main storyboard in a real window inside the test process. A test first stores the
// defaults it needs and then calls start(), because the screen that comes up depends on what is
// stored by then.
class AppShell : public ::testing::Test {
protected:
    // After this the onboarding flag still reads false, so a test that wants to land on home has
    // to set it before start().
    void SetUp() override { ScreenTestSupport::freshApp(false); }

    // nav is null until this has run, and top() reads through it, so start() comes before any look
    // at the stack.
    void start()
    {
        window = std::make_unique<Window>();
        Application::shared().setKeyWindow(window.get());
        nav = qobject_cast<NavigationController *>(
            Storyboard::named(QStringLiteral("Main")).instantiateInitialViewController());
        window->setRootViewController(nav);
        window->show();
    }

    // Gives null when the top screen is of another type, so one call both asks which screen is up
    // and fetches it. The waits below test it for null before using it for that reason.
    template<class T> T *top() const { return qobject_cast<T *>(nav->topViewController()); }

    std::unique_ptr<Window> window;
    NavigationController *nav = nullptr;
};

} // namespace

TEST_F(AppShell, FirstRunGoesThroughOnboardingToAFreshHome)
{
    start();
    // Done before either press, so that the two ratePrompt() checks, none after the first press
    // and one after the second, depend on the presses alone.
    ASSERT_TRUE(ScreenTestSupport::readyForRatePrompt(window.get()));
    ASSERT_TRUE(
        waitUntil([&] { return top<OnboardingViewController>() && top<OnboardingViewController>()->isAppeared(); }));
    // One controller, not two: onboarding took the place of home instead of being pushed over it,
    // although home had already reported its view.
    EXPECT_EQ(nav->viewControllers().size(), 1);
    UserDefaults &d = UserDefaults::standard();
    EXPECT_TRUE(d.boolForKey(Constants::UD::visibilityIcon));
    EXPECT_TRUE(d.boolForKey(Constants::UD::visibilityPercentage));
    EXPECT_FALSE(d.boolForKey(Constants::UD::onboarding));
    EXPECT_EQ(eventNames(), (QStringList{QStringLiteral("Home-View"), QStringLiteral("Onboarding-View")}));

    auto *onboarding = top<OnboardingViewController>();
    ASSERT_TRUE(onboarding->animationView() && onboarding->animationView()->isLoaded());
    // One half has an exact binary form, so comparing the doubles with == is sound here.
    EXPECT_EQ(onboarding->animationView()->animationSpeed(), 0.5);
    const QString firstTitle = onboarding->lbTitle->text();
    EXPECT_FALSE(firstTitle.isEmpty());

    QPushButton *next = onboarding->findChild<QPushButton *>(QStringLiteral("btnNext"));
    ASSERT_TRUE(next);
    next->click();
    EXPECT_EQ(onboarding->lbTitle->text(), QStringLiteral("Customize your animations"));
    EXPECT_EQ(onboarding->lbSubtitle->text(), QStringLiteral("Add sound to animations, colorize and change the style"));
    // The texts change inside the click, but the page control moves over time; progress 1.0 is the
    // second page, counted from zero.
    ASSERT_TRUE(waitUntil([&] { return onboarding->pageControl->progress() == 1.0; }));
    EXPECT_EQ(onboarding->pageControl->currentPage(), 1);
    EXPECT_FALSE(d.boolForKey(Constants::UD::onboarding)) << "one press does not finish";
    EXPECT_FALSE(ScreenTestSupport::ratePrompt());

    // The second press leads to the screen's deletion. QPointer turns null at that moment, while
    // the plain pointer would dangle, so onboarding is not used from here on.
    QPointer<OnboardingViewController> gone = onboarding;
    next->click();
    // The flag and the prompt are checked with no wait: both must be done within the click. The
    // change of screen may take longer and is waited for.
    EXPECT_TRUE(d.boolForKey(Constants::UD::onboarding));
    EXPECT_TRUE(ScreenTestSupport::ratePrompt()) << "finishing asks for a rating";
    ASSERT_TRUE(waitUntil([&] { return top<HomeViewController>() && top<HomeViewController>()->isAppeared(); }));
    EXPECT_EQ(nav->viewControllers().size(), 1);
    ASSERT_TRUE(waitUntil([&] { return gone.isNull(); })) << "the onboarding is released";
    EXPECT_EQ(
        eventNames(),
        (QStringList{QStringLiteral("Home-View"), QStringLiteral("Onboarding-View"), QStringLiteral("Home-View")}));
    // No catalog server here: the placeholders give way to the designs that
    // ship with the app.
    const std::optional<BaseResponse> bundled = BundledCatalog::load();
    ASSERT_TRUE(bundled && bundled->collections);
    EXPECT_TRUE(waitUntil([&] { return top<HomeViewController>()->list == *bundled->collections; }));
}

TEST_F(AppShell, PendingChargeReplacesTheStackWhenHomeAppearsOrTheAppBecomesActive)
{
    UserDefaults &d = UserDefaults::standard();
    // With onboarding marked as done, home stays up instead of giving way as it does on a first
    // run.
    d.setBool(true, Constants::UD::onboarding);
    start();
    ASSERT_TRUE(waitUntil([&] { return top<HomeViewController>() && top<HomeViewController>()->isAppeared(); }));

    // Another screen on top of home: becoming active still reaches the check.
    nav->pushViewController(new ViewController, false);
    NotificationCenter::defaultCenter().post(Notifications::applicationDidBecomeActive);
    EXPECT_EQ(nav->viewControllers().size(), 2) << "nothing pending, nothing changes";

    // Written the way the charge command writes it: another store on the same file.
    {
        // sync() writes the flag out and the scope closes this second store before the
        // notification is posted, so the app's own store has to pick up a value it did not write
        // itself.
        UserDefaults other(UserDefaults::standardFilePath());
        other.setBool(true, Constants::UD::charge);
        other.sync();
    }
    // Home is the first controller, under the plain one pushed above, so top() would not find it.
    QPointer<HomeViewController> home = qobject_cast<HomeViewController *>(nav->viewControllers().first());
    NotificationCenter::defaultCenter().post(Notifications::applicationDidBecomeActive);
    // Checked straight after post(), so the replacement has to happen inside the call. Both
    // earlier screens go: the stack shrinks from two to one.
    ASSERT_EQ(nav->viewControllers().size(), 1);
    auto *charging = top<PreviewViewController>();
    ASSERT_TRUE(charging);
    EXPECT_FALSE(charging->design.has_value()) << "charging mode";
    EXPECT_FALSE(d.boolForKey(Constants::UD::charge)) << "the charging screen consumed the request";
    EXPECT_TRUE(eventNames().contains(QStringLiteral("Charge-View")));
    ASSERT_TRUE(waitUntil([&] { return home.isNull(); }));

    // With only a charging screen on the stack a new request stays pending.
    d.setBool(true, Constants::UD::charge);
    NotificationCenter::defaultCenter().post(Notifications::applicationDidBecomeActive);
    // The same pointer shows that no second charging screen was built in place of the first.
    EXPECT_EQ(top<PreviewViewController>(), charging);
    EXPECT_TRUE(d.boolForKey(Constants::UD::charge));
}

TEST_F(AppShell, HomeOutsideAStackIgnoresTheRequest)
{
    UserDefaults::standard().setBool(true, Constants::UD::onboarding);
    UserDefaults::standard().setBool(true, Constants::UD::charge);
    // No navigation controller ever holds this one, so the test owns it. Its view is loaded but
    // not shown.
    std::unique_ptr<HomeViewController> home(HomeViewController::instantiate());
    home->loadViewIfNeeded();
    home->openCharger();
    // A charging screen would have cleared the flag on loading, so a flag still set means that
    // none was opened.
    EXPECT_TRUE(UserDefaults::standard().boolForKey(Constants::UD::charge));
}

TEST(AppDelegate, PrintsTheNotificationAnswerForBothChoices)
{
    for (const bool allow : {true, false}) {
        // The answer is kept in this file. Without the removal the second pass would find the
        // "true" remembered from the first and no prompt would appear.
        QFile::remove(PushClient::defaultStateFile());
        // In place before the delegate runs, and new for each pass, so the second pass cannot
        // match the line printed in the first.
        TestHelpers::StdoutCapture out;
        AppDelegate delegate;
        EXPECT_TRUE(delegate.applicationDidFinishLaunchingWithOptions(std::nullopt));
        EXPECT_EQ(PushClient::shared().consoleLogLevel(), 6);
        EXPECT_EQ(PushClient::shared().visualLogLevel(), 0);
        EXPECT_EQ(PushClient::shared().appId(), Constants::Keys::pushAppId());
        QMessageBox *box = nullptr;
        ASSERT_TRUE(waitUntil([&] {
            for (QWidget *w : QApplication::topLevelWidgets()) {
                // The check for visibility passes over a box that was already closed but may still
                // exist.
                if (w->objectName() == QLatin1String("notificationPermissionPrompt") && w->isVisible())
                    box = qobject_cast<QMessageBox *>(w);
            }
            return box != nullptr;
        }));
        box->findChild<QPushButton *>(allow ? QStringLiteral("allow") : QStringLiteral("deny"))->click();
        // Waits for the part of the line common to both answers, so a wrong answer fails at once
        // in the comparison below instead of running into the timeout.
        ASSERT_TRUE(waitUntil([&] { return out.text().contains(QStringLiteral("User accepted notifications: ")); }));
        // Compares the whole filtered list, so a line printed twice fails as well.
        EXPECT_EQ(out.lines().filter(QStringLiteral("User accepted")),
                  QStringList{allow ? QStringLiteral("User accepted notifications: true")
                                    : QStringLiteral("User accepted notifications: false")});
        // The answer is remembered: the next launch asks nobody.
        EXPECT_EQ(PushClient::shared().rememberedPermission(), std::optional<bool>(allow));
    }
    const SceneConfiguration config
        = AppDelegate().applicationConfigurationForConnectingSceneSession(AppDelegate::kSceneRoleApplication);
    EXPECT_EQ(config.name, QStringLiteral("Default Configuration"));
    EXPECT_EQ(config.role, AppDelegate::kSceneRoleApplication);
}
