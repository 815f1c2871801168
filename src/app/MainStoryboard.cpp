/*
 * Gives the "Main" layout a factory for each screen name instead of a finished screen, so each run
 * of a factory builds a new one.
 */
#include "app/MainStoryboard.h"

#include "charging/PreviewViewController.h"
#include "ui/NavigationController.h"
#include "ui/Storyboard.h"
#include "screens/AllViewController.h"
#include "screens/HomeViewController.h"
#include "screens/HowtoViewController.h"
#include "screens/OnboardingViewController.h"
#include "screens/SettingsViewController.h"

void registerMainStoryboard()
{
    Storyboard &main = Storyboard::named(QStringLiteral("Main"));
    // The name is a plain string key: a lookup has to spell it the same way, and the compiler
    // cannot check that.
    main.registerViewController(QStringLiteral("HomeViewController"), [] { return new HomeViewController; });
    main.registerViewController(QStringLiteral("OnboardingViewController"),
                                [] { return new OnboardingViewController; });
    main.registerViewController(QStringLiteral("PreviewViewController"), [] { return new PreviewViewController; });
    main.registerViewController(QStringLiteral("AllViewController"), [] { return new AllViewController; });
    main.registerViewController(QStringLiteral("SettingsViewController"), [] { return new SettingsViewController; });
    main.registerViewController(QStringLiteral("HowtoViewController"), [] { return new HowtoViewController; });
    // The home screen is created inside the lambda, so each run gets its own navigation stack and
    // home screen.
    main.setInitialViewController([] {
        auto *nav = new NavigationController(HomeViewController::instantiate());
        nav->setTintColor(Qt::white);
        return nav;
    });
}
