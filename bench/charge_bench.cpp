// Charge request to first video frame, in real processes:
//   warm: the app already on its home screen, the video cached; the charge
//         command asks it to come forward;
//   cold: no app running; the charge command starts it.
// Every app run gets its own per-user folders and trace file, and the
// figures come from the milestones the processes write there, so how often
// we look at the file does not change them.
//
//   display: the charging display's CPU in the app, full screen on each
//            screen of the list (offscreen; by default 1920x1080,
//            2560x1600, 3840x2160 and 3840x2160@2, that is at
//            QT_SCALE_FACTOR=2), against ffmpeg -re decoding the same file
//            and, when mpv is installed, mpv showing it full screen on an
//            Xvfb screen of that size; the app's memory and descriptors over
//            each window. Each round is one app run and one ffmpeg run right
//            after it.
//
// The design is phone-sized (1080x1920 H.264, 30 fps, 6 Mbit/s, made once
// with ffmpeg and kept in the temp folder), or --file F.
//
// Usage: charge_bench [--warm N] [--cold N] [--display-rounds N]
//                     [--display-seconds S] [--fresh-gst-registry] [--bin DIR]
//                     [--file F] [--no-mpv] [--screens LIST]

#include "BenchSupport.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <optional>
#include <vector>

#include <unistd.h>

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
// The design every run shows, and the offscreen screen the app gets.
QString designFile;
QString platform;
bool withMpv = true;

// One app run's folders with the default video already in the media cache.
class ChargeApp : public BenchApp {
public:
    explicit ChargeApp(const QString &serverBase)
        : BenchApp(serverBase)
    {
        const QByteArray video = readFile(designFile);
        ok_ = ok_ && !video.isEmpty() && writeFile(QStringLiteral("cache/ampora/default.mp4"), video);
        if (!platform.isEmpty())
            env().insert(QStringLiteral("QT_QPA_PLATFORM"), platform);
        if (!gstRegistry.isEmpty())
            env().insert(QStringLiteral("GST_REGISTRY"), gstRegistry);
    }

    // Runs `ampora charge` to its end; its exit time in epoch ms, or none.
    std::optional<qint64> runCharge(QString *error)
    {
        QProcess p;
        prepare(p);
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

    // A charge request at t0: when the command exited and when the first
    // video frame showed, or why not.
    struct Request {
        std::optional<qint64> exited;
        std::optional<qint64> frame;
        QString error;
    };
    Request requestCharge(qint64 t0)
    {
        Request r;
        r.exited = runCharge(&r.error);
        if (r.exited) {
            pollUntil([&] { return bool(r.frame = milestone(readTrace(trace()), "first-video-frame", t0)); },
                      kFrameTimeoutMs);
            if (!r.frame)
                r.error = QStringLiteral("no first-video-frame within %1 ms of the request").arg(kFrameTimeoutMs);
        }
        return r;
    }
};

void fail(const char *phase, int i, const QString &what, const ChargeApp &box)
{
    std::printf("  %s %d: FAILED: %s\n", phase, i + 1, qPrintable(what));
    const QByteArray log = box.logTail();
    if (!log.trimmed().isEmpty())
        std::printf("    app output (tail):\n%s\n", log.constData());
    std::printf("    trace:\n%s\n", readFile(box.trace()).right(1500).constData());
    std::fflush(stdout);
}

// Returns false when the phase had to give up.
bool runWarm(const TestHelpers::CatalogServerProcess &server, int n)
{
    std::printf("\nWarm: app on its home screen (offscreen), default video cached, catalog server running;\n"
                "the app is restarted between requests, since the charging display replaces its screens.\n");
    std::vector<qint64> total, spawn, toRequest, toFrame, command;
    int failures = 0;
    // Run -1 builds the shared plugin registry and is not counted.
    for (int i = gstRegistry.isEmpty() ? 0 : -1; i < n && failures < kMaxFailures; ++i) {
        ChargeApp box(server.base());
        if (!box.ok() || !box.start()) {
            fail("warm", i, QStringLiteral("could not prepare folders or start the app: %1").arg(box.appError()), box);
            ++failures;
            continue;
        }
        if (!pollUntil([&] { return box.exited() || milestone(readTrace(box.trace()), "home-visible", 0); },
                       kHomeTimeoutMs)
            || box.exited()) {
            fail("warm", i,
                 box.exited() ? QStringLiteral("the app exited before its home screen")
                              : QStringLiteral("no home-visible within %1 ms").arg(kHomeTimeoutMs),
                 box);
            ++failures;
            continue;
        }
        QThread::msleep(kIdleAfterHomeMs);

        const qint64 t0 = nowMs();
        const ChargeApp::Request request = box.requestCharge(t0);
        const std::optional<qint64> &exited = request.exited;
        const std::optional<qint64> &frame = request.frame;
        if (!frame) {
            fail("warm", i, request.error, box);
            ++failures;
            continue;
        }
        const std::vector<Milestone> trace = readTrace(box.trace());
        // The charge command is the only process started after t0.
        const qint64 cmdStart = milestone(trace, "process-start", t0).value_or(t0);
        const qint64 received = milestone(trace, "activation-request", t0).value_or(*frame);
        if (i < 0) {
            std::printf("  warm-up (builds the plugin registry, not counted): %lld ms\n", (long long)(*frame - t0));
            continue;
        }
        total.push_back(*frame - t0);
        spawn.push_back(cmdStart - t0);
        toRequest.push_back(received - cmdStart);
        toFrame.push_back(*frame - received);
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

bool runCold(const TestHelpers::CatalogServerProcess &server, int n)
{
    std::printf("\nCold: no app running; `ampora charge` starts it (offscreen), default video cached,\n"
                "catalog server running.\n");
    std::vector<qint64> total, spawn, toApp, appToFrame, appToHome, homeToFrame, command;
    int failures = 0;
    for (int i = 0; i < n && failures < kMaxFailures; ++i) {
        ChargeApp box(server.base());
        if (!box.ok()) {
            fail("cold", i, QStringLiteral("could not prepare folders"), box);
            ++failures;
            continue;
        }
        const qint64 t0 = nowMs();
        const ChargeApp::Request request = box.requestCharge(t0);
        const std::optional<qint64> &exited = request.exited;
        const std::optional<qint64> &frame = request.frame;
        if (!frame) {
            fail("cold", i, request.error, box);
            box.stop();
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
        box.stop();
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

// The charging display as users get it: the app process showing it, full
// screen (offscreen), against ffmpeg decoding the same file in real time.
// Each round starts the app, charges, measures one window and quits it, then
// runs ffmpeg as long: the pair sees the same machine, which on a shared host
// drifts by a fifth within a minute. (Stopping the app for ffmpeg instead
// would not do: a pipeline stopped for seconds races through the frames it
// owes afterwards.)
bool runDisplay(const TestHelpers::CatalogServerProcess &server, const BenchScreen &screen, int rounds, int seconds,
                QString *summary)
{
    std::printf("\nCharging display CPU on %s: the app after `ampora charge`, full screen offscreen, looping the\n"
                "default design; %d rounds of a %d s app window, then ffmpeg -re on the same file as long.\n",
                qPrintable(screen.name()), rounds, seconds);
    QTemporaryDir config;
    ChargeApp box(server.base());
    box.env().insert(QStringLiteral("QT_QPA_PLATFORM"),
                     offscreenPlatform(config.filePath(QStringLiteral("offscreen.json")), screen.pixels));
    if (screen.scale > 1)
        box.env().insert(QStringLiteral("QT_SCALE_FACTOR"), QString::number(screen.scale));
    if (!box.ok()) {
        fail("display", 0, QStringLiteral("could not prepare folders"), box);
        return false;
    }
    std::vector<double> app, ref, ratios;
    for (int i = 0; i < rounds; ++i) {
        const qint64 t0 = QDateTime::currentMSecsSinceEpoch();
        if (!box.start()) {
            fail("display", i, QStringLiteral("could not start the app"), box);
            return false;
        }
        QString error;
        if (!pollUntil([&] { return bool(milestone(readTrace(box.trace()), "home-visible", t0)); }, kHomeTimeoutMs)
            || !box.runCharge(&error)
            || !pollUntil([&] { return bool(milestone(readTrace(box.trace()), "first-video-frame", t0)); },
                          kFrameTimeoutMs)) {
            fail("display", i, error.isEmpty() ? QStringLiteral("no charging display") : error, box);
            return false;
        }
        const QList<int> pids = box.instancePids();
        if (pids.size() != 1) {
            fail("display", i, QStringLiteral("expected one app process, found %1").arg(pids.size()), box);
            return false;
        }
        QThread::sleep(2); // past the start's one-off work
        const qint64 pid = pids.front();
        const long rss0 = statusKiB(pid, "VmRSS:");
        const int fds0 = openDescriptors(pid);
        const double before = processCpuSeconds(pid);
        QElapsedTimer wall;
        wall.start();
        QThread::sleep(unsigned(seconds));
        const double after = processCpuSeconds(pid);
        if (before < 0 || after < 0) {
            fail("display", i, QStringLiteral("the app went away"), box);
            return false;
        }
        app.push_back((after - before) * 10000.0 / double(wall.elapsed()));
        const long rss1 = statusKiB(pid, "VmRSS:");
        const int fds1 = openDescriptors(pid);
        box.stop();
        const double reference = ffmpegCpuPer10(designFile, seconds);
        if (reference <= 0) {
            std::printf("  ffmpeg could not be measured\n");
            return false;
        }
        ref.push_back(reference);
        ratios.push_back(app.back() / reference);
        std::printf("  round %d: app %.3f s CPU per 10 s (VmRSS %.1f -> %.1f MB, fds %d -> %d); ffmpeg -re %.3f s; "
                    "ratio %.2fx\n",
                    i + 1, app.back(), double(rss0) / 1024, double(rss1) / 1024, fds0, fds1, reference,
                    ratios.back());
    }
    const double worst = *std::max_element(ratios.begin(), ratios.end());
    const double ratio = median(ratios);
    std::printf(" Display summary: app %.3f s, ffmpeg -re %.3f s per 10 s (medians); ratio %.2fx (median of the "
                "rounds' ratios), worst round %.2fx\n",
                median(app), median(ref), ratio, worst);
    std::printf("  bar: at most 1.3x -> %s; in every round -> %s\n", ratio <= 1.3 ? "met" : "NOT met",
                worst <= 1.3 ? "met" : "NOT met");
    *summary = QStringLiteral("  %1 app %2 s, ffmpeg -re %3 s: %4x (worst round %5x; bar 1.3x: %6)")
                   .arg(screen.name(), -12)
                   .arg(median(app), 0, 'f', 3)
                   .arg(median(ref), 0, 'f', 3)
                   .arg(ratio, 0, 'f', 2)
                   .arg(worst, 0, 'f', 2)
                   .arg(ratio <= 1.3 ? QStringLiteral("met") : QStringLiteral("NOT met"));
    if (withMpv && !QStandardPaths::findExecutable(QStringLiteral("mpv")).isEmpty()) {
        const std::vector<double> mpv = mpvCpu(designFile, screen.pixels, rounds);
        if (!mpv.empty()) {
            std::printf(" mpv --vo=x11 --hwdec=no --fs on a %dx%d Xvfb screen: %.3f s per 10 s (median); app %.2fx "
                        "of mpv -> %s\n",
                        screen.pixels.width(), screen.pixels.height(), median(mpv),
                        median(mpv) > 0 ? median(app) / median(mpv) : 0.0,
                        median(app) < median(mpv) ? "below" : "NOT below");
            *summary += QStringLiteral("; mpv %1 s, app %2x of it")
                            .arg(median(mpv), 0, 'f', 3)
                            .arg(median(mpv) > 0 ? median(app) / median(mpv) : 0.0, 0, 'f', 2);
        }
    } else {
        std::printf(" mpv: not installed or --no-mpv, not measured\n");
    }
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int warm = intArg(argc, argv, "--warm", 15);
    const int cold = intArg(argc, argv, "--cold", 8);
    const int displayRounds = intArg(argc, argv, "--display-rounds", 3);
    const int displaySeconds = intArg(argc, argv, "--display-seconds", 20);
    QTemporaryDir shared;
    if (!hasFlag(argc, argv, "--fresh-gst-registry") && shared.isValid())
        gstRegistry = shared.filePath(QStringLiteral("gst-registry.bin"));
    withMpv = !hasFlag(argc, argv, "--no-mpv");
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], "--file") == 0)
            designFile = QString::fromLocal8Bit(argv[i + 1]);
    }
    if (designFile.isEmpty())
        designFile = hdDesign();
    if (designFile.isEmpty() || !QFile::exists(designFile)) {
        std::fprintf(stderr, "charge_bench: no design clip (ffmpeg failed?)\n");
        return 2;
    }
    platform = offscreenPlatform(shared.filePath(QStringLiteral("offscreen.json")));
    std::printf("design: %s; app on %s\n", qPrintable(designFile), qPrintable(platform));

    TestHelpers::CatalogServerProcess server;
    if (!prepareProcessBench("charge_bench", argc, argv, server))
        return 2;
    std::printf("charge_bench: %d warm, %d cold runs; milestones from AMPORA_TRACE_FILE (epoch ms)\n", warm, cold);
    std::printf("GStreamer plugin registry: %s\n",
                gstRegistry.isEmpty() ? "fresh in every run (--fresh-gst-registry: a first start after install)"
                                      : "one for all runs, built by an uncounted warm-up run");
    bool ok = true;
    if (warm > 0)
        ok = runWarm(server, warm) && ok;
    if (cold > 0)
        ok = runCold(server, cold) && ok;
    if (displayRounds > 0 && displaySeconds > 0) {
        QString list = QString::fromLatin1(kDefaultScreens);
        for (int i = 1; i + 1 < argc; ++i) {
            if (std::strcmp(argv[i], "--screens") == 0)
                list = QString::fromLocal8Bit(argv[i + 1]);
        }
        QStringList table;
        for (const BenchScreen &screen : parseScreens(list)) {
            QString summary = QStringLiteral("  %1 failed").arg(screen.name());
            ok = runDisplay(server, screen, displayRounds, displaySeconds, &summary) && ok;
            table << summary;
        }
        std::printf("\nDisplay CPU per 10 s by screen (medians of paired rounds):\n%s\n",
                    qPrintable(table.join(QLatin1Char('\n'))));
    }
    return ok ? 0 : 1;
}
