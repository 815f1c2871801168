#include "app/ApplicationMain.h"
#include "prefs/BuildConfig.h"

#include "app/AppDelegate.h"
#include "app/InstanceChannel.h"
#include "app/MainStoryboard.h"
#include "app/MediaWarmUp.h"
#include "app/SceneDelegate.h"
#include "platform/core/Trace.h"
#include "platform/ui/Application.h"
#include "platform/ui/Storyboard.h"
#include "platform/ui/Theme.h"
#include "platform/ui/ViewController.h"
#include "platform/ui/Window.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QTimer>

#include <cstdio>

int applicationMain(int &argc, char **argv, const RunOptions &options)
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("ampora"));
    QApplication::setApplicationDisplayName(QStringLiteral("Ampora"));
    QApplication::setApplicationVersion(QString::fromLatin1(BuildConfig::version));
    QApplication::setDesktopFileName(QStringLiteral("ampora"));

    // One instance per user: a second start only brings the first forward.
    InstanceChannel channel;
    if (!channel.listen()) {
        if (InstanceChannel::requestActivation())
            return 0;
        std::fprintf(stderr, "ampora: could not open %s\n", qPrintable(InstanceChannel::socketPath()));
    }

    Theme::apply(app);
    registerMainStoryboard();
    Application::shared().attach();

    AppDelegate delegate;
    LaunchOptions launchOptions;
    if (options.launchedByCharge)
        launchOptions = QVariantMap{{QStringLiteral("source"), QStringLiteral("charge")}};
    delegate.applicationDidFinishLaunchingWithOptions(launchOptions);

    const SceneConfiguration config
        = delegate.applicationConfigurationForConnectingSceneSession(AppDelegate::kSceneRoleApplication);
    Q_UNUSED(config);
    SceneDelegate scene;
    auto *window = new Window;
    window->setAttribute(Qt::WA_DeleteOnClose);
    scene.window = window;
    Application::shared().setKeyWindow(window);
    window->setRootViewController(Storyboard::named(QStringLiteral("Main")).instantiateInitialViewController());
    scene.sceneWillConnectToSession();
    window->makeKeyAndVisible();

    QObject::connect(&channel, &InstanceChannel::activationRequested, &app, [] {
        Trace::mark("activation-request");
        Application::shared().activateFromOutside();
    });

    // Once the first screen is up; a charge start builds its player at once.
    if (!options.launchedByCharge)
        QTimer::singleShot(800, &app, [&app] { warmUpMediaStack(&app); });

    if (!options.screenshotFile.isEmpty()) {
        QTimer::singleShot(options.screenshotDelayMs, &app, [window, file = options.screenshotFile] {
            QDir().mkpath(QFileInfo(file).absolutePath());
            const bool ok = window && window->grab().save(file, "PNG");
            std::printf("%s %s\n", ok ? "screenshot saved to" : "could not save screenshot to", qPrintable(file));
            std::fflush(stdout);
            QApplication::exit(ok ? 0 : 1);
        });
    }
    const int rc = QApplication::exec();
    scene.sceneDidDisconnect();
    return rc;
}
