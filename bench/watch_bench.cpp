// The charger watcher in real processes, on a private system bus with a
// stand-in UPower that plugs the charger in and out:
//   plug-in: the power service's signal -> the running app's first video
//            frame, through `ampora watch` and `ampora charge`; each unplug
//            sends the app back home before the next round;
//   idle:    an `ampora watch` with nothing happening: its wake-ups (context
//            switches of all its threads) and resident memory, on UPower and
//            with no bus at all (udev's reports, or nothing).
//
// Usage: watch_bench [--rounds N] [--idle-seconds S] [--bin DIR]

#include "BenchSupport.h"
#include "FakePowerService.h"

#include <QCoreApplication>
#include <QDir>
#include <QProcess>

#include <cstdio>

namespace {

using namespace bench;

constexpr int kFrameTimeoutMs = 15000;
// Longer than the watcher's bounce guard and the app's unplug settle. The
// event loop runs throughout (waitUntil, spin): the stand-in power service
// answers the processes' calls from it. Times come from the app's trace.
constexpr int kBetweenRoundsMs = 3500;

class WatchApp : public BenchApp {
public:
    WatchApp(const QString &serverBase, const QString &bus)
        : BenchApp(serverBase)
    {
        const QByteArray video = readFile(TestEnvironment::sampleDir() + QStringLiteral("/designs/default.mp4"));
        ok_ = ok_ && !video.isEmpty() && writeFile(QStringLiteral("cache/ampora/default.mp4"), video);
        env().remove(QStringLiteral("AMPORA_POWER_SUPPLY_ROOT"));
        env().insert(QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS"), bus);
    }
    int count(const char *name) const
    {
        int n = 0;
        for (const Milestone &m : readTrace(trace()))
            n += m.name == name;
        return n;
    }
};

// Context switches of every thread of a process, and its resident kB.
struct Sample {
    qint64 switches = 0;
    qint64 rssKb = 0;
    int threads = 0;
};

Sample sample(qint64 pid)
{
    Sample s;
    const QString base = QStringLiteral("/proc/%1").arg(pid);
    const auto tasks = QDir(base + QStringLiteral("/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &task : tasks) {
        for (const QByteArray &line : readFile(base + QStringLiteral("/task/") + task + QStringLiteral("/status")).split('\n')) {
            if (line.startsWith("voluntary_ctxt_switches:") || line.startsWith("nonvoluntary_ctxt_switches:"))
                s.switches += line.mid(line.indexOf(':') + 1).trimmed().toLongLong();
        }
        ++s.threads;
    }
    for (const QByteArray &line : readFile(base + QStringLiteral("/status")).split('\n')) {
        if (line.startsWith("VmRSS:"))
            s.rssKb = line.mid(6).trimmed().split(' ').value(0).toLongLong();
    }
    return s;
}

bool runPlugIns(const TestHelpers::CatalogServerProcess &server, int rounds)
{
    std::printf("\nPlug-in: app on its home screen (offscreen), default video cached, `ampora watch` running;\n"
                "t0 = the stand-in UPower's PropertiesChanged (Online=true), end = the app's first video frame.\n");
    TestHelpers::FakePowerService power;
    if (power.address().isEmpty() || !power.start()) {
        std::printf("  FAILED: no private dbus-daemon or power service\n");
        return false;
    }
    WatchApp box(server.base(), power.address());
    if (!box.ok() || !box.start()
        || !TestHelpers::waitUntil([&] { return box.count("home-visible") > 0; }, 20000)) {
        std::printf("  FAILED: the app did not reach its home screen\n%s\n", box.logTail().constData());
        return false;
    }
    QProcess watcher;
    box.prepare(watcher);
    watcher.start(box.program(), {QStringLiteral("watch")});
    if (!watcher.waitForStarted(5000)
        || !TestHelpers::waitUntil([&] { return watcher.readAll().contains("through UPower"); }, 10000)) {
        std::printf("  FAILED: the watcher did not follow the power service\n");
        return false;
    }
    std::vector<qint64> total;
    int failures = 0;
    for (int i = 0; i < rounds && failures < 3; ++i) {
        const int homes = box.count("home-visible");
        const qint64 t0 = nowMs();
        power.setOnline(true);
        std::optional<qint64> frame;
        TestHelpers::waitUntil([&] { return bool(frame = milestone(readTrace(box.trace()), "first-video-frame", t0)); },
                  kFrameTimeoutMs);
        if (frame) {
            total.push_back(*frame - t0);
            std::printf("  plug-in %2d: %4lld ms\n", i + 1, (long long)total.back());
        } else {
            std::printf("  plug-in %2d: FAILED: no first video frame within %d ms\n", i + 1, kFrameTimeoutMs);
            ++failures;
        }
        std::fflush(stdout);
        TestHelpers::spin(1000);
        power.setOnline(false);
        // The app steps aside to a new home once the charger stays out.
        if (!TestHelpers::waitUntil([&] { return box.count("home-visible") > homes; }, 10000))
            std::printf("  (the app did not go home after unplug %d)\n", i + 1);
        TestHelpers::spin(kBetweenRoundsMs);
    }
    watcher.terminate();
    watcher.waitForFinished(3000);
    if (total.empty())
        return false;
    std::printf(" Plug-in summary over %zu rounds (%d failed):\n", total.size(), failures);
    printRow("plug-in signal -> first video frame", total, 40);
    std::printf("  bar: under 200 ms median -> %s\n", stats(total).median < 200 ? "met" : "NOT met");
    return failures == 0;
}

QByteArray following(const QByteArray &said)
{
    for (const QByteArray &line : said.split('\n')) {
        if (line.contains("following external power"))
            return line.trimmed();
    }
    return {};
}

bool runIdle(const char *label, const QString &bus, int seconds)
{
    TestHelpers::AppSandbox box;
    box.env().remove(QStringLiteral("AMPORA_POWER_SUPPLY_ROOT"));
    box.env().insert(QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS"), bus);
    QProcess watcher;
    box.prepare(watcher);
    watcher.start(box.program(), {QStringLiteral("watch")});
    QByteArray said;
    if (!watcher.waitForStarted(5000)
        || !TestHelpers::waitUntil([&] { return (said += watcher.readAll()).contains("following external power"); }, 10000)) {
        std::printf("  %s: FAILED: the watcher did not start\n", label);
        return false;
    }
    // Start-up (plugin loading, the first bus calls) is not idling.
    TestHelpers::spin(2000);
    const qint64 pid = watcher.processId();
    const Sample before = sample(pid);
    qint64 maxRss = before.rssKb;
    // The event loop runs meanwhile: the stand-in power service answers from it.
    for (int s = 0; s < seconds; s += 5) {
        TestHelpers::spin(5000);
        maxRss = std::max(maxRss, sample(pid).rssKb);
    }
    const Sample after = sample(pid);
    const double perMinute = double(after.switches - before.switches) * 60.0 / seconds;
    std::printf("  %s (%s):\n    %lld wake-ups in %d s over %d threads = %.1f a minute (bar: at most 1 -> %s); "
                "resident %lld kB, at most %lld kB (bar: under 30 MB -> %s)\n",
                label, following(said).constData(), (long long)(after.switches - before.switches),
                seconds, after.threads, perMinute, perMinute <= 1.0 ? "met" : "NOT met", (long long)after.rssKb,
                (long long)maxRss, maxRss < 30 * 1024 ? "met" : "NOT met");
    std::fflush(stdout);
    watcher.terminate();
    watcher.waitForFinished(3000);
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    TestHelpers::CatalogServerProcess server;
    if (!prepareProcessBench("watch_bench", argc, argv, server))
        return 1;
    const int rounds = intArg(argc, argv, "--rounds", 15);
    const int idleSeconds = intArg(argc, argv, "--idle-seconds", 60);

    bool ok = runPlugIns(server, rounds);

    std::printf("\nIdle watcher, nothing happening, %d s:\n", idleSeconds);
    {
        TestHelpers::FakePowerService power;
        ok = power.start() && runIdle("UPower on the system bus", power.address(), idleSeconds) && ok;
    }
    ok = runIdle("no system bus", QStringLiteral("unix:path=/nonexistent/ampora-no-bus"), idleSeconds) && ok;
    return ok ? 0 : 1;
}
