// Charge request to first video frame, in real processes:
//   warm: the app already on its home screen, the video cached; the charge
//         command asks it to come forward;
//   cold: no app running; the charge command starts it.
// Every app run gets its own per-user folders and trace file, and the
// figures come from the milestones the processes write there, so how often
// we look at the file does not change them.
//
//   display: the charging display's CPU in the app against ffmpeg -re.
//
// Usage: charge_bench [--warm N] [--cold N] [--display-rounds N]
//                     [--display-seconds S] [--fresh-gst-registry] [--bin DIR]

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <signal.h>
#include <unistd.h>

#include "BenchSupport.h"

namespace {

using namespace bench;

constexpr int kHomeTimeoutMs = 20000;
constexpr int kFrameTimeoutMs = 10000;
constexpr int kCommandTimeoutMs = 10000;
constexpr int kIdleAfterHomeMs = 3000; // an app that has been running a while
constexpr int kMaxFailures = 3;



// One GStreamer plugin registry for all runs, as an installed system has:
// fresh cache folders would otherwise rebuild it inside every measurement.
QString gstRegistry;

QString program()
{
    return binaryDir + QStringLiteral("/ampora");
}

struct Milestone {
    QByteArray name;
    qint64 ms = 0;
};

std::vector<Milestone> readTrace(const QString &path)
{
    std::vector<Milestone> out;
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return out;
    for (const QByteArray &line : f.readAll().split('\n')) {
        const QList<QByteArray> parts = line.trimmed().split(' ');
        bool ok = false;
        const qint64 ms = parts.size() == 2 ? parts[1].toLongLong(&ok) : 0;
        if (ok)
            out.push_back({parts[0], ms});
    }
    return out;
}

// The nth (0-based) line named `name` at or after `since`, in file order.
std::optional<qint64> milestone(const std::vector<Milestone> &trace, const char *name, qint64 since, int nth = 0)
{
    for (const Milestone &m : trace) {
        if (m.name == name && m.ms >= since && nth-- == 0)
            return m.ms;
    }
    return std::nullopt;
}

QByteArray tail(const QString &path, int bytes = 1500)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    const QByteArray all = f.readAll();
    return all.right(bytes);
}


// The sample catalog server, for the whole run. Its output goes to a file:
// a pipe nobody reads would stall it once full.

// One user's folders for one app run: onboarding done, notification
// question answered, default video in the media cache.
class Sandbox {
public:
    explicit Sandbox(const QString &serverBase)
    {
        if (!dir_.isValid())
            return;
        for (const char *sub : {"config/ampora", "cache/ampora", "data/ampora", "runtime", "power"})
            QDir().mkpath(path(QLatin1String(sub)));
        QFile::setPermissions(path(QStringLiteral("runtime")),
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        ok_ = write(QStringLiteral("config/ampora/preferences.ini"), "[General]\nonboarding=true\n")
              && write(QStringLiteral("data/ampora/push.ini"), "[General]\npermission=true\n")
              && QFile::copy(QStringLiteral(AMPORA_SAMPLE_DIR "/designs/default.mp4"),
                             path(QStringLiteral("cache/ampora/default.mp4")));
        env_ = QProcessEnvironment::systemEnvironment();
        env_.insert(QStringLiteral("XDG_CONFIG_HOME"), path(QStringLiteral("config")));
        env_.insert(QStringLiteral("XDG_CACHE_HOME"), path(QStringLiteral("cache")));
        env_.insert(QStringLiteral("XDG_DATA_HOME"), path(QStringLiteral("data")));
        env_.insert(QStringLiteral("XDG_RUNTIME_DIR"), path(QStringLiteral("runtime")));
        env_.insert(QStringLiteral("AMPORA_POWER_SUPPLY_ROOT"), path(QStringLiteral("power")));
        env_.insert(QStringLiteral("AMPORA_TRACE_FILE"), trace());
        env_.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        if (!gstRegistry.isEmpty())
            env_.insert(QStringLiteral("GST_REGISTRY"), gstRegistry);
        env_.insert(QStringLiteral("AMPORA_API_BASE_URL"), serverBase + QStringLiteral("api/"));
        env_.insert(QStringLiteral("AMPORA_DESIGNS_BASE_URL"), serverBase + QStringLiteral("designs/"));
    }
    ~Sandbox() { stopAll(); }

    bool ok() const { return ok_; }
    QString path(const QString &sub) const { return dir_.filePath(sub); }
    QString trace() const { return path(QStringLiteral("trace.log")); }
    QString appLog() const { return path(QStringLiteral("app.log")); }

    bool startApp()
    {
        app_ = std::make_unique<QProcess>();
        app_->setProcessEnvironment(env_);
        app_->setProcessChannelMode(QProcess::MergedChannels);
        app_->setStandardOutputFile(appLog());
        app_->start(program(), {});
        return app_->waitForStarted(5000);
    }
    bool appExited() const { return app_ && app_->state() == QProcess::NotRunning; }
    QString appError() const { return app_ ? app_->errorString() : QString(); }

    // Runs `ampora charge` to its end; its exit time in epoch ms, or none.
    std::optional<qint64> runCharge(QString *error)
    {
        QProcess p;
        p.setProcessEnvironment(env_);
        p.setProcessChannelMode(QProcess::MergedChannels);
        p.start(program(), {QStringLiteral("charge")});
        if (!p.waitForStarted(5000)) {
            *error = QStringLiteral("`ampora charge` did not start: %1").arg(p.errorString());
            return std::nullopt;
        }
        if (!p.waitForFinished(kCommandTimeoutMs)) {
            p.kill();
            p.waitForFinished(3000);
            *error = QStringLiteral("`ampora charge` did not finish within %1 ms").arg(kCommandTimeoutMs);
            return std::nullopt;
        }
        const qint64 end = nowMs();
        if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
            *error = QStringLiteral("`ampora charge` failed (exit %1): %2")
                         .arg(p.exitCode())
                         .arg(QString::fromLocal8Bit(p.readAll()).trimmed());
            return std::nullopt;
        }
        return end;
    }

    // Processes started in these folders; one the charge command started
    // is no child of ours, so it is found by its environment.
    std::vector<int> pids() const
    {
        std::vector<int> out;
        const QByteArray mark = "XDG_RUNTIME_DIR=" + path(QStringLiteral("runtime")).toLocal8Bit();
        for (const QString &entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
            bool isPid = false;
            const int pid = entry.toInt(&isPid);
            if (!isPid || pid == int(getpid()))
                continue;
            QFile environ(QStringLiteral("/proc/") + entry + QStringLiteral("/environ"));
            QFile stat(QStringLiteral("/proc/") + entry + QStringLiteral("/stat"));
            if (!environ.open(QIODevice::ReadOnly) || !stat.open(QIODevice::ReadOnly))
                continue;
            if (stat.readAll().contains(") Z "))
                continue;
            if (environ.readAll().split('\0').contains(mark))
                out.push_back(pid);
        }
        return out;
    }

    void stopAll()
    {
        if (app_ && app_->state() != QProcess::NotRunning) {
            app_->terminate();
            if (!app_->waitForFinished(3000)) {
                app_->kill();
                app_->waitForFinished(3000);
            }
        }
        for (int sig : {SIGTERM, SIGKILL}) {
            for (int pid : pids())
                ::kill(pid, sig);
            if (pollUntil([&] { return pids().empty(); }, 3000))
                break;
        }
        app_.reset();
    }

private:
    bool write(const QString &sub, const QByteArray &text)
    {
        QFile f(path(sub));
        return f.open(QIODevice::WriteOnly) && f.write(text) == text.size();
    }

    QTemporaryDir dir_;
    QProcessEnvironment env_;
    std::unique_ptr<QProcess> app_;
    bool ok_ = false;
};




void fail(const char *phase, int i, const QString &what, const Sandbox &box)
{
    std::printf("  %s %d: FAILED: %s\n", phase, i + 1, qPrintable(what));
    const QByteArray log = tail(box.appLog());
    if (!log.trimmed().isEmpty())
        std::printf("    app output (tail):\n%s\n", log.constData());
    std::printf("    trace:\n%s\n", tail(box.trace()).constData());
    std::fflush(stdout);
}

// Returns false when the phase had to give up.
bool runWarm(const CatalogServer &server, int n)
{
    std::printf("\nWarm: app on its home screen (offscreen), default video cached, catalog server running;\n"
                "the app is restarted between requests, since the charging display replaces its screens.\n");
    std::vector<qint64> total, spawn, toRequest, toFrame, command;
    int failures = 0;
    // Run -1 builds the shared plugin registry and is not counted.
    for (int i = gstRegistry.isEmpty() ? 0 : -1; i < n && failures < kMaxFailures; ++i) {
        Sandbox box(server.base());
        if (!box.ok() || !box.startApp()) {
            fail("warm", i, QStringLiteral("could not prepare folders or start the app: %1").arg(box.appError()), box);
            ++failures;
            continue;
        }
        if (!pollUntil([&] { return box.appExited() || milestone(readTrace(box.trace()), "home-visible", 0); },
                       kHomeTimeoutMs)
            || box.appExited()) {
            fail("warm", i,
                 box.appExited() ? QStringLiteral("the app exited before its home screen")
                                 : QStringLiteral("no home-visible within %1 ms").arg(kHomeTimeoutMs),
                 box);
            ++failures;
            continue;
        }
        QThread::msleep(kIdleAfterHomeMs);

        const qint64 t0 = nowMs();
        QString error;
        const std::optional<qint64> exited = box.runCharge(&error);
        std::optional<qint64> frame;
        if (exited) {
            pollUntil([&] { return bool(frame = milestone(readTrace(box.trace()), "first-video-frame", t0)); },
                      kFrameTimeoutMs);
            if (!frame)
                error = QStringLiteral("no first-video-frame within %1 ms of the request").arg(kFrameTimeoutMs);
        }
        if (!frame) {
            fail("warm", i, error, box);
            ++failures;
            continue;
        }
        const std::vector<Milestone> trace = readTrace(box.trace());
        // The charge command is the only process started after t0.
        const qint64 cmdStart = milestone(trace, "process-start", t0).value_or(t0);
        const qint64 request = milestone(trace, "activation-request", t0).value_or(*frame);
        if (i < 0) {
            std::printf("  warm-up (builds the plugin registry, not counted): %lld ms\n", (long long)(*frame - t0));
            continue;
        }
        total.push_back(*frame - t0);
        spawn.push_back(cmdStart - t0);
        toRequest.push_back(request - cmdStart);
        toFrame.push_back(*frame - request);
        command.push_back(*exited - t0);
        std::printf("  warm %2d: %4lld ms  (spawn->command main %lld, command main->app got request %lld, "
                    "request->first frame %lld; command exited at +%lld)\n",
                    i + 1, (long long)total.back(), (long long)spawn.back(), (long long)toRequest.back(),
                    (long long)toFrame.back(), (long long)command.back());
        std::fflush(stdout);
    }
    if (total.empty()) {
        std::printf("  warm: no successful runs, giving up\n");
        return false;
    }
    std::printf(" Warm summary over %zu runs (%d failed):\n", total.size(), failures);
    printRow("charge request -> first video frame", total, 46);
    printRow("  spawn -> charge command's main()", spawn, 46);
    printRow("  command main() -> app received the request", toRequest, 46);
    printRow("  app received request -> first video frame", toFrame, 46);
    printRow("charge command process, spawn -> exit", command, 46);
    std::printf("  bar: under 150 ms median -> %s\n", stats(total).median < 150 ? "met" : "NOT met");
    return failures == 0;
}

bool runCold(const CatalogServer &server, int n)
{
    std::printf("\nCold: no app running; `ampora charge` starts it (offscreen), default video cached,\n"
                "catalog server running.\n");
    std::vector<qint64> total, spawn, toApp, appToFrame, appToHome, homeToFrame, command;
    int failures = 0;
    for (int i = 0; i < n && failures < kMaxFailures; ++i) {
        Sandbox box(server.base());
        if (!box.ok()) {
            fail("cold", i, QStringLiteral("could not prepare folders"), box);
            ++failures;
            continue;
        }
        const qint64 t0 = nowMs();
        QString error;
        const std::optional<qint64> exited = box.runCharge(&error);
        std::optional<qint64> frame;
        if (exited) {
            pollUntil([&] { return bool(frame = milestone(readTrace(box.trace()), "first-video-frame", t0)); },
                      kFrameTimeoutMs);
            if (!frame)
                error = QStringLiteral("no first-video-frame within %1 ms of the request").arg(kFrameTimeoutMs);
        }
        if (!frame) {
            fail("cold", i, error, box);
            box.stopAll();
            ++failures;
            continue;
        }
        const std::vector<Milestone> trace = readTrace(box.trace());
        // First process-start is the command's, the second the app's.
        const qint64 cmdStart = milestone(trace, "process-start", t0, 0).value_or(t0);
        const qint64 appStart = milestone(trace, "process-start", t0, 1).value_or(cmdStart);
        // The home screen is built (and shown) on the way to the charging display.
        const std::optional<qint64> home = milestone(trace, "home-visible", t0);
        if (home) {
            appToHome.push_back(*home - appStart);
            homeToFrame.push_back(*frame - *home);
        }
        box.stopAll();
        total.push_back(*frame - t0);
        spawn.push_back(cmdStart - t0);
        toApp.push_back(appStart - cmdStart);
        appToFrame.push_back(*frame - appStart);
        command.push_back(*exited - t0);
        std::printf("  cold %2d: %4lld ms  (spawn->command main %lld, command main->app main %lld, "
                    "app main->first frame %lld%s; command exited at +%lld)\n",
                    i + 1, (long long)total.back(), (long long)spawn.back(), (long long)toApp.back(),
                    (long long)appToFrame.back(),
                    home ? qPrintable(QStringLiteral(" [main->home-visible %1, home-visible->frame %2]")
                                          .arg(*home - appStart)
                                          .arg(*frame - *home))
                         : "",
                    (long long)command.back());
        std::fflush(stdout);
    }
    if (total.empty()) {
        std::printf("  cold: no successful runs, giving up\n");
        return false;
    }
    std::printf(" Cold summary over %zu runs (%d failed):\n", total.size(), failures);
    printRow("charge request -> first video frame", total, 46);
    printRow("  spawn -> charge command's main()", spawn, 46);
    printRow("  command main() -> app's main()", toApp, 46);
    printRow("  app's main() -> first video frame", appToFrame, 46);
    if (!appToHome.empty()) {
        printRow("    app's main() -> home-visible", appToHome, 46);
        printRow("    home-visible -> first video frame", homeToFrame, 46);
    }
    printRow("charge command process, spawn -> exit", command, 46);
    std::printf("  bar: under 600 ms -> %s (median)\n", stats(total).median < 600 ? "met" : "NOT met");
    return failures == 0;
}



// CPU seconds (user + system) a process has used so far, from /proc.
std::optional<double> processCpuSeconds(int pid)
{
    const QByteArray stat = readFile(QStringLiteral("/proc/%1/stat").arg(pid));
    const int close = stat.lastIndexOf(')');
    if (close < 0)
        return std::nullopt;
    // Fields after the command name start at field 3; utime and stime are 14 and 15.
    const QList<QByteArray> fields = stat.mid(close + 2).split(' ');
    if (fields.size() < 13)
        return std::nullopt;
    const double ticks = double(fields.at(11).toLongLong() + fields.at(12).toLongLong());
    return ticks / double(sysconf(_SC_CLK_TCK));
}

double median(std::vector<double> v)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// The charging display as users get it: the app process showing it, full
// screen (offscreen), against ffmpeg decoding the same file in real time.
bool runDisplay(const CatalogServer &server, int rounds, int seconds)
{
    std::printf("\nCharging display CPU: the app after `ampora charge`, full screen offscreen, looping the\n"
                "default design; %d windows of %d s, then ffmpeg -re on the same file as often (medians).\n",
                rounds, seconds);
    Sandbox box(server.base());
    if (!box.ok() || !box.startApp()) {
        fail("display", 0, QStringLiteral("could not prepare folders or start the app"), box);
        return false;
    }
    QString error;
    if (!pollUntil([&] { return bool(milestone(readTrace(box.trace()), "home-visible", 0)); }, kHomeTimeoutMs)
        || !box.runCharge(&error)
        || !pollUntil([&] { return bool(milestone(readTrace(box.trace()), "first-video-frame", 0)); },
                      kFrameTimeoutMs)) {
        fail("display", 0, error.isEmpty() ? QStringLiteral("no charging display") : error, box);
        return false;
    }
    const std::vector<int> pids = box.pids();
    if (pids.size() != 1) {
        fail("display", 0, QStringLiteral("expected one app process, found %1").arg(pids.size()), box);
        return false;
    }
    QThread::sleep(2); // past the start's one-off work
    std::vector<double> app;
    for (int i = 0; i < rounds; ++i) {
        const std::optional<double> before = processCpuSeconds(pids.front());
        QElapsedTimer wall;
        wall.start();
        QThread::sleep(unsigned(seconds));
        const std::optional<double> after = processCpuSeconds(pids.front());
        if (!before || !after) {
            fail("display", i, QStringLiteral("the app went away"), box);
            return false;
        }
        app.push_back((*after - *before) * 10000.0 / double(wall.elapsed()));
        std::printf("  app window %d: %.3f s CPU per 10 s\n", i + 1, app.back());
    }
    box.stopAll();
    std::vector<double> ref;
    for (int i = 0; i < rounds; ++i) {
        QProcess ffmpeg;
        ffmpeg.start(QStringLiteral("ffmpeg"),
                     {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-re"), QStringLiteral("-stream_loop"),
                      QStringLiteral("-1"), QStringLiteral("-i"), QStringLiteral(AMPORA_SAMPLE_DIR "/designs/default.mp4"),
                      QStringLiteral("-t"), QString::number(seconds), QStringLiteral("-an"), QStringLiteral("-f"),
                      QStringLiteral("null"), QStringLiteral("-")});
        if (!ffmpeg.waitForStarted(5000)) {
            std::printf("  ffmpeg did not start\n");
            return false;
        }
        const qint64 pid = ffmpeg.processId();
        std::optional<double> last;
        // Sampled until it exits: a finished child's times are gone from /proc.
        while (!ffmpeg.waitForFinished(50)) {
            if (const std::optional<double> now = processCpuSeconds(int(pid)))
                last = now;
        }
        if (!last) {
            std::printf("  ffmpeg could not be measured\n");
            return false;
        }
        ref.push_back(*last * 10.0 / seconds);
        std::printf("  ffmpeg %d: %.3f s CPU per 10 s\n", i + 1, ref.back());
    }
    const double ratio = median(ref) > 0 ? median(app) / median(ref) : 0;
    std::printf(" Display summary: app %.3f s, ffmpeg -re %.3f s per 10 s; ratio %.2fx\n", median(app), median(ref),
                ratio);
    std::printf("  bar: at most 1.3x -> %s\n", ratio <= 1.3 ? "met" : "NOT met");
    return true;
}


} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], "--bin") == 0)
            binaryDir = QString::fromLocal8Bit(argv[i + 1]);
    }
    const int warm = intArg(argc, argv, "--warm", 15);
    const int cold = intArg(argc, argv, "--cold", 8);
    const int displayRounds = intArg(argc, argv, "--display-rounds", 3);
    const int displaySeconds = intArg(argc, argv, "--display-seconds", 10);
    QTemporaryDir shared;
    if (!hasFlag(argc, argv, "--fresh-gst-registry") && shared.isValid())
        gstRegistry = shared.filePath(QStringLiteral("gst-registry.bin"));

    if (!QFile::exists(program())) {
        std::fprintf(stderr, "charge_bench: %s is not built\n", qPrintable(program()));
        return 2;
    }
    CatalogServer server;
    if (!server.start()) {
        std::fprintf(stderr, "charge_bench: the catalog server did not start:\n%s\n", server.output().right(1500).constData());
        return 2;
    }
    std::printf("charge_bench: %d warm, %d cold runs; milestones from AMPORA_TRACE_FILE (epoch ms)\n", warm, cold);
    std::printf("GStreamer plugin registry: %s\n",
                gstRegistry.isEmpty() ? "fresh in every run (--fresh-gst-registry: a first start after install)"
                                      : "one for all runs, built by an uncounted warm-up run");
    bool ok = true;
    if (warm > 0)
        ok = runWarm(server, warm) && ok;
    if (cold > 0)
        ok = runCold(server, cold) && ok;
    if (displayRounds > 0 && displaySeconds > 0)
        ok = runDisplay(server, displayRounds, displaySeconds) && ok;
    return ok ? 0 : 1;
}
