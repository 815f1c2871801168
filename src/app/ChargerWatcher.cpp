#include "app/ChargerWatcher.h"

#include "app/Logging.h"
#include "core/PowerSupplyFiles.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QProcess>
#include <QSaveFile>
#include <QSettings>
#include <QSocketNotifier>
#include <QStandardPaths>
#include <QThread>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <optional>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {
qint64 steadyMs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}
} // namespace

ChargerWatcher::ChargerWatcher(PowerSource *source, Request request, QObject *parent, Milliseconds now)
    : QObject(parent)
    , source_(source)
    , request_(std::move(request))
    , now_(now ? std::move(now) : Milliseconds(steadyMs))
    , lastKnown_(source->state())
    , lastChange_(now_())
{
    connect(source_, &PowerSource::stateChanged, this, &ChargerWatcher::onState);
    // A source that comes (back) is read afresh: what it says first is where
    // things stand, not something that just happened.
    connect(source_, &PowerSource::backendChanged, this, [this] { baseline_ = true; });
}

void ChargerWatcher::onState(PowerSource::State state)
{
    // Unknown is a gap in what we know (the service restarting), not a change.
    if (state == PowerSource::State::unknown)
        return;
    if (baseline_) {
        baseline_ = false;
        lastKnown_ = state;
        return;
    }
    const qint64 at = now_();
    const bool settled = at - lastChange_ >= kSettleMs;
    lastChange_ = at;
    const bool plugIn = lastKnown_ == PowerSource::State::disconnected && state == PowerSource::State::connected;
    lastKnown_ = state;
    if (settled)
        recentRequest_ = false;
    if (!plugIn || recentRequest_)
        return;
    recentRequest_ = true;
    ++requests_;
    qCInfo(lcApp) << "charger connected: asking for the charging display";
    request_();
}

namespace {
const QString kAutostartName = QStringLiteral("ampora-watch.desktop");

QString runtimeDir()
{
    const QString dir = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    return dir.isEmpty() ? QDir::tempPath() : dir;
}

QString lockPath()
{
    return runtimeDir() + QStringLiteral("/ampora-watch.lock");
}

// What a watcher started with --start says.
QString logPath()
{
    return runtimeDir() + QStringLiteral("/ampora-watch.log");
}

QString userAutostartFile()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + QStringLiteral("/autostart/")
        + kAutostartName;
}

// The entry the desktop would start at login: the user's own wins over
// the system's (XDG_CONFIG_DIRS).
std::optional<QString> effectiveAutostartFile()
{
    if (QFileInfo::exists(userAutostartFile()))
        return userAutostartFile();
    QByteArray dirs = qgetenv("XDG_CONFIG_DIRS");
    if (dirs.isEmpty())
        dirs = "/etc/xdg";
    for (const QByteArray &dir : dirs.split(':')) {
        const QString file = QString::fromLocal8Bit(dir) + QStringLiteral("/autostart/") + kAutostartName;
        if (!dir.isEmpty() && QFileInfo::exists(file))
            return file;
    }
    return std::nullopt;
}

bool autostartEnabled()
{
    const std::optional<QString> file = effectiveAutostartFile();
    if (!file)
        return false;
    QSettings entry(*file, QSettings::IniFormat);
    entry.beginGroup(QStringLiteral("Desktop Entry"));
    return entry.value(QStringLiteral("Hidden")).toString() != QLatin1String("true")
        && entry.value(QStringLiteral("X-GNOME-Autostart-enabled")).toString() != QLatin1String("false");
}

bool writeUserEntry(const QByteArray &contents)
{
    const QString file = userAutostartFile();
    QDir().mkpath(QFileInfo(file).absolutePath());
    QSaveFile out(file);
    if (!out.open(QIODevice::WriteOnly) || out.write(contents) != contents.size() || !out.commit()) {
        std::fprintf(stderr, "ampora watch: could not write %s\n", qPrintable(file));
        return false;
    }
    return true;
}

QByteArray desktopEntry(bool hidden)
{
    QByteArray text = "[Desktop Entry]\n"
                      "Type=Application\n"
                      "Name=Ampora charger watcher\n"
                      "Comment=Starts the charging display when a charger is plugged in\n"
                      "Icon=app.ampora.Ampora\n"
                      "NoDisplay=true\n";
    if (hidden)
        return text + "Hidden=true\n";
    // Quoted for the desktop entry Exec rules: a path with spaces still works.
    QString exec = QCoreApplication::applicationFilePath();
    exec.replace(QLatin1Char('\\'), QStringLiteral("\\\\")).replace(QLatin1Char('"'), QStringLiteral("\\\""));
    return text + "Exec=\"" + exec.toUtf8() + "\" watch\nX-GNOME-Autostart-enabled=true\n";
}

// The running watcher's pid (0 when it cannot be read yet), found without
// taking its lock: a watcher starting at that moment must not find the
// lock taken by someone who only looked. The watcher holds an advisory
// lock on the file for as long as it runs (QLockFile does), so a file left
// by one that died is no sign of life.
std::optional<qint64> runningWatcher()
{
    const int fd = ::open(QFile::encodeName(lockPath()).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    const bool held = ::flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    ::close(fd);
    if (!held)
        return std::nullopt;
    qint64 pid = 0;
    QString host, app;
    QLockFile(lockPath()).getLockInfo(&pid, &host, &app);
    return pid;
}

// How the watcher would follow the charger on this machine, as PowerSource
// chooses: UPower when its name is on the system bus (asked of the bus
// alone, so a daemon that is slow to answer cannot hold this up), else a
// Mains or USB supply in the power supply folder.
QByteArray plugInsLine()
{
    const QString root = PowerSupplyFiles::root();
    if (qEnvironmentVariableIsEmpty("AMPORA_POWER_SUPPLY_ROOT")) {
        const QDBusConnection bus = QDBusConnection::systemBus();
        if (bus.isConnected() && bus.interface()
            && bus.interface()->isServiceRegistered(QStringLiteral("org.freedesktop.UPower")).value())
            return "plug-ins: seen through UPower";
    }
    const QDir supplies(root);
    for (const QString &name : supplies.entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::System)) {
        const QString type = PowerSupplyFiles::read(supplies.filePath(name) + QStringLiteral("/type"));
        if ((type == u"Mains" || type == u"USB")
            && !PowerSupplyFiles::read(supplies.filePath(name) + QStringLiteral("/online")).isEmpty())
            return "plug-ins: seen through the power supply files (" + QFile::encodeName(root) + ")";
    }
    return "plug-ins cannot be seen here: no UPower on the system bus, no Mains or USB supply in "
        + QFile::encodeName(root);
}

int status()
{
    std::printf("autostart: %s\n", autostartEnabled() ? "enabled" : "disabled");
    if (const std::optional<qint64> pid = runningWatcher())
        std::printf("watcher: running (pid %lld)\n", static_cast<long long>(*pid));
    else
        std::printf("watcher: not running\n");
    std::printf("%s\n", plugInsLine().constData());
    return 0;
}

constexpr int kStartStopWaitMs = 5000;

bool waitFor(const std::function<bool()> &done, int ms)
{
    const QDeadlineTimer deadline(ms);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QThread::msleep(20);
    }
    return true;
}

// Starts a watcher apart from this process and waits until it runs.
int start()
{
    if (const std::optional<qint64> pid = runningWatcher()) {
        std::printf("ampora watch: already running (pid %lld)\n", static_cast<long long>(*pid));
        return 0;
    }
    QProcess process;
    process.setProgram(QCoreApplication::applicationFilePath());
    process.setArguments({QStringLiteral("watch")});
    // Whoever asked (the app, reading our output through a pipe) goes away
    // long before the watcher does, and writing to a closed pipe would end
    // it: what it says goes to a log of this run instead.
    QFile::remove(logPath());
    process.setStandardInputFile(QProcess::nullDevice());
    process.setStandardOutputFile(logPath(), QIODevice::Append);
    process.setStandardErrorFile(logPath(), QIODevice::Append);
    qint64 started = 0;
    if (!process.startDetached(&started)) {
        std::fprintf(stderr, "ampora watch: could not start %s watch\n",
                     qPrintable(QCoreApplication::applicationFilePath()));
        return 1;
    }
    // Running once it holds the lock; one that ended has lost to another.
    std::optional<qint64> pid;
    waitFor([&] { return (pid = runningWatcher()).has_value() || ::kill(pid_t(started), 0) != 0; }, kStartStopWaitMs);
    if (!pid)
        pid = runningWatcher();
    if (!pid) {
        std::fprintf(stderr, "ampora watch: the watcher did not start\n");
        return 1;
    }
    std::printf("ampora watch: running (pid %lld), output in %s\n", static_cast<long long>(*pid),
                qPrintable(logPath()));
    return 0;
}

// Asks the running watcher to end (SIGTERM, on which it lets go of its
// lock), killing it if it has not within a few seconds.
int stop()
{
    const std::optional<qint64> pid = runningWatcher();
    if (!pid) {
        std::printf("ampora watch: not running\n");
        return 0;
    }
    const auto gone = [] { return !runningWatcher().has_value(); };
    for (const int sig : {SIGTERM, SIGKILL}) {
        if (*pid <= 0 || ::kill(pid_t(*pid), sig) != 0) {
            std::fprintf(stderr, "ampora watch: could not stop pid %lld: %s\n", static_cast<long long>(*pid),
                         std::strerror(errno));
            return 1;
        }
        if (waitFor(gone, kStartStopWaitMs)) {
            std::printf("ampora watch: stopped (pid %lld)\n", static_cast<long long>(*pid));
            return 0;
        }
    }
    std::fprintf(stderr, "ampora watch: pid %lld still runs\n", static_cast<long long>(*pid));
    return 1;
}

int signalPipe[2] = {-1, -1};

void onStopSignal(int)
{
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = ::write(signalPipe[1], &byte, 1);
}

// SIGTERM and SIGINT end the event loop, so the lock goes as the watcher
// ends rather than being left for the next one to find stale.
void quitOnStopSignals(QObject *context)
{
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, signalPipe) != 0)
        return;
    auto *notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, context);
    QObject::connect(notifier, &QSocketNotifier::activated, context, [] {
        std::printf("ampora watch: stopping\n");
        std::fflush(stdout);
        QCoreApplication::quit();
    });
    struct sigaction action { };
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGINT, &action, nullptr);
}

int watch()
{
    QLockFile lock(lockPath());
    lock.setStaleLockTime(0);
    if (!lock.tryLock(0)) {
        qint64 pid = 0;
        QString host, app;
        lock.getLockInfo(&pid, &host, &app);
        std::fprintf(stderr, "ampora watch: already running (pid %lld)\n", static_cast<long long>(pid));
        return 1;
    }
    PowerSource power;
    const char *names[] = {"nothing (no power service, no power supply found): plug-ins cannot be seen", "UPower",
                           power.hasSupplyMonitor() ? "the power supply files, as udev reports changes"
                                                    : "the power supply files, read every 3 s"};
    // Said once the first reading is in (the power service answers
    // without our waiting), so that what follows is news.
    const auto announce = [&power, &names] {
        std::printf("ampora watch: following external power through %s\n", names[int(power.backend())]);
        std::fflush(stdout);
        QObject::connect(&power, &PowerSource::backendChanged, [&names](PowerSource::Backend backend) {
            std::printf("ampora watch: now following external power through %s\n", names[int(backend)]);
            std::fflush(stdout);
        });
    };
    if (power.hasRead())
        announce();
    else
        QObject::connect(&power, &PowerSource::refreshed, &power, announce, Qt::SingleShotConnection);
    quitOnStopSignals(&power);
    const QString self = QCoreApplication::applicationFilePath();
    ChargerWatcher watcher(&power, [self] {
        // Exactly what the charge command does, done by it.
        if (!QProcess::startDetached(self, {QStringLiteral("charge")}))
            std::fprintf(stderr, "ampora watch: could not run %s charge\n", qPrintable(self));
    });
    return QCoreApplication::exec();
}
} // namespace

int runWatchCommand(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("ampora"));
    const QString option = argc > 2 ? QString::fromLocal8Bit(argv[2]) : QString();
    const QStringList options{QStringLiteral("--enable"), QStringLiteral("--disable"), QStringLiteral("--status"),
                              QStringLiteral("--start"), QStringLiteral("--stop")};
    if (argc > 3 || (!option.isEmpty() && !options.contains(option))) {
        std::fprintf(stderr, "ampora watch: unknown option (use --enable, --disable, --status, --start or --stop)\n");
        return 2;
    }
    if (option == u"--enable") {
        if (!writeUserEntry(desktopEntry(false)))
            return 1;
        std::printf("ampora watch: starts at login (%s)\n", qPrintable(userAutostartFile()));
        return 0;
    }
    if (option == u"--disable") {
        if (!writeUserEntry(desktopEntry(true)))
            return 1;
        std::printf("ampora watch: will not start at login (%s)\n", qPrintable(userAutostartFile()));
        return 0;
    }
    if (option == u"--status")
        return status();
    if (option == u"--start")
        return start();
    if (option == u"--stop")
        return stop();
    return watch();
}
