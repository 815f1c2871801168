#pragma once

// What the benchmark programs share beyond the test harness: medians,
// arguments, the trace milestones the app writes, and one app run in its
// own folders.

#include "AppSandbox.h"
#include "CatalogServerProcess.h"
#include "TestEnvironment.h"
#include "Wait.h"

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QSize>
#include <QString>
#include <QThread>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <optional>
#include <utility>
#include <vector>

#include <unistd.h>

namespace bench {

using TestHelpers::pollUntil;

inline qint64 nowMs()
{
    return QDateTime::currentMSecsSinceEpoch();
}

inline QByteArray readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

struct Stats {
    qint64 median = 0, min = 0, max = 0;
};

inline Stats stats(std::vector<qint64> v)
{
    if (v.empty())
        return {};
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return {n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2, v.front(), v.back()};
}

inline double median(std::vector<double> v)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

inline void printRow(const char *label, const std::vector<qint64> &v, int width = 40)
{
    const Stats s = stats(v);
    std::printf("  %-*s median %5lld ms   min %5lld   max %5lld\n", width, label, (long long)s.median, (long long)s.min,
                (long long)s.max);
}

inline int intArg(int argc, char **argv, const char *name, int fallback)
{
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], name) == 0)
            return std::max(0, std::atoi(argv[i + 1]));
    }
    return fallback;
}

inline bool hasFlag(int argc, char **argv, const char *name)
{
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], name) == 0)
            return true;
    }
    return false;
}

// The whole main() of a Google Benchmark program.
inline int runGoogleBenchmarks(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

// What a benchmark of the real programs needs first: --bin (the built
// programs, e.g. a copy that a concurrent rebuild cannot replace mid-run),
// the app built, and the sample catalog server up. Says why not.
inline bool prepareProcessBench(const char *name, int argc, char **argv, TestHelpers::CatalogServerProcess &server)
{
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], "--bin") == 0)
            TestEnvironment::setBinaryDir(QString::fromLocal8Bit(argv[i + 1]));
    }
    const QString program = TestHelpers::AppSandbox::program();
    if (!QFile::exists(program)) {
        std::fprintf(stderr, "%s: %s is not built\n", name, qPrintable(program));
        return false;
    }
    if (!server.start()) {
        std::fprintf(stderr, "%s: the catalog server did not start:\n%s\n", name,
                     server.output().right(1500).constData());
        return false;
    }
    return true;
}

// A line "<milestone> <epoch ms>" of the app's AMPORA_TRACE_FILE.
struct Milestone {
    QByteArray name;
    qint64 ms = 0;
};

inline std::vector<Milestone> readTrace(const QString &path)
{
    std::vector<Milestone> out;
    for (const QByteArray &line : readFile(path).split('\n')) {
        const QList<QByteArray> parts = line.trimmed().split(' ');
        bool ok = false;
        const qint64 ms = parts.size() == 2 ? parts[1].toLongLong(&ok) : 0;
        if (ok)
            out.push_back({parts[0], ms});
    }
    return out;
}

// The nth (0-based) line named `name` at or after `since`, in file order.
inline std::optional<qint64> milestone(const std::vector<Milestone> &trace, const char *name, qint64 since = 0,
                                       int nth = 0)
{
    for (const Milestone &m : trace) {
        if (m.name == name && m.ms >= since && nth-- == 0)
            return m.ms;
    }
    return std::nullopt;
}

// A process's name and CPU clock ticks (utime + stime) from its stat line;
// the name in parentheses may hold spaces.
inline std::optional<std::pair<QByteArray, qint64>> parseStat(const QByteArray &stat)
{
    const int open = stat.indexOf('(');
    const int close = stat.lastIndexOf(')');
    if (open < 0 || close < open)
        return std::nullopt;
    const QList<QByteArray> f = stat.mid(close + 2).split(' ');
    // After the name: state is field 3, utime 14, stime 15.
    if (f.size() < 13)
        return std::nullopt;
    return std::make_pair(stat.mid(open + 1, close - open - 1), f[11].toLongLong() + f[12].toLongLong());
}

// One user's folders for one app run: onboarding done, notification
// question answered, milestones into a trace file, links at the server.
class BenchApp : public TestHelpers::AppSandbox {
public:
    explicit BenchApp(const QString &serverBase)
    {
        ok_ = isValid() && writeFile(QStringLiteral("config/ampora/preferences.ini"), "[General]\nonboarding=true\n")
            && writeFile(QStringLiteral("data/ampora/push.ini"), "[General]\npermission=true\n");
        env().insert(QStringLiteral("AMPORA_TRACE_FILE"), trace());
        useCatalog(serverBase);
    }

    bool ok() const { return ok_; }
    QString trace() const { return path(QStringLiteral("trace.log")); }
    QString appError() const { return process() ? process()->errorString() : QString(); }
    int appPid() const { return process() ? int(process()->processId()) : 0; }
    // The end of what the app printed, for failure reports.
    QByteArray logTail(int bytes = 1500) const { return readFile(logFile()).right(bytes); }

protected:
    bool ok_ = false;
};

// Clips made with ffmpeg, the references the display is held against.

inline bool runFfmpeg(const QStringList &args, int timeoutMs = 600000)
{
    QProcess ffmpeg;
    ffmpeg.start(QStringLiteral("ffmpeg"),
                 QStringList{QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-y")} + args);
    return ffmpeg.waitForFinished(timeoutMs) && ffmpeg.exitStatus() == QProcess::NormalExit && ffmpeg.exitCode() == 0;
}

// A clip made once and kept in the temp folder under a name that says how
// it was made (the fractal of the design clip takes minutes to render).
inline QString keptClip(const QString &name, const QStringList &args)
{
    const QString path = QDir::temp().filePath(QStringLiteral("ampora-bench-") + name);
    if (QFile::exists(path))
        return path;
    const QString part = path + QStringLiteral(".part.mp4");
    std::printf("making %s with ffmpeg (once)...\n", qPrintable(QDir::toNativeSeparators(path)));
    if (!runFfmpeg(args + QStringList{part}) || !QFile::rename(part, path)) {
        QFile::remove(part);
        return {};
    }
    return path;
}

// The design of a phone's resolution: 1080x1920 H.264, 30 fps, 6 Mbit/s,
// detailed enough to need that rate, and encoded as designs are (x264's
// default preset, High profile: CABAC, B-frames, the deblocking filter). A
// clip made with the fastest preset decodes at about half the cost, which
// is no design anybody ships, and would make every ratio against decoding
// it look worse than users see.
inline QString hdDesign()
{
    return keptClip(QStringLiteral("design-1080x1920-30fps-6M-10s-high.mp4"),
                    {QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                     QStringLiteral("mandelbrot=size=1080x1920:rate=30"), QStringLiteral("-t"), QStringLiteral("10"),
                     QStringLiteral("-c:v"), QStringLiteral("libx264"), QStringLiteral("-profile:v"),
                     QStringLiteral("high"), QStringLiteral("-b:v"), QStringLiteral("6M"), QStringLiteral("-pix_fmt"),
                     QStringLiteral("yuv420p"), QStringLiteral("-an")});
}

// CPU seconds (user + system) a process has used so far, from /proc; -1
// when it is gone.
inline double processCpuSeconds(qint64 pid)
{
    const auto stat = parseStat(readFile(QStringLiteral("/proc/%1/stat").arg(pid)));
    return stat ? double(stat->second) / double(sysconf(_SC_CLK_TCK)) : -1;
}

// The reference the display is held against: CPU seconds per 10 s that
// `ffmpeg -re` spends decoding `file` (looped) to nothing for `seconds`.
// -1 when ffmpeg fails. Sampled until it exits: a finished child's times are
// gone from /proc.
inline double ffmpegCpuPer10(const QString &file, int seconds)
{
    QProcess ffmpeg;
    ffmpeg.start(QStringLiteral("ffmpeg"),
                 {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-re"), QStringLiteral("-stream_loop"),
                  QStringLiteral("-1"), QStringLiteral("-i"), file, QStringLiteral("-t"), QString::number(seconds),
                  QStringLiteral("-an"), QStringLiteral("-f"), QStringLiteral("null"), QStringLiteral("-")});
    if (!ffmpeg.waitForStarted(5000))
        return -1;
    const qint64 pid = ffmpeg.processId();
    double last = -1;
    while (!ffmpeg.waitForFinished(50)) {
        if (const double now = processCpuSeconds(pid); now >= 0)
            last = now;
    }
    if (ffmpeg.exitStatus() != QProcess::NormalExit || ffmpeg.exitCode() != 0)
        return -1;
    return last < 0 ? -1 : last * 10.0 / seconds;
}

// A field of a process's /proc status in kB ("VmRSS:", "VmHWM:"); -1 when
// not there.
inline long statusKiB(qint64 pid, const char *field)
{
    const QByteArray key(field);
    for (const QByteArray &line : readFile(QStringLiteral("/proc/%1/status").arg(pid)).split('\n')) {
        if (line.startsWith(key))
            return line.mid(key.size()).trimmed().split(' ').value(0).toLong();
    }
    return -1;
}

inline int openDescriptors(qint64 pid)
{
    return int(QDir(QStringLiteral("/proc/%1/fd").arg(pid))
                   .entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)
                   .size());
}

// An Xvfb screen of the given size, for mpv; none when Xvfb is missing.
struct Xvfb {
    QProcess process;
    QString display;

    bool start(QSize size)
    {
        for (int n = 91; n < 120; ++n) {
            if (QFile::exists(QStringLiteral("/tmp/.X11-unix/X%1").arg(n))
                || QFile::exists(QStringLiteral("/tmp/.X%1-lock").arg(n)))
                continue;
            display = QStringLiteral(":%1").arg(n);
            process.start(QStringLiteral("Xvfb"),
                          {display, QStringLiteral("-screen"), QStringLiteral("0"),
                           QStringLiteral("%1x%2x24").arg(size.width()).arg(size.height()), QStringLiteral("-nolisten"),
                           QStringLiteral("tcp")});
            if (!process.waitForStarted(3000))
                return false;
            if (pollUntil([&] { return QFile::exists(QStringLiteral("/tmp/.X11-unix/X%1").arg(n)); }, 5000))
                return true;
            process.kill();
            process.waitForFinished(2000);
        }
        return false;
    }
    ~Xvfb()
    {
        if (process.state() != QProcess::NotRunning) {
            process.terminate();
            if (!process.waitForFinished(3000))
                process.kill();
            process.waitForFinished(1000);
        }
    }
};

// mpv showing the file full screen on an Xvfb screen of the given size,
// software decoding, looping: CPU seconds per 10 s in windows of 10 s after
// a warm-up, or an empty list when it cannot run.
inline std::vector<double> mpvCpu(const QString &file, QSize screen, int rounds)
{
    Xvfb x;
    if (!x.start(screen)) {
        std::printf("mpv: no Xvfb screen, not measured\n");
        return {};
    }
    QProcess mpv;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), x.display);
    mpv.setProcessEnvironment(env);
    mpv.start(QStringLiteral("mpv"),
              {QStringLiteral("--no-config"), QStringLiteral("--vo=x11"), QStringLiteral("--hwdec=no"),
               QStringLiteral("--fs"), QStringLiteral("--no-audio"), QStringLiteral("--loop-file=inf"),
               QStringLiteral("--really-quiet"), QStringLiteral("--no-terminal"), file});
    if (!mpv.waitForStarted(5000)) {
        std::printf("mpv: did not start, not measured\n");
        return {};
    }
    std::vector<double> out;
    QThread::sleep(2); // past its start
    for (int i = 0; i < rounds && mpv.state() == QProcess::Running; ++i) {
        const double before = processCpuSeconds(mpv.processId());
        QElapsedTimer wall;
        wall.start();
        QThread::sleep(10);
        const double after = processCpuSeconds(mpv.processId());
        if (before < 0 || after < 0)
            break;
        out.push_back((after - before) * 10000.0 / double(wall.elapsed()));
    }
    if (mpv.state() != QProcess::Running)
        std::printf("mpv: exited early: %s\n", mpv.readAllStandardError().right(400).constData());
    mpv.terminate();
    if (!mpv.waitForFinished(3000))
        mpv.kill();
    mpv.waitForFinished(1000);
    return out;
}

// A screen the display is measured on: its size in device pixels and the
// scale the desktop draws at (QT_SCALE_FACTOR), "3840x2160@2".
struct BenchScreen {
    QSize pixels{1920, 1080};
    int scale = 1;

    QString name() const
    {
        const QString size = QStringLiteral("%1x%2").arg(pixels.width()).arg(pixels.height());
        return scale > 1 ? size + QStringLiteral("@%1").arg(scale) : size;
    }
    static std::optional<BenchScreen> parse(const QString &text)
    {
        BenchScreen s;
        const QString size = text.section(QLatin1Char('@'), 0, 0);
        s.pixels = QSize(size.section(QLatin1Char('x'), 0, 0).toInt(), size.section(QLatin1Char('x'), 1, 1).toInt());
        s.scale = text.contains(QLatin1Char('@')) ? text.section(QLatin1Char('@'), 1, 1).toInt() : 1;
        if (s.pixels.isEmpty() || s.scale < 1 || s.scale > 4)
            return std::nullopt;
        return s;
    }
};

// The screens users have, measured by default: a 1920x1080 monitor, a
// 2560x1600 laptop panel, a 3840x2160 monitor at 100% and at 200%.
inline const char *kDefaultScreens = "1920x1080,2560x1600,3840x2160,3840x2160@2";

inline std::vector<BenchScreen> parseScreens(const QString &list)
{
    std::vector<BenchScreen> out;
    for (const QString &item : list.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        if (const auto screen = BenchScreen::parse(item.trimmed()))
            out.push_back(*screen);
        else
            std::fprintf(stderr, "not a screen: %s (WxH or WxH@scale)\n", qPrintable(item));
    }
    return out;
}

// A configuration of the offscreen platform with one screen of that many
// device pixels, for this process (QT_QPA_PLATFORM, before the application
// object exists) and for the app processes it starts (offscreenPlatform()).
// The scale is QT_SCALE_FACTOR's business, not the screen's.
inline QString offscreenPlatform(const QString &configPath, QSize pixels = QSize(1920, 1080))
{
    QFile config(configPath);
    if (!config.open(QIODevice::WriteOnly))
        return QStringLiteral("offscreen");
    config.write(QStringLiteral(R"({"synchronousWindowSystemEvents": false, "windowFrameMargins": false,
 "screens": [{"name": "bench", "x": 0, "y": 0, "width": %1, "height": %2, "logicalDpi": 96,
              "logicalBaseDpi": 96, "dpr": 1}]})")
                     .arg(pixels.width())
                     .arg(pixels.height())
                     .toUtf8());
    return QStringLiteral("offscreen:configfile=") + configPath;
}

inline void configureOffscreenScreen(const QString &configPath, const BenchScreen &screen = {})
{
    qputenv("QT_QPA_PLATFORM", offscreenPlatform(configPath, screen.pixels).toLocal8Bit());
    if (screen.scale > 1)
        qputenv("QT_SCALE_FACTOR", QByteArray::number(screen.scale));
}

} // namespace bench
