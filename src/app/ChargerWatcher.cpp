#include "app/ChargerWatcher.h"

#include "app/Logging.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QProcess>
#include <QSaveFile>
#include <QSettings>
#include <QStandardPaths>

#include <cstdio>
#include <cstring>

ChargerWatcher::ChargerWatcher(PowerSource *source, Request request, QObject *parent)
    : QObject(parent)
    , source_(source)
    , request_(std::move(request))
    , lastKnown_(source->state())
{
    sinceChange_.start();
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
    const bool settled = sinceChange_.elapsed() >= kSettleMs;
    sinceChange_.restart();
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

int status()
{
    QLockFile lock(lockPath());
    qint64 pid = 0;
    QString host, app;
    const bool running = !lock.tryLock(0) && lock.getLockInfo(&pid, &host, &app);
    if (!running)
        lock.unlock();
    std::printf("autostart: %s\n", autostartEnabled() ? "enabled" : "disabled");
    if (running)
        std::printf("watcher: running (pid %lld)\n", static_cast<long long>(pid));
    else
        std::printf("watcher: not running\n");
    return 0;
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
    std::printf("ampora watch: following external power through %s\n", names[int(power.backend())]);
    std::fflush(stdout);
    QObject::connect(&power, &PowerSource::backendChanged, [&names](PowerSource::Backend backend) {
        std::printf("ampora watch: now following external power through %s\n", names[int(backend)]);
        std::fflush(stdout);
    });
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
    if (argc > 3 || (!option.isEmpty() && option != u"--enable" && option != u"--disable" && option != u"--status")) {
        std::fprintf(stderr, "ampora watch: unknown option (use --enable, --disable or --status)\n");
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
    return watch();
}
