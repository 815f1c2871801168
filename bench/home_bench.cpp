// The home screen, in real processes with the sample catalog server:
//   (a) start to home screen visible: spawn -> `home-visible` and the
//       app's own main() -> `home-visible`, from AMPORA_TRACE_FILE;
//   (b) idle CPU: the home screen with its animation running, the catalog
//       loaded and nothing else happening, as % of one core from the
//       app's /proc/<pid>/stat, with the busiest threads, offscreen and,
//       when Xvfb is installed, on an X server of our own.
//
//     --window-manager runs openbox on that X server, as on a desktop.
//
// Usage: home_bench [--starts 8] [--idle-seconds 20] [--settle-seconds 3]
//                   [--no-x11] [--window-manager] [--bin DIR]

#include "BenchSupport.h"
#include "VirtualDisplay.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <map>
#include <optional>
#include <vector>

#include <unistd.h>

namespace {

using namespace bench;

constexpr int kHomeTimeoutMs = 20000;
constexpr int kCatalogTimeoutMs = 10000;
// Ends the startup runs early: each failure waits at most kHomeTimeoutMs for the screen, so an app
// that never shows it costs about 3 x 20 s, not 20 s for every requested start.
constexpr int kMaxFailures = 3;

// A BenchApp that waits for its home screen and reports failures.
class HomeApp : public BenchApp {
public:
    using BenchApp::BenchApp;

    // Reads the trace file again on every call, so it can be polled; empty until the milestone has
    // been written.
    std::optional<qint64> home() const { return milestone(readTrace(trace()), "home-visible"); }

    // Waits for the home screen; says why not when it does not come.
    bool waitForHome(QString *why) const
    {
        // The poll also ends when the app exits, so a crash is reported at once instead of after
        // the full timeout. The second exited() turns down an app that wrote its milestone and
        // then died.
        if (pollUntil([&] { return exited() || home(); }, kHomeTimeoutMs) && !exited())
            return true;
        *why = exited() ? QStringLiteral("the app exited before its home screen")
                        : QStringLiteral("no home-visible within %1 ms").arg(kHomeTimeoutMs);
        return false;
    }

    void printFailure(const QString &what) const
    {
        std::printf("  FAILED: %s\n", qPrintable(what));
        const QByteArray log = logTail();
        if (!log.trimmed().isEmpty())
            std::printf("    app output (tail):\n%s\n", log.constData());
        std::fflush(stdout);
    }
};

// Returns true only if at least one start succeeded and none failed. n must be positive, since no
// starts at all counts as a failure.
bool runStartup(const TestHelpers::CatalogServerProcess &server, int n)
{
    std::printf("\nStart to home screen visible (offscreen, onboarding done, catalog server running,\n"
                "fresh per-user folders each run):\n");
    std::vector<qint64> fromSpawn, fromMain;
    int failures = 0;
    for (int i = 0; i < n && failures < kMaxFailures; ++i) {
        HomeApp box(server.base());
        // Taken after the HomeApp is built and before start(), so the spawn figure covers start()
        // but not the construction.
        const qint64 t0 = nowMs();
        QString why;
        if (!box.ok() || !box.start()) {
            box.printFailure(QStringLiteral("could not prepare folders or start the app: %1").arg(box.appError()));
            ++failures;
            continue;
        }
        if (!box.waitForHome(&why)) {
            box.printFailure(why);
            ++failures;
            continue;
        }
        const qint64 home = *box.home();
        // Without a process-start milestone the spawn time stands in and both figures come out
        // equal. With t0 = 1000, process-start at 1040 and home at 1400, the row reads 400 ms from
        // spawn, 360 ms from main() and 40 ms between.
        const qint64 start = milestone(readTrace(box.trace()), "process-start").value_or(t0);
        fromSpawn.push_back(home - t0);
        fromMain.push_back(home - start);
        std::printf("  start %2d: spawn->home %4lld ms, main()->home %4lld ms (spawn->main %lld)\n", i + 1,
                    (long long)fromSpawn.back(), (long long)fromMain.back(), (long long)(start - t0));
        std::fflush(stdout);
    }
    if (fromSpawn.empty()) {
        std::printf("  no successful starts, giving up\n");
        return false;
    }
    std::printf(" Summary over %zu starts (%d failed):\n", fromSpawn.size(), failures);
    printRow("process-start (main) -> home-visible", fromMain);
    printRow("spawn -> home-visible", fromSpawn);
    return failures == 0;
}

// CPU clock ticks per thread (name, ticks) and the process total.
struct CpuSample {
    qint64 total = 0;
    std::map<int, std::pair<QByteArray, qint64>> threads;
    qint64 mainSwitches = 0;
};

// Empty when the process's own stat cannot be parsed, as when the process has gone. The figures
// are running totals, so a rate takes two samples.
std::optional<CpuSample> sampleCpu(int pid)
{
    const QString base = QStringLiteral("/proc/%1").arg(pid);
    const auto total = parseStat(readFile(base + QStringLiteral("/stat")));
    if (!total)
        return std::nullopt;
    CpuSample s;
    s.total = total->second;
    for (const QString &tid : QDir(base + QStringLiteral("/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        // A thread may end between the listing and this read; it is then left out and the sample
        // still stands.
        if (const auto t = parseStat(readFile(base + QStringLiteral("/task/") + tid + QStringLiteral("/stat"))))
            s.threads[tid.toInt()] = *t;
    }
    // On Linux the main thread's id equals the process id, so this task entry is the main
    // thread's. Voluntary and involuntary switches are added together.
    for (const QByteArray &line : readFile(base + QStringLiteral("/task/%1/status").arg(pid)).split('\n')) {
        if (line.startsWith("voluntary_ctxt_switches:") || line.startsWith("nonvoluntary_ctxt_switches:"))
            s.mainSwitches += line.mid(line.indexOf(':') + 1).trimmed().toLongLong();
    }
    return s;
}

// An empty display leaves the app's platform settings alone, and an xServerPid of 0 means there is
// no X server to sample. Returns false only when the measurement could not be made; missing the 3%
// bar is printed but does not fail it.
bool measureIdle(const TestHelpers::CatalogServerProcess &server, const QString &label, const QString &display,
                 int xServerPid, int settleSeconds, int idleSeconds)
{
    std::printf("\nHome idle CPU, %s:\n", qPrintable(label));
    HomeApp box(server.base());
    if (!display.isEmpty()) {
        box.env().insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        box.env().insert(QStringLiteral("DISPLAY"), display);
    }
    // The server is shared by all runs, so its output may already hold earlier fetches of the
    // catalog. Only text after this mark shows that this app has fetched it.
    const qsizetype serverMark = server.output().size();
    QString why;
    if (!box.ok() || !box.start()) {
        box.printFailure(QStringLiteral("could not prepare folders or start the app: %1").arg(box.appError()));
        return false;
    }
    if (!box.waitForHome(&why)) {
        box.printFailure(why);
        return false;
    }
    const bool catalog = pollUntil(
        [&] { return server.output().mid(serverMark).contains("GET /charge/api/collections 200"); }, kCatalogTimeoutMs);
    if (!catalog) {
        box.printFailure(QStringLiteral("the app did not fetch the catalog within %1 ms").arg(kCatalogTimeoutMs));
        return false;
    }
    QThread::msleep(unsigned(settleSeconds) * 1000);
    const QByteArray requestsBefore = server.output();

    const int pid = box.appPid();
    const long tck = sysconf(_SC_CLK_TCK);
    // CPU is sampled just before the wall clock starts and again just after it is read, so the
    // whole timed window lies between the two samples.
    const std::optional<CpuSample> a = sampleCpu(pid);
    const std::optional<CpuSample> xa = xServerPid > 0 ? sampleCpu(xServerPid) : std::nullopt;
    QElapsedTimer wall;
    wall.start();
    // Sleeps in steps so that an app that dies is noticed.
    while (wall.elapsed() < qint64(idleSeconds) * 1000 && !box.exited())
        QThread::msleep(100);
    // The real elapsed time, since the 100 ms steps can overrun idleSeconds and the rates below
    // divide by it.
    const double seconds = double(wall.nsecsElapsed()) / 1e9;
    const std::optional<CpuSample> b = sampleCpu(pid);
    const std::optional<CpuSample> xb = xServerPid > 0 ? sampleCpu(xServerPid) : std::nullopt;
    if (!a || !b || box.exited()) {
        box.printFailure(QStringLiteral("the app went away during the measurement"));
        return false;
    }
    const int newRequests = int(server.output().mid(requestsBefore.size()).count('\n'));

    // At 100 ticks per second, 45 ticks over 20.0 s are 0.45 s of CPU, or 2.25% of one core. Work
    // on several threads adds up, so the figure can pass 100%.
    const double cpu = double(b->total - a->total) / double(tck);
    const double percent = 100.0 * cpu / seconds;
    std::printf("  app CPU over %.1f s of wall time: %.2f s = %.2f%% of one core   (bar: under 3%% -> %s)\n", seconds,
                cpu, percent, percent < 3.0 ? "met" : "NOT met");
    std::printf("  main thread wake-ups (context switches): %.0f per second\n",
                double(b->mainSwitches - a->mainSwitches) / seconds);
    if (xa && xb)
        std::printf("  X server (Xvfb) CPU meanwhile: %.2f%% of one core\n",
                    100.0 * double(xb->total - xa->total) / double(tck) / seconds);
    std::printf("  catalog server requests during the window: %d\n", newRequests);

    std::vector<std::pair<qint64, QByteArray>> busiest;
    for (const auto &[tid, t] : b->threads) {
        // A thread missing from the first sample is taken to have started during the window, so
        // its whole count is used. One that ended before the second sample is not listed, though
        // the process total may include its time.
        const auto before = a->threads.find(tid);
        const qint64 ticks = t.second - (before != a->threads.end() ? before->second.second : 0);
        if (ticks > 0)
            busiest.emplace_back(ticks,
                                 t.first + (tid == pid ? QByteArray(" (main)") : " [" + QByteArray::number(tid) + "]"));
    }
    std::sort(busiest.begin(), busiest.end(), [](const auto &l, const auto &r) { return l.first > r.first; });
    std::printf("  busiest threads:");
    if (busiest.empty())
        std::printf(" none used a clock tick");
    for (size_t i = 0; i < busiest.size() && i < 5; ++i)
        std::printf("%s %s %.2f%%", i ? "," : "", busiest[i].second.constData(),
                    100.0 * double(busiest[i].first) / double(tck) / seconds);
    std::printf("\n");
    std::fflush(stdout);
    return true;
}

} // namespace

// Exits with 2 when the bench could not be prepared, 1 when a start or an idle measurement failed,
// and 0 otherwise; a skipped X11 part does not count as a failure.
int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int starts = intArg(argc, argv, "--starts", 8);
    // At least one second, because the elapsed time is the divisor of the rates.
    const int idleSeconds = std::max(1, intArg(argc, argv, "--idle-seconds", 20));
    const int settleSeconds = intArg(argc, argv, "--settle-seconds", 3);

    TestHelpers::CatalogServerProcess server;
    if (!prepareProcessBench("home_bench", argc, argv, server))
        return 2;
    std::printf("home_bench: milestones from AMPORA_TRACE_FILE (epoch ms); CPU from /proc/<pid>/stat, %ld ticks/s\n",
                sysconf(_SC_CLK_TCK));
    bool ok = true;
    // The call stands left of `&& ok`, so an earlier failure cannot short-circuit it; the idle
    // runs below do the same.
    if (starts > 0)
        ok = runStartup(server, starts) && ok;

    ok = measureIdle(server,
                     QStringLiteral("QT_QPA_PLATFORM=offscreen (a software raster backing store, as on a\n"
                                    "real X11 raster surface, minus handing the pixels to an X server)"),
                     QString(), 0, settleSeconds, idleSeconds)
        && ok;

    if (hasFlag(argc, argv, "--no-x11")) {
        std::printf("\nX11: skipped (--no-x11)\n");
    } else if (!TestHelpers::VirtualDisplay::isInstalled()) {
        std::printf("\nX11: skipped (no Xvfb installed)\n");
    } else {
        // Lives to the end of this branch, so it outlasts the app that measureIdle() starts on it
        // and ends.
        TestHelpers::VirtualDisplay display;
        if (!display.start()) {
            std::printf("\nX11: Xvfb did not start, skipped\n");
        } else {
            QString label = QStringLiteral("QT_QPA_PLATFORM=xcb on Xvfb %1 (raster surface sent to an X server)")
                                .arg(display.name());
            if (hasFlag(argc, argv, "--window-manager"))
                label += display.startWindowManager()
                    ? QStringLiteral(", openbox managing the window")
                    : QStringLiteral(", no window manager (openbox not installed or not up)");
            ok = measureIdle(server, label, display.name(), display.serverPid(), settleSeconds, idleSeconds) && ok;
        }
    }
    return ok ? 0 : 1;
}
