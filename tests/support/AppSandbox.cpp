/*
 * Runs the program with an environment that points its folders into one temporary directory, then
 * reads back what it left there: log, trace lines and queued events. The constructor fills env_
 * and prepare() copies it into a process, so a change to env_ reaches only processes prepared
 * later. start() keeps one long-lived process in app_, run() waits for a short one, and processes
 * held by neither are found through /proc. The destructor calls stop() while the directory still
 * exists, since members go after its body.
 */
#include "AppSandbox.h"

#include "AnalyticsQueue.h"
#include "Processes.h"
#include "TestEnvironment.h"
#include "Wait.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <signal.h>
#include <unistd.h>

namespace TestHelpers {

AppSandbox::AppSandbox()
{
    for (const char *sub : {"config", "cache", "data", "runtime", "power"})
        QDir().mkpath(path(QLatin1String(sub)));
    // The XDG base directory specification wants the runtime folder open to its owner alone, mode
    // 0700.
    QFile::setPermissions(path(QStringLiteral("runtime")),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    env_ = QProcessEnvironment::systemEnvironment();
    env_.insert(QStringLiteral("XDG_CONFIG_HOME"), path(QStringLiteral("config")));
    env_.insert(QStringLiteral("XDG_CACHE_HOME"), path(QStringLiteral("cache")));
    env_.insert(QStringLiteral("XDG_DATA_HOME"), path(QStringLiteral("data")));
    env_.insert(QStringLiteral("XDG_STATE_HOME"), path(QStringLiteral("state")));
    env_.insert(QStringLiteral("XDG_RUNTIME_DIR"), path(QStringLiteral("runtime")));
    env_.insert(QStringLiteral("AMPORA_POWER_SUPPLY_ROOT"), path(QStringLiteral("power")));
    env_.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env_.insert(QStringLiteral("AMPORA_TRACE_FILE"), path(QStringLiteral("trace.txt")));
    // No catalog server unless a caller points at one.
    useCatalog(QStringLiteral("http://127.0.0.1:9/charge/"));
}

AppSandbox::~AppSandbox()
{
    stop();
}

QString AppSandbox::program()
{
    return TestEnvironment::binaryDir() + QStringLiteral("/ampora");
}

void AppSandbox::useCatalog(const QString &base)
{
    // The parts are simply appended, so base must end in a slash: ".../charge/" gives
    // ".../charge/api/" and ".../charge/designs/".
    env_.insert(QStringLiteral("AMPORA_API_BASE_URL"), base + QStringLiteral("api/"));
    env_.insert(QStringLiteral("AMPORA_DESIGNS_BASE_URL"), base + QStringLiteral("designs/"));
}

bool AppSandbox::writeFile(const QString &sub, const QByteArray &data) const
{
    const QString file = path(sub);
    QDir().mkpath(QFileInfo(file).path());
    QFile f(file);
    // A short write counts as failure, as does a file that does not open; an existing file is
    // replaced.
    return f.open(QIODevice::WriteOnly) && f.write(data) == data.size();
}

QList<QJsonObject> AppSandbox::events() const
{
    return queuedEvents(queueFile());
}

QStringList AppSandbox::eventNames() const
{
    return queuedEventNames(queueFile());
}

bool AppSandbox::start(const QStringList &args)
{
    // Replacing app_ destroys an earlier QProcess, which kills its process if that is still
    // running.
    app_ = std::make_unique<QProcess>();
    prepare(*app_);
    app_->setStandardOutputFile(logFile());
    app_->start(program(), args);
    return app_->waitForStarted();
}

bool AppSandbox::waitUntilServing() const
{
    // Home is shown once it appeared, not when it was built: only then has it
    // looked for a stored charge request.
    return waitUntil([&] { return QFile::exists(socketFile()) && traced("home-visible") > 0; });
}

int AppSandbox::traced(const char *milestone) const
{
    // The path comes from env_, so a caller who moved the trace file is followed. Before the app
    // has written it, the count is 0.
    QFile f(env_.value(QStringLiteral("AMPORA_TRACE_FILE")));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    int n = 0;
    // The added space makes the whole first word match: "home" does not count a "home-visible"
    // line.
    for (const QByteArray &line : f.readAll().split('\n'))
        n += line.startsWith(QByteArray(milestone).append(' '));
    return n;
}

QString AppSandbox::output() const
{
    QFile f(logFile());
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

void AppSandbox::prepare(QProcess &p) const
{
    p.setProcessEnvironment(env_);
    p.setProcessChannelMode(QProcess::MergedChannels);
}

int AppSandbox::run(const QStringList &args, QString *out) const
{
    QProcess p;
    prepare(p);
    p.start(program(), args);
    p.waitForFinished(30000);
    // The channels are merged by prepare(), so this holds standard error too.
    if (out)
        *out = QString::fromUtf8(p.readAll());
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
}

QList<int> AppSandbox::instancePids() const
{
    QList<int> out;
    // Compared with whole entries of the NUL-separated environ below, so a folder whose path
    // merely begins the same does not match.
    const QByteArray mark = "XDG_RUNTIME_DIR=" + path(QStringLiteral("runtime")).toLocal8Bit();
    // Canonical, because /proc/<pid>/exe leads to the real file: a build folder reached through a
    // symbolic link would otherwise never compare equal.
    const QString program = QFileInfo(AppSandbox::program()).canonicalFilePath();
    for (const QString &pid : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool ok = false;
        const int n = pid.toInt(&ok);
        if (!ok || n == int(getpid()))
            continue;
        QFile environ(QStringLiteral("/proc/") + pid + QStringLiteral("/environ"));
        QFile stat(QStringLiteral("/proc/") + pid + QStringLiteral("/stat"));
        // A process may end between the listing and this open, or belong to another user; either
        // way it is passed over.
        if (!environ.open(QIODevice::ReadOnly) || !stat.open(QIODevice::ReadOnly))
            continue;
        // A zombie keeps its /proc entry until its parent reaps it. Counted as live, it would make
        // stop() wait for something no signal can end.
        if (stat.readAll().contains(") Z "))
            continue;
        // Only the program itself: its children (GStreamer's plug-in
        // scanner, say) share its folders but are no instance.
        if (QFileInfo(QStringLiteral("/proc/") + pid + QStringLiteral("/exe")).canonicalFilePath() != program)
            continue;
        if (environ.readAll().split('\0').contains(mark))
            out.append(n);
    }
    return out;
}

void AppSandbox::stopStrays() const
{
    for (int pid : instancePids())
        ::kill(pid, SIGTERM);
}

void AppSandbox::stop()
{
    if (app_)
        stopProcess(*app_, 5000);
    // SIGTERM first, and SIGKILL only if some instance is left after 3 seconds. The pids are
    // listed anew for each round and each poll, so one that appears meanwhile is seen too.
    for (int sig : {SIGTERM, SIGKILL}) {
        for (int pid : instancePids())
            ::kill(pid, sig);
        if (pollUntil([&] { return instancePids().isEmpty(); }, 3000))
            break;
    }
}

} // namespace TestHelpers
