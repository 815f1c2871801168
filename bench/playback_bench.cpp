// The charging display's video, measured: a design clip looping full screen
// in a PlayerLayer under clock, date and battery labels, looped the way the
// screen loops it (the player set looping).
//
//   (o) a design over 4096 pixels on a side: refused, and what it cost in
//       peak memory;
//   (a) loop seams: longest gap between presented frames across the seams,
//       against the frame interval, and any black frame at a seam;
//   (b) CPU seconds per 10 s of playback, against `ffmpeg -re` decoding the
//       same file to null right after each window (the player paused
//       meanwhile), and, when mpv is installed, against mpv showing it
//       full screen on an Xvfb screen of the same size (--vo=x11, no
//       hardware decoding);
//   (c) resident memory and open descriptors after 10 loops and after N.
//
// Usage: playback_bench [--file F] [--seams 10] [--loops 50]
//                       [--endurance-seconds 0.5] [--window-seconds 20]
//                       [--screens LIST] [--size WxH] [--no-mpv]
//                       [--no-oversized] [--no-endurance]
// --file defaults to a phone-sized design (1080x1920 H.264 High, 30 fps,
// 6 Mbit/s, 10 s) made once with ffmpeg and kept in the temp folder. The
// window is full screen on each screen of the list in turn (offscreen, one
// process per screen), by default 1920x1080, 2560x1600, 3840x2160 and
// 3840x2160@2 (device pixels, @2 = QT_SCALE_FACTOR=2), and a summary of
// the display's CPU on each ends the run. A QT_QPA_PLATFORM of another
// platform, or offscreen options of its own, measures its one screen
// instead. --size makes it a window of that size instead of full screen.
// The endurance loops run on a short clip of the design's size, on the
// first screen only, so that N loops take minutes, not hours (--loops 1000
// for the long run).

#include "BenchSupport.h"
#include "TestClip.h"
#include "TestEnvironment.h"

#include "media/Player.h"
#include "core/NotificationCenter.h"
#include "ui/Label.h"
#include "video/PlayerLayer.h"

#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QProcess>
#include <QRegularExpression>
#include <QScreen>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <vector>

#include <signal.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

namespace {

double threadCpuSeconds()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

double cpuSeconds(int who)
{
    rusage u{};
    getrusage(who, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

long statusKiB(const char *field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray key(field);
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith(key))
            return line.mid(key.size()).trimmed().split(' ').value(0).toLong();
    }
    return -1;
}

long residentKiB()
{
    return statusKiB("VmRSS:");
}

int openDescriptors()
{
    return int(
        QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot).size());
}

// Runs the event loop (idle waits, not a busy loop: CPU is being measured)
// until done holds or the time is up.
bool runUntil(const std::function<bool()> &done, int ms)
{
    if (done())
        return true;
    QEventLoop loop;
    QTimer poll;
    QElapsedTimer t;
    t.start();
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (done() || t.elapsed() >= ms)
            loop.quit();
    });
    poll.start(20);
    loop.exec();
    return done();
}

// Runs the event loop for a while with no wake-ups of its own, so that the
// bench adds nothing to the CPU it measures. Precise: a coarse timer may end
// a 10 s window half a second early or late.
void runFor(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, Qt::PreciseTimer, &loop, &QEventLoop::quit);
    loop.exec();
}

constexpr int kCpuRounds = 3;

// A frame too dark to be picture: every sampled pixel near black.
bool looksBlack(const QImage &image)
{
    if (image.isNull())
        return true;
    for (int y = 0; y < 8; ++y) {
        for (int x = 0; x < 8; ++x) {
            const QRgb c = image.pixel((2 * x + 1) * image.width() / 16, (2 * y + 1) * image.height() / 16);
            if (std::max({qRed(c), qGreen(c), qBlue(c)}) > 16)
                return false;
        }
    }
    return true;
}

// The charging display's shape: video underneath, the screen's own labels in
// an overlay.
struct ChargingDisplay {
    QWidget window;
    QWidget *videoView;
    PlayerLayer *layer;
    QLabel *time;

    ChargingDisplay(Player *player, QSize size)
    {
        window.resize(size);
        window.setStyleSheet(QStringLiteral("QWidget#window { background: black; } QLabel { color: white; }"));
        window.setObjectName(QStringLiteral("window"));
        window.move(0, 0);
        videoView = new QWidget(&window);
        videoView->setGeometry(window.rect());
        layer = new PlayerLayer(player, videoView);
        layer->setVideoGravity(PlayerLayer::VideoGravity::ResizeAspectFill);
        layer->setGeometry(videoView->rect());
        auto *overlay = new QWidget(&window);
        overlay->setGeometry(window.rect());
        auto *column = new QVBoxLayout(overlay);
        column->addStretch();
        time = new Label(QDateTime::currentDateTime().toString(QStringLiteral("h:mm")), overlay);
        QFont big = time->font();
        big.setPixelSize(146); // 110 pt, as on the screen
        time->setFont(big);
        time->setAlignment(Qt::AlignCenter);
        column->addWidget(time);
        auto *date = new Label(QDateTime::currentDateTime().toString(QStringLiteral("MMM d, yyyy")), overlay);
        date->setAlignment(Qt::AlignCenter);
        column->addWidget(date);
        column->addStretch(3);
        auto *battery = new Label(QStringLiteral("57%"), overlay);
        QFont mid = battery->font();
        mid.setPixelSize(26);
        battery->setFont(mid);
        battery->setAlignment(Qt::AlignCenter);
        column->addWidget(battery);
        column->addSpacing(60);
        window.show();
    }
};

// Gaps between successive events (frames, paints) and, around each loop
// seam, the largest of three: into the last frame of a pass, from it to the
// first frame of the next, and from that to the second.
struct GapTrack {
    qint64 lastNs = -1;
    double prevGapMs = 0;
    int state = 0; // 1: next event opens the pass, 2: next event follows it
    double windowMax = 0;
    std::vector<double> jumpsMs; // last frame -> first frame
    std::vector<double> acrossMs; // the largest gap across each seam

    void seam()
    {
        state = 1;
        windowMax = prevGapMs;
    }
    // The gap that ended with this event, or -1 for the first.
    double tick(qint64 nowNs)
    {
        double gap = -1;
        if (lastNs >= 0) {
            gap = double(nowNs - lastNs) / 1e6;
            if (state == 1) {
                jumpsMs.push_back(gap);
                windowMax = std::max(windowMax, gap);
                state = 2;
            } else if (state == 2) {
                acrossMs.push_back(std::max(windowMax, gap));
                state = 0;
            }
            prevGapMs = gap;
        }
        lastNs = nowNs;
        return gap;
    }
};

// Loops a player as the screen does and records what each seam looked like.
struct LoopWatch {
    Player *player;
    PlayerLayer *layer;
    QObject observer;
    QElapsedTimer clock;
    GapTrack frames;
    GapTrack paints;
    quint64 lastPaintFrames = 0;
    // A seam split in two: the last frame to the end-of-play notice, and the
    // notice to the first frame of the next pass.
    std::vector<double> toEndMs;
    std::vector<double> restartMs;
    qint64 endNs = -1;
    double maxGapMs = 0;
    double maxGapAtMs = 0;
    std::vector<double> gapsMs;
    int blackAtSeams = 0;
    int checkFrames = 0;

    LoopWatch(Player *p, PlayerLayer *l)
        : player(p)
        , layer(l)
    {
        clock.start();
        // As the charging display loops it; the notice only marks the seam.
        player->setLooping(true);
        NotificationCenter::defaultCenter().addObserver(
            &observer, Notifications::playerItemDidPlayToEndTime,
            [this](const Notification &) {
                endNs = clock.nsecsElapsed();
                if (frames.lastNs >= 0)
                    toEndMs.push_back(double(endNs - frames.lastNs) / 1e6);
                frames.seam();
                paints.seam();
                checkFrames = 2;
            },
            player->currentItem());
        QObject::connect(player, &Player::framePresented, &observer, [this] {
            const qint64 now = clock.nsecsElapsed();
            if (endNs >= 0) {
                restartMs.push_back(double(now - endNs) / 1e6);
                endNs = -1;
            }
            const double gap = frames.tick(now);
            if (gap >= 0 && player->framesPresented() > 5) {
                gapsMs.push_back(gap);
                if (gap > maxGapMs) {
                    maxGapMs = gap;
                    maxGapAtMs = double(now) / 1e6;
                }
            }
            if (checkFrames > 0) {
                // The first frames of a pass, as the layer will show them.
                --checkFrames;
                if (looksBlack(layer->lastFrameImage()))
                    ++blackAtSeams;
            }
        });
        filter.watch = this;
        layer->installEventFilter(&filter);
    }

    // After a pause of ours: the time paused is no gap.
    void resumed()
    {
        frames.lastNs = -1;
        paints.lastNs = -1;
    }

    struct PaintFilter : QObject {
        LoopWatch *watch = nullptr;
        bool eventFilter(QObject *, QEvent *event) override
        {
            // Only paints that show a new frame (not a label's repaint).
            if (event->type() == QEvent::Paint && watch->player->framesPresented() != watch->lastPaintFrames) {
                watch->lastPaintFrames = watch->player->framesPresented();
                watch->paints.tick(watch->clock.nsecsElapsed());
            }
            return false;
        }
    } filter;
};

double maxOf(const std::vector<double> &v)
{
    return v.empty() ? 0.0 : *std::max_element(v.begin(), v.end());
}

double percentile(std::vector<double> v, double p)
{
    if (v.empty())
        return 0.0;
    const size_t k = std::min(v.size() - 1, size_t(p * double(v.size())));
    std::nth_element(v.begin(), v.begin() + std::ptrdiff_t(k), v.end());
    return v[k];
}

QByteArray probe(const QString &file, const QString &entry)
{
    QProcess ffprobe;
    ffprobe.start(QStringLiteral("ffprobe"),
                  {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-select_streams"),
                   QStringLiteral("v:0"), QStringLiteral("-show_entries"), QStringLiteral("stream=") + entry,
                   QStringLiteral("-of"), QStringLiteral("csv=p=0"), file});
    ffprobe.waitForFinished(30000);
    return ffprobe.readAllStandardOutput().trimmed();
}

void printSeams(const char *label, const LoopWatch &w, double frameMs)
{
    const std::vector<double> &across = w.frames.acrossMs;
    const double worst = maxOf(across);
    const auto over = std::count_if(across.begin(), across.end(), [frameMs](double g) { return g > 1.5 * frameMs; });
    std::printf("%s: max gap %.1f ms (frame %.1f ms, %.2fx) over %zu seams, black frames %d\n", label, worst, frameMs,
                worst / frameMs, across.size(), w.blackAtSeams);
    std::printf("  across the seam p50 %.1f / p90 %.1f ms, %lld over 1.5x; last frame -> first frame p50 %.1f max "
                "%.1f ms (last frame -> end notice p50 %.1f, notice -> first frame p50 %.1f max %.1f)\n",
                percentile(across, 0.5), percentile(across, 0.9), static_cast<long long>(over),
                percentile(w.frames.jumpsMs, 0.5), maxOf(w.frames.jumpsMs), percentile(w.toEndMs, 0.5),
                percentile(w.restartMs, 0.5), maxOf(w.restartMs));
    std::printf("  on screen (paints): max gap across the seam %.1f ms (%.2fx)\n", maxOf(w.paints.acrossMs),
                maxOf(w.paints.acrossMs) / frameMs);
}

double frameIntervalMs(const QString &file)
{
    const QList<QByteArray> rate = probe(file, QStringLiteral("r_frame_rate")).split('/');
    const double num = rate.value(0).toDouble();
    const double den = rate.size() > 1 ? rate.value(1).toDouble() : 1.0;
    return num > 0 && den > 0 ? 1000.0 * den / num : 1000.0 / 30.0;
}

QString stringArg(int argc, char **argv, const char *name)
{
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], name) == 0)
            return QString::fromLocal8Bit(argv[i + 1]);
    }
    return {};
}

// The run over a list of screens: this program once per screen (the screen
// is set before the application object exists), its output passed on, and
// the display's CPU on each gathered into one table.
int runScreens(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    std::setvbuf(stdout, nullptr, _IOLBF, 0); // each screen's figures as they come
    const QString list = stringArg(argc, argv, "--screens");
    const std::vector<bench::BenchScreen> screens
        = bench::parseScreens(list.isEmpty() ? QString::fromLatin1(bench::kDefaultScreens) : list);
    if (screens.empty())
        return 1;
    QStringList passed;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--screens") == 0)
            ++i;
        else
            passed << QString::fromLocal8Bit(argv[i]);
    }
    static const QRegularExpression cpuLine(
        QStringLiteral("^cpu: ([0-9.]+) s per 10 s of playback, ffmpeg -re ([0-9.]+) s .*ratio ([0-9.]+)x .*worst "
                       "round ([0-9.]+)x"));
    static const QRegularExpression mpvLine(QStringLiteral("^mpv .*: ([0-9.]+) s per 10 s .*ours ([0-9.]+)x of mpv"));
    QStringList table;
    int failures = 0;
    for (size_t i = 0; i < screens.size(); ++i) {
        const bench::BenchScreen &screen = screens[i];
        std::printf("\n=== full screen on %s ===\n", qPrintable(screen.name()));
        QStringList args = passed;
        args << QStringLiteral("--screen") << screen.name();
        if (i > 0)
            args << QStringLiteral("--no-oversized") << QStringLiteral("--no-endurance");
        QProcess child;
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        child.start(QCoreApplication::applicationFilePath(), args);
        QString cpu = QStringLiteral("no figure"), mpv;
        QByteArray pending;
        while (child.state() != QProcess::NotRunning || child.bytesAvailable() > 0) {
            child.waitForReadyRead(1000);
            pending += child.readAllStandardOutput();
            for (qsizetype nl; (nl = pending.indexOf('\n')) >= 0; pending.remove(0, nl + 1)) {
                const QString line = QString::fromLocal8Bit(pending.left(nl));
                std::printf("%s\n", qPrintable(line));
                if (const auto m = cpuLine.match(line); m.hasMatch())
                    cpu = QStringLiteral("ours %1 s, ffmpeg -re %2 s: %3x (worst round %4x; bar 1.3x: %5)")
                              .arg(m.captured(1), m.captured(2), m.captured(3), m.captured(4),
                                   m.captured(3).toDouble() <= 1.3 ? QStringLiteral("met") : QStringLiteral("NOT met"));
                if (const auto m = mpvLine.match(line); m.hasMatch())
                    mpv = QStringLiteral("; mpv %1 s, ours %2x of it").arg(m.captured(1), m.captured(2));
            }
        }
        if (child.exitStatus() != QProcess::NormalExit || child.exitCode() != 0)
            ++failures;
        table << QStringLiteral("  %1 %2%3").arg(screen.name(), -12).arg(cpu, mpv);
    }
    std::printf("\nDisplay CPU per 10 s by screen (medians of paired rounds):\n%s\n",
                qPrintable(table.join(QLatin1Char('\n'))));
    return failures ? 1 : 0;
}

} // namespace

int main(int argc, char **argv)
{
    QTemporaryDir temp;
    // A bare "offscreen" would be an 800x800 screen: give it the users'
    // sizes, one process each.
    const QByteArray platform = qgetenv("QT_QPA_PLATFORM");
    if (platform.isEmpty() || platform == "offscreen") {
        const QString screenName = stringArg(argc, argv, "--screen");
        if (screenName.isEmpty())
            return runScreens(argc, argv);
        const auto screen = bench::BenchScreen::parse(screenName);
        if (!screen) {
            std::fprintf(stderr, "not a screen: %s\n", qPrintable(screenName));
            return 1;
        }
        bench::configureOffscreenScreen(temp.filePath(QStringLiteral("offscreen.json")), *screen);
    }
    QApplication app(argc, argv);
    std::setvbuf(stdout, nullptr, _IOLBF, 0); // figures show as they come

    QString file;
    int seams = 10;
    int loops = 50;
    double enduranceSeconds = 0.5;
    int windowSeconds = 20; // per CPU window: long enough that a few seconds of a busy host do not decide it
    QSize size;
    const QStringList args = app.arguments();
    const bool withMpv = !args.contains(QStringLiteral("--no-mpv"));
    const bool withOversized = !args.contains(QStringLiteral("--no-oversized"));
    const bool withEndurance = !args.contains(QStringLiteral("--no-endurance"));
    for (int i = 1; i + 1 < args.size(); ++i) {
        const QString &key = args.at(i);
        const QString &value = args.at(i + 1);
        if (key == QLatin1String("--file"))
            file = value;
        else if (key == QLatin1String("--seams"))
            seams = std::max(1, value.toInt());
        else if (key == QLatin1String("--loops"))
            loops = std::max(11, value.toInt());
        else if (key == QLatin1String("--window-seconds"))
            windowSeconds = std::max(1, value.toInt());
        else if (key == QLatin1String("--endurance-seconds"))
            enduranceSeconds = std::max(0.2, value.toDouble());
        else if (key == QLatin1String("--size"))
            size = QSize(value.section(QLatin1Char('x'), 0, 0).toInt(), value.section(QLatin1Char('x'), 1, 1).toInt());
    }
    if (file.isEmpty())
        file = bench::hdDesign();
    if (file.isEmpty() || !QFile::exists(file)) {
        std::fprintf(stderr, "no design clip (ffmpeg failed?)\n");
        return 1;
    }
    const QSize clipSize(probe(file, QStringLiteral("width")).toInt(), probe(file, QStringLiteral("height")).toInt());
    const QString shortClip = temp.filePath(QStringLiteral("short.mp4"));
    if (!bench::runFfmpeg({QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                           QStringLiteral("testsrc2=size=%1x%2:rate=30:duration=%3")
                               .arg(clipSize.width())
                               .arg(clipSize.height())
                               .arg(enduranceSeconds),
                           QStringLiteral("-c:v"), QStringLiteral("libx264"), QStringLiteral("-preset"),
                           QStringLiteral("ultrafast"), QStringLiteral("-b:v"), QStringLiteral("6M"),
                           QStringLiteral("-pix_fmt"), QStringLiteral("yuv420p"), QStringLiteral("-an"), shortClip})) {
        std::fprintf(stderr, "cannot make a clip with ffmpeg\n");
        return 1;
    }
    const double frameMs = frameIntervalMs(file);
    const int clipFrames = probe(file, QStringLiteral("nb_frames")).toInt();
    QScreen *screen = QGuiApplication::primaryScreen();
    const QSize screenPx = screen->geometry().size() * screen->devicePixelRatio();
    std::printf("clip: %s (%dx%d, %d frames, %.1f ms each); %s on a %dx%d screen (%s), device pixel ratio %.1f\n",
                qPrintable(QDir::toNativeSeparators(file)), clipSize.width(), clipSize.height(), clipFrames, frameMs,
                size.isEmpty() ? "full screen"
                               : qPrintable(QStringLiteral("window %1x%2").arg(size.width()).arg(size.height())),
                screenPx.width(), screenPx.height(), qPrintable(QGuiApplication::platformName()),
                screen->devicePixelRatio());
    const auto showDisplay = [&](ChargingDisplay &display) {
        if (size.isEmpty())
            display.window.showFullScreen();
    };

    // (o) refused before decoding: the peak memory says whether a frame of
    // that size was ever allocated.
    if (withOversized) {
        const QString huge = bench::keptClip(QStringLiteral("oversized-16000x16000.mp4"),
                                             {QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                                              QStringLiteral("color=black:s=16000x16000"), QStringLiteral("-frames:v"),
                                              QStringLiteral("1"), QStringLiteral("-c:v"), QStringLiteral("libx264"),
                                              QStringLiteral("-preset"), QStringLiteral("ultrafast"),
                                              QStringLiteral("-pix_fmt"), QStringLiteral("yuv420p")});
        if (huge.isEmpty()) {
            std::printf("oversized: ffmpeg could not make a 16000x16000 clip, not measured\n");
        } else {
            const long peak0 = statusKiB("VmHWM:");
            QElapsedTimer t;
            t.start();
            Player player(QUrl::fromLocalFile(huge));
            player.play();
            runUntil([&] { return player.hasFailed(); }, 20000);
            std::printf("oversized 16000x16000: %s after %lld ms (%s); frames %llu; peak RSS %.1f -> %.1f MB "
                        "(one decoded frame would be 366 MB)\n",
                        player.hasFailed() ? "refused" : "NOT refused", static_cast<long long>(t.elapsed()),
                        qPrintable(player.errorString()), static_cast<unsigned long long>(player.framesPresented()),
                        double(peak0) / 1024, double(statusKiB("VmHWM:")) / 1024);
        }
    }

    // (a) and (b): the design clip, looping.
    double cpuPer10 = 0;
    std::vector<double> windows, references;
    {
        Player player(QUrl::fromLocalFile(file));
        player.setMuted(true);
        ChargingDisplay display(&player, size.isEmpty() ? screen->geometry().size() : size);
        showDisplay(display);
        LoopWatch watch(&player, display.layer);
        QTimer clockTick;
        QObject::connect(&clockTick, &QTimer::timeout,
                         [&] { display.time->setText(QDateTime::currentDateTime().toString(QStringLiteral("h:mm"))); });
        clockTick.start(1000);
        player.play();
        if (!runUntil([&] { return player.framesPresented() > 0; }, 20000) || player.hasFailed()) {
            std::fprintf(stderr, "no video: %s\n", qPrintable(player.errorString()));
            return 1;
        }
        runFor(1000); // warm-up
        std::printf("layer %dx%d logical, %dx%d device pixels\n", display.layer->width(), display.layer->height(),
                    int(display.layer->width() * display.layer->devicePixelRatioF()),
                    int(display.layer->height() * display.layer->devicePixelRatioF()));
        // Rounds of a window of ours and then, with the player paused,
        // ffmpeg decoding the same file for as long: each ratio compares
        // the two under the same conditions on the machine, which drift
        // over minutes on a shared one. A run's figure is the median of its
        // rounds' ratios; the worst round is printed beside it.
        for (int round = 0; round < kCpuRounds; ++round) {
            const double cpu0 = cpuSeconds(RUSAGE_SELF);
            const double main0 = threadCpuSeconds();
            const quint64 frames0 = player.framesPresented();
            QElapsedTimer wall;
            wall.start();
            runFor(windowSeconds * 1000);
            const double scale = 10000.0 / double(wall.elapsed());
            windows.push_back((cpuSeconds(RUSAGE_SELF) - cpu0) * scale);
            const double mainPer10 = (threadCpuSeconds() - main0) * scale;
            const quint64 windowFrames = player.framesPresented() - frames0;
            player.pause();
            runFor(200);
            const double reference = bench::ffmpegCpuPer10(file, windowSeconds);
            if (reference <= 0) {
                std::fprintf(stderr, "ffmpeg failed\n");
                return 1;
            }
            references.push_back(reference);
            std::printf("cpu round %d: %.3f s per 10 s, of which the GUI thread %.3f s (%.2f ms per frame, %llu "
                        "frames); ffmpeg -re %.3f s; ratio %.2fx\n",
                        round + 1, windows.back(), mainPer10,
                        windowFrames ? 1000.0 * (mainPer10 / scale) / double(windowFrames) : 0.0,
                        static_cast<unsigned long long>(windowFrames), reference, windows.back() / reference);
            watch.resumed();
            player.play();
            runFor(1000);
        }
        cpuPer10 = bench::median(windows);
        runUntil([&] { return int(watch.frames.acrossMs.size()) >= seams; }, int(seams * 12 * 1000 + 60000));
        printSeams("loop seam", watch, frameMs);
        std::printf(
            "all frames: p50 gap %.1f ms, p99 %.1f ms, max %.1f ms (%.2fx) at %.1f s; %llu frames, %llu paints, "
            "%llu loops, %.1f frames per pass (clip has %d); %llu paints straight into the window\n",
            percentile(watch.gapsMs, 0.5), percentile(watch.gapsMs, 0.99), watch.maxGapMs, watch.maxGapMs / frameMs,
            watch.maxGapAtMs / 1000.0, static_cast<unsigned long long>(player.framesPresented()),
            static_cast<unsigned long long>(display.layer->paints()),
            static_cast<unsigned long long>(player.loopsCompleted()),
            player.loopsCompleted() ? double(player.framesPresented()) / double(player.loopsCompleted()) : 0.0,
            clipFrames, static_cast<unsigned long long>(display.layer->directPaints()));
    }

    // (b) the references: ffmpeg decoding the same file in real time, and
    // mpv showing it.
    {
        const double ffmpegPer10 = bench::median(references);
        std::vector<double> ratios;
        for (size_t i = 0; i < references.size() && i < windows.size(); ++i)
            ratios.push_back(windows[i] / references[i]);
        const double worst = ratios.empty() ? 0 : *std::max_element(ratios.begin(), ratios.end());
        const double ratio = ratios.empty() ? 0 : bench::median(ratios);
        std::printf("cpu: %.3f s per 10 s of playback, ffmpeg -re %.3f s (medians of %d windows of %d s); ratio %.2fx "
                    "(median of the rounds' ratios; bar 1.3x: %s), worst round %.2fx (in every round: %s)\n",
                    cpuPer10, ffmpegPer10, kCpuRounds, windowSeconds, ratio, ratio > 0 && ratio <= 1.3 ? "met" : "NOT met",
                    worst, worst > 0 && worst <= 1.3 ? "met" : "NOT met");
        if (withMpv && !QStandardPaths::findExecutable(QStringLiteral("mpv")).isEmpty()) {
            const std::vector<double> mpv = bench::mpvCpu(file, screenPx, kCpuRounds);
            if (!mpv.empty()) {
                QStringList each;
                for (double s : mpv)
                    each << QString::number(s, 'f', 3);
                const double m = bench::median(mpv);
                std::printf("mpv --vo=x11 --hwdec=no --fs on a %dx%d Xvfb screen: %.3f s per 10 s (median of %s); "
                            "ours %.2fx of mpv (%s)\n",
                            screenPx.width(), screenPx.height(), m, qPrintable(each.join(QStringLiteral(", "))),
                            m > 0 ? cpuPer10 / m : 0.0, cpuPer10 < m ? "below" : "NOT below");
            }
        } else {
            std::printf("mpv: not installed or --no-mpv, not measured\n");
        }
    }

    // (c) endurance on the short clip.
    if (withEndurance) {
        auto player = std::make_unique<Player>(QUrl::fromLocalFile(shortClip));
        player->setMuted(true);
        ChargingDisplay display(player.get(), size.isEmpty() ? screen->geometry().size() : size);
        showDisplay(display);
        LoopWatch watch(player.get(), display.layer);
        player->play();
        const int safety = int(loops * (enduranceSeconds + 1.0) * 1000) + 60000;
        runUntil([&] { return player->loopsCompleted() >= 10; }, safety);
        const long rss10 = residentKiB();
        const int fds10 = openDescriptors();
        // The trend on the way, every tenth of the run.
        QStringList trend;
        const int step = std::max(10, loops / 10);
        for (int mark = step; mark < loops; mark += step) {
            runUntil([&] { return player->loopsCompleted() >= quint64(mark) || player->hasFailed(); }, safety);
            trend << QStringLiteral("%1: %2").arg(mark).arg(double(residentKiB()) / 1024, 0, 'f', 1);
        }
        runUntil([&] { return player->loopsCompleted() >= quint64(loops) || player->hasFailed(); }, safety);
        const long rssN = residentKiB();
        const int fdsN = openDescriptors();
        std::printf("memory (%dx%d clip): VmRSS %.1f MB after 10 loops, %.1f MB after %llu loops (%+.1f MB); fds %d -> "
                    "%d%s\n",
                    clipSize.width(), clipSize.height(), double(rss10) / 1024, double(rssN) / 1024,
                    static_cast<unsigned long long>(player->loopsCompleted()), double(rssN - rss10) / 1024, fds10, fdsN,
                    player->hasFailed() ? " (FAILED)" : "");
        std::printf("  VmRSS MB by loop: %s\n", qPrintable(trend.join(QStringLiteral(", "))));
        printSeams(qPrintable(QStringLiteral("endurance seams (%1 s clip)").arg(enduranceSeconds)), watch, frameMs);
    }
    return 0;
}
