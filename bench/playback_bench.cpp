// The charging display's video, measured: a design clip looping full-window
// (offscreen) in a PlayerLayer under clock, date and battery labels, looped
// the way the screen loops it (end-of-play notification -> seekToZero; play).
//
//   (a) loop seams: longest gap between presented frames across the seams,
//       against the frame interval, and any black or empty frame at a seam;
//   (b) CPU seconds per 10 s of playback, against `ffmpeg -re` decoding the
//       same file to null, and their ratio;
//   (c) resident memory and open descriptors after 10 loops and after N.
//
// Usage: playback_bench [--file F] [--seams 20] [--loops 300]
//                       [--endurance-seconds 0.5] [--size 414x860]
// --file defaults to the sample catalog's default.mp4 (a generated clip of
// the same kind when that is absent). The endurance loops run on a short
// generated clip of the same format so that N loops take minutes, not hours.

#include "platform/core/NotificationCenter.h"
#include "platform/ui/Player.h"
#include "platform/ui/PlayerLayer.h"

#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <QVBoxLayout>
#include <QVideoSink>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <vector>

#include <sys/resource.h>
#include <time.h>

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

long residentKiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLong();
    }
    return -1;
}

int openDescriptors()
{
    return int(QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)
                   .size());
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

bool makeClip(const QString &path, double seconds)
{
    QProcess ffmpeg;
    ffmpeg.start(QStringLiteral("ffmpeg"),
                 {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-y"), QStringLiteral("-f"),
                  QStringLiteral("lavfi"), QStringLiteral("-i"),
                  QStringLiteral("testsrc2=size=360x640:rate=30:duration=") + QString::number(seconds),
                  QStringLiteral("-pix_fmt"), QStringLiteral("yuv420p"), QStringLiteral("-c:v"),
                  QStringLiteral("libx264"), QStringLiteral("-an"), path});
    return ffmpeg.waitForFinished(120000) && ffmpeg.exitStatus() == QProcess::NormalExit && ffmpeg.exitCode() == 0;
}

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

// The charging display's shape: video underneath, labels in an overlay.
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
        videoView = new QWidget(&window);
        videoView->setGeometry(window.rect());
        layer = new PlayerLayer(player, videoView);
        layer->setVideoGravity(PlayerLayer::VideoGravity::ResizeAspectFill);
        layer->setGeometry(videoView->rect());
        auto *overlay = new QWidget(&window);
        overlay->setGeometry(window.rect());
        auto *column = new QVBoxLayout(overlay);
        column->addStretch();
        time = new QLabel(QDateTime::currentDateTime().toString(QStringLiteral("h:mm")), overlay);
        QFont big = time->font();
        big.setPixelSize(72);
        time->setFont(big);
        time->setAlignment(Qt::AlignCenter);
        column->addWidget(time);
        auto *date = new QLabel(QDateTime::currentDateTime().toString(QStringLiteral("MMM d, yyyy")), overlay);
        date->setAlignment(Qt::AlignCenter);
        column->addWidget(date);
        column->addStretch(3);
        auto *battery = new QLabel(QStringLiteral("57%"), overlay);
        QFont mid = battery->font();
        mid.setPixelSize(26);
        battery->setFont(mid);
        battery->setAlignment(Qt::AlignCenter);
        column->addWidget(battery);
        column->addSpacing(60);
        window.show();
    }
};

// Loops a player as the screen does and records what each seam looked like.
struct LoopWatch {
    Player *player;
    PlayerLayer *layer;
    QObject observer;
    QElapsedTimer clock;
    qint64 lastFrameNs = -1;
    qint64 lastPaintNs = -1;
    quint64 lastPaintFrames = 0;
    bool seamPending = false;
    bool paintSeamPending = false;
    std::vector<double> seamGapsMs;
    std::vector<double> seamPaintGapsMs;
    double maxGapMs = 0;
    double maxGapAtMs = 0;
    std::vector<double> gapsMs;
    int blackAtSeams = 0;
    int emptyFromSink = 0;
    int framesAfterSeam = 0;

    LoopWatch(Player *p, PlayerLayer *l)
        : player(p)
        , layer(l)
    {
        clock.start();
        NotificationCenter::defaultCenter().addObserver(
            &observer, Notifications::playerItemDidPlayToEndTime,
            [this](const Notification &) {
                seamPending = true;
                paintSeamPending = true;
                framesAfterSeam = 0;
                player->seekToZero();
                player->play();
            },
            player->currentItem());
        // What Qt hands the sink, empty frames included (the player drops them).
        QObject::connect(player->videoSink(), &QVideoSink::videoFrameChanged, &observer, [this](const QVideoFrame &f) {
            if (!f.isValid())
                ++emptyFromSink;
        });
        QObject::connect(player, &Player::framePresented, &observer, [this] {
            const qint64 now = clock.nsecsElapsed();
            if (lastFrameNs >= 0 && player->framesPresented() > 5) {
                const double gap = double(now - lastFrameNs) / 1e6;
                gapsMs.push_back(gap);
                if (gap > maxGapMs) {
                    maxGapMs = gap;
                    maxGapAtMs = double(now) / 1e6;
                }
                if (seamPending)
                    seamGapsMs.push_back(gap);
            }
            if (seamPending || framesAfterSeam < 2) {
                // The first frames of a pass, as the layer will show them.
                if (looksBlack(player->currentFrame().toImage()))
                    ++blackAtSeams;
                ++framesAfterSeam;
            }
            seamPending = false;
            lastFrameNs = now;
        });
        filter.watch = this;
        layer->installEventFilter(&filter);
    }

    struct PaintFilter : QObject {
        LoopWatch *watch = nullptr;
        bool eventFilter(QObject *, QEvent *event) override
        {
            // Only paints that show a new frame (not a label's repaint).
            if (event->type() == QEvent::Paint && watch->player->framesPresented() != watch->lastPaintFrames) {
                watch->lastPaintFrames = watch->player->framesPresented();
                const qint64 now = watch->clock.nsecsElapsed();
                if (watch->lastPaintNs >= 0 && watch->paintSeamPending && watch->player->framesPresented() > 5) {
                    watch->seamPaintGapsMs.push_back(double(now - watch->lastPaintNs) / 1e6);
                    watch->paintSeamPending = false;
                }
                watch->lastPaintNs = now;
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
                  {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-select_streams"), QStringLiteral("v:0"),
                   QStringLiteral("-show_entries"), QStringLiteral("stream=") + entry, QStringLiteral("-of"),
                   QStringLiteral("csv=p=0"), file});
    ffprobe.waitForFinished(30000);
    return ffprobe.readAllStandardOutput().trimmed();
}

double frameIntervalMs(const QString &file)
{
    const QList<QByteArray> rate = probe(file, QStringLiteral("r_frame_rate")).split('/');
    const double num = rate.value(0).toDouble();
    const double den = rate.size() > 1 ? rate.value(1).toDouble() : 1.0;
    return num > 0 && den > 0 ? 1000.0 * den / num : 1000.0 / 30.0;
}

} // namespace

int main(int argc, char **argv)
{
    Player::preferGStreamerBackend();
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);

    QString file = QStringLiteral(AMPORA_SAMPLE_DIR "/designs/default.mp4");
    int seams = 20;
    int loops = 300;
    double enduranceSeconds = 0.5;
    QSize size(414, 860);
    const QStringList args = app.arguments();
    for (int i = 1; i + 1 < args.size(); i += 2) {
        const QString &key = args.at(i);
        const QString &value = args.at(i + 1);
        if (key == QLatin1String("--file"))
            file = value;
        else if (key == QLatin1String("--seams"))
            seams = std::max(1, value.toInt());
        else if (key == QLatin1String("--loops"))
            loops = std::max(11, value.toInt());
        else if (key == QLatin1String("--endurance-seconds"))
            enduranceSeconds = std::max(0.2, value.toDouble());
        else if (key == QLatin1String("--size"))
            size = QSize(value.section(QLatin1Char('x'), 0, 0).toInt(), value.section(QLatin1Char('x'), 1, 1).toInt());
    }

    QTemporaryDir temp;
    if (!QFile::exists(file)) {
        file = temp.filePath(QStringLiteral("design.mp4"));
        if (!makeClip(file, 4)) {
            std::fprintf(stderr, "cannot make a clip with ffmpeg\n");
            return 1;
        }
    }
    const QString shortClip = temp.filePath(QStringLiteral("short.mp4"));
    if (!makeClip(shortClip, enduranceSeconds)) {
        std::fprintf(stderr, "cannot make a clip with ffmpeg\n");
        return 1;
    }
    const double frameMs = frameIntervalMs(file);
    const int clipFrames = probe(file, QStringLiteral("nb_frames")).toInt();
    std::printf("clip: %s, window %dx%d\n", qPrintable(QDir::toNativeSeparators(file)), size.width(), size.height());

    // (a) and (b): the design clip, looping.
    double cpuPer10 = 0;
    {
        Player player(QUrl::fromLocalFile(file));
        player.setMuted(true);
        ChargingDisplay display(&player, size);
        LoopWatch watch(&player, display.layer);
        QTimer clockTick;
        QObject::connect(&clockTick, &QTimer::timeout, [&] {
            display.time->setText(QDateTime::currentDateTime().toString(QStringLiteral("h:mm")));
        });
        clockTick.start(1000);
        player.play();
        if (!runUntil([&] { return player.framesPresented() > 0; }, 20000) || player.hasFailed()) {
            std::fprintf(stderr, "no video: %s\n", qPrintable(player.errorString()));
            return 1;
        }
        runUntil([] { return false; }, 1000); // warm-up
        const double cpu0 = cpuSeconds(RUSAGE_SELF);
        const double main0 = threadCpuSeconds();
        const quint64 frames0 = player.framesPresented();
        QElapsedTimer wall;
        wall.start();
        runUntil([] { return false; }, 10000);
        const double scale = 10000.0 / double(wall.elapsed());
        cpuPer10 = (cpuSeconds(RUSAGE_SELF) - cpu0) * scale;
        const double mainPer10 = (threadCpuSeconds() - main0) * scale;
        const quint64 windowFrames = player.framesPresented() - frames0;
        std::printf("cpu window: %.3f s per 10 s, of which the GUI thread %.3f s (%.2f ms per frame, %llu frames)\n",
                    cpuPer10, mainPer10, windowFrames ? 1000.0 * (mainPer10 / scale) / double(windowFrames) : 0.0,
                    static_cast<unsigned long long>(windowFrames));
        runUntil([&] { return int(watch.seamGapsMs.size()) >= seams; }, int(seams * 4 * 1000 * 2 + 60000));
        std::printf("loop seam: max gap %.1f ms (frame %.1f ms, %.2fx) over %zu seams, black frames %d\n",
                    maxOf(watch.seamGapsMs), frameMs, maxOf(watch.seamGapsMs) / frameMs, watch.seamGapsMs.size(),
                    watch.blackAtSeams);
        std::printf("loop seam on screen: max gap between paints %.1f ms (%.2fx); empty frames from Qt's sink %d "
                    "(never shown)\n",
                    maxOf(watch.seamPaintGapsMs), maxOf(watch.seamPaintGapsMs) / frameMs, watch.emptyFromSink);
        std::printf("all frames: p50 gap %.1f ms, p99 %.1f ms, max %.1f ms (%.2fx) at %.1f s; %llu frames, %llu paints, "
                    "%llu loops, %.1f frames per pass (clip has %d)\n",
                    percentile(watch.gapsMs, 0.5), percentile(watch.gapsMs, 0.99), watch.maxGapMs,
                    watch.maxGapMs / frameMs, watch.maxGapAtMs / 1000.0,
                    static_cast<unsigned long long>(player.framesPresented()),
                    static_cast<unsigned long long>(display.layer->paints()),
                    static_cast<unsigned long long>(player.loopsCompleted()),
                    player.loopsCompleted() ? double(player.framesPresented()) / double(player.loopsCompleted()) : 0.0,
                    clipFrames);
    }

    // (b) the reference: ffmpeg decoding the same file in real time.
    {
        const double before = cpuSeconds(RUSAGE_CHILDREN);
        QProcess ffmpeg;
        ffmpeg.start(QStringLiteral("ffmpeg"),
                     {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-re"), QStringLiteral("-stream_loop"),
                      QStringLiteral("-1"), QStringLiteral("-i"), file, QStringLiteral("-t"), QStringLiteral("10"),
                      QStringLiteral("-an"), QStringLiteral("-f"), QStringLiteral("null"), QStringLiteral("-")});
        if (!ffmpeg.waitForFinished(60000) || ffmpeg.exitCode() != 0) {
            std::fprintf(stderr, "ffmpeg failed\n");
            return 1;
        }
        const double ffmpegPer10 = cpuSeconds(RUSAGE_CHILDREN) - before;
        std::printf("cpu: %.3f s per 10 s of playback, ffmpeg -re %.3f s, ratio %.2fx\n", cpuPer10, ffmpegPer10,
                    ffmpegPer10 > 0 ? cpuPer10 / ffmpegPer10 : 0.0);
    }

    // (c) endurance on the short clip.
    {
        auto player = std::make_unique<Player>(QUrl::fromLocalFile(shortClip));
        player->setMuted(true);
        ChargingDisplay display(player.get(), size);
        LoopWatch watch(player.get(), display.layer);
        player->play();
        const int safety = int(loops * (enduranceSeconds + 1.0) * 1000) + 60000;
        runUntil([&] { return player->loopsCompleted() >= 10; }, safety);
        const long rss10 = residentKiB();
        const int fds10 = openDescriptors();
        runUntil([&] { return player->loopsCompleted() >= quint64(loops) || player->hasFailed(); }, safety);
        const long rssN = residentKiB();
        const int fdsN = openDescriptors();
        std::printf("memory: VmRSS %.1f MB after 10 loops, %.1f MB after %llu loops (%+.1f MB); fds %d -> %d\n",
                    double(rss10) / 1024, double(rssN) / 1024,
                    static_cast<unsigned long long>(player->loopsCompleted()), double(rssN - rss10) / 1024, fds10,
                    fdsN);
        std::printf("endurance seams (%.1f s clip): max gap %.1f ms (%.2fx) over %zu seams, black frames %d\n",
                    enduranceSeconds, maxOf(watch.seamGapsMs), maxOf(watch.seamGapsMs) / frameMs,
                    watch.seamGapsMs.size(), watch.blackAtSeams);
    }
    return 0;
}
