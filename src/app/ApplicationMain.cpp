#include "app/ApplicationMain.h"
#include "config/BuildConfig.h"

#include "app/AppDelegate.h"
#include "app/InstanceChannel.h"
#include "app/LeaveOnUnplug.h"
#include "app/Logging.h"
#include "app/MainStoryboard.h"
#include "app/MediaWarmUp.h"
#include "app/SceneDelegate.h"
#include "charging/PreviewViewController.h"
#include "core/Device.h"
#include "core/LogSink.h"
#include "core/Trace.h"
#include "core/UserDefaults.h"
#include "ui/Application.h"
#include "ui/NavigationController.h"
#include "ui/Storyboard.h"
#include "ui/Theme.h"
#include "ui/ViewController.h"
#include "ui/Window.h"
#include "config/Constants.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QPointer>
#include <QSocketNotifier>
#include <QThread>
#include <QTimer>

#include <cstdio>

#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {
// A charge request that reaches a charging display already on top is
// answered by it; left stored, it would open the display again at the
// next start.
void consumeAnsweredChargeRequest(Window *window)
{
    auto *nav = qobject_cast<NavigationController *>(window->rootViewController());
    auto *top = nav ? qobject_cast<PreviewViewController *>(nav->topViewController()) : nullptr;
    if (!top || top->design)
        return;
    UserDefaults &defaults = UserDefaults::standard();
    defaults.sync(); // the charge command wrote it
    if (defaults.boolForKey(Constants::UD::charge)) {
        defaults.setBool(false, Constants::UD::charge);
        defaults.sync();
        // Left windowed with Esc: the new request brings the show back whole.
        top->answerChargeRequest();
    }
}
int signalPipe[2] = {-1, -1};

void onQuitSignal(int)
{
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = ::write(signalPipe[1], &byte, 1);
}

// SIGTERM, SIGINT and SIGHUP quit as Ctrl+Q does: the windows close, so the
// display gives its screen-saver hold back, and the channel removes its
// socket and lock on the way out. Their default action leaves all three.
void quitOnSignals(QObject *context)
{
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, signalPipe) != 0)
        return;
    auto *notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, context);
    QObject::connect(notifier, &QSocketNotifier::activated, context, [] {
        char byte;
        [[maybe_unused]] const ssize_t n = ::read(signalPipe[0], &byte, 1);
        qCInfo(lcApp) << "quitting on a signal";
        QApplication::closeAllWindows();
        QApplication::quit();
    });
    struct sigaction action {};
    action.sa_handler = onQuitSignal;
    ::sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int sig : {SIGTERM, SIGINT, SIGHUP})
        ::sigaction(sig, &action, nullptr);
}
} // namespace

int applicationMain(int &argc, char **argv, const RunOptions &options)
{
    // Started by the charge command or the watcher, nobody reads stderr.
    LogSink::install(QStringLiteral("ampora"));
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("ampora"));
    QApplication::setApplicationDisplayName(QStringLiteral("Ampora"));
    QApplication::setApplicationVersion(QString::fromLatin1(BuildConfig::version));
    QApplication::setDesktopFileName(QStringLiteral("ampora"));

    // One instance per user: a second start only brings the first forward,
    // and never runs beside it, however long the first takes to answer.
    InstanceChannel channel;
    for (int attempt = 0; !channel.listen(); ++attempt) {
        switch (InstanceChannel::requestActivation()) {
        case InstanceChannel::Activation::Answered:
            return 0;
        case InstanceChannel::Activation::NoAnswer:
            qCWarning(lcApp, "the running instance%s did not answer within %d s; not starting a second",
                      qPrintable(InstanceChannel::describeRunning()), InstanceChannel::kActivationWaitMs / 1000);
            return 1;
        case InstanceChannel::Activation::NoInstance:
            // It ended meanwhile, or someone was just looking at the lock.
            if (attempt == 20) {
                qCWarning(lcApp, "could not take %s", qPrintable(InstanceChannel::lockPath()));
                return 1;
            }
            QThread::msleep(20);
            break;
        }
    }

    quitOnSignals(&app);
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
    // The size, place and maximised state the user left it in; a screenshot
    // run keeps the default size, so its pictures compare.
    if (options.screenshotFile.isEmpty())
        window->restoreSavedGeometry();
    if (options.launchedByCharge)
        window->fullScreenOnPrimaryNext();
    window->setRootViewController(Storyboard::named(QStringLiteral("Main")).instantiateInitialViewController());
    scene.sceneWillConnectToSession();
    window->makeKeyAndVisible();

    QObject::connect(&channel, &InstanceChannel::activationRequested, &app, [window = QPointer<Window>(window)] {
        Trace::mark("activation-request");
        Application::shared().activateFromOutside();
        if (window)
            consumeAnsweredChargeRequest(window);
    });

    LeaveOnUnplug leaveOnUnplug(window, &Device::current().powerSource(), options.launchedByCharge);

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
