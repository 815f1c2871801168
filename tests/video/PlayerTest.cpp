// Video player, its view and the audio session, with real clips decoded by
// the player's GStreamer pipeline.
#include "Wait.h"

#include "media/AudioSession.h"
#include "media/Player.h"
#include "media/VideoFrame.h"
#include "video/FrameScaler.h"
#include "core/NotificationCenter.h"
#include "video/PlayerLayer.h"
#include "ui/ViewProperties.h"

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPainter>
#include <QProcess>
#include <QRandomGenerator>
#include <QScreen>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QThread>

#include <gst/base/gstbasetransform.h>
#include <gst/gst.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <memory>
#include <unistd.h>

using TestHelpers::waitUntil;

namespace {

bool isRed(QRgb c)
{
    return qRed(c) > 180 && qGreen(c) < 80 && qBlue(c) < 80;
}
bool isGreen(QRgb c)
{
    return qGreen(c) > 90 && qRed(c) < 80 && qBlue(c) < 80;
}
bool isBlue(QRgb c)
{
    return qBlue(c) > 180 && qRed(c) < 80 && qGreen(c) < 80;
}

// Clips made once per run with ffmpeg: portrait 360x640, red with a green
// band on top and a blue band at the bottom, so cropping and stretching show.
class PlayerTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        dir_ = new QTemporaryDir;
        made_ = makeClip(QStringLiteral("banded.mp4"), QStringLiteral("1"));
        if (!made_)
            return;
        // Unplayable files: noise, and a real clip cut before its index.
        QFile noise(path(QStringLiteral("noise.mp4")));
        made_ = noise.open(QIODevice::WriteOnly);
        QByteArray bytes(64 * 1024, Qt::Uninitialized);
        QRandomGenerator gen(42);
        for (char &b : bytes)
            b = char(gen.bounded(256));
        noise.write(bytes);
        noise.close();
        // One colour, written with each matrix and range the designs may use.
        for (const char *tags : {"bt709 tv bt709", "bt709 pc bt709", "bt601 tv smpte170m"})
            made_ = made_ && makeSolidClip(QString::fromLatin1(tags).split(QLatin1Char(' ')));
        QFile whole(path(QStringLiteral("banded.mp4")));
        QFile cut(path(QStringLiteral("truncated.mp4")));
        made_ = made_ && whole.open(QIODevice::ReadOnly) && cut.open(QIODevice::WriteOnly);
        cut.write(whole.readAll().left(int(whole.size() / 2)));
    }
    static void TearDownTestSuite()
    {
        delete dir_;
        dir_ = nullptr;
    }

    static bool makeClip(const QString &name, const QString &seconds)
    {
        const QString source = QStringLiteral("color=c=red:size=360x640:rate=30:duration=") + seconds
            + QStringLiteral(",drawbox=x=0:y=0:w=360:h=120:color=lime:t=fill"
                             ",drawbox=x=0:y=520:w=360:h=120:color=blue:t=fill");
        QProcess ffmpeg;
        ffmpeg.start(QStringLiteral("ffmpeg"),
                     {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-y"), QStringLiteral("-f"),
                      QStringLiteral("lavfi"), QStringLiteral("-i"), source, QStringLiteral("-pix_fmt"),
                      QStringLiteral("yuv420p"), QStringLiteral("-c:v"), QStringLiteral("libx264"),
                      QStringLiteral("-an"), path(name)});
        return ffmpeg.waitForFinished(60000) && ffmpeg.exitStatus() == QProcess::NormalExit && ffmpeg.exitCode() == 0
            && QFile::exists(path(name));
    }

    // 0x3366cc converted to YUV by ffmpeg with the given matrix and range,
    // and tagged so: solid-<matrix>-<range>.mp4.
    static bool makeSolidClip(const QStringList &tags)
    {
        const QString &matrix = tags.at(0), &range = tags.at(1), &tag = tags.at(2);
        QProcess ffmpeg;
        ffmpeg.start(QStringLiteral("ffmpeg"),
                     {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-y"), QStringLiteral("-f"),
                      QStringLiteral("lavfi"), QStringLiteral("-i"),
                      QStringLiteral("color=c=0x3366cc:size=360x640:rate=30:duration=0.3,format=rgb24"),
                      QStringLiteral("-vf"),
                      QStringLiteral("scale=out_color_matrix=") + matrix + QStringLiteral(":out_range=") + range
                          + QStringLiteral(",format=yuv420p"),
                      QStringLiteral("-colorspace"), tag, QStringLiteral("-color_range"), range, QStringLiteral("-c:v"),
                      QStringLiteral("libx264"), QStringLiteral("-an"),
                      path(QStringLiteral("solid-") + matrix + QLatin1Char('-') + range + QStringLiteral(".mp4"))});
        return ffmpeg.waitForFinished(60000) && ffmpeg.exitStatus() == QProcess::NormalExit && ffmpeg.exitCode() == 0;
    }

    static QString path(const QString &name) { return dir_->filePath(name); }
    static QUrl clip(const QString &name) { return QUrl::fromLocalFile(path(name)); }

    void SetUp() override { ASSERT_TRUE(made_) << "could not make the test clips with ffmpeg"; }

    static QTemporaryDir *dir_;
    static bool made_;
};

QTemporaryDir *PlayerTest::dir_ = nullptr;
bool PlayerTest::made_ = false;

int openDescriptors()
{
    return int(
        QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::System).size());
}

// A window with a background colour of its own, a video layer and a label
// that was there first: the layer must go under it.
struct Stage {
    QWidget window;
    QLabel *label;
    PlayerLayer *layer = nullptr;

    explicit Stage(Player *player)
    {
        window.resize(400, 400);
        window.setAutoFillBackground(true);
        QPalette pal = window.palette();
        pal.setColor(QPalette::Window, QColor(255, 0, 255));
        window.setPalette(pal);
        label = new QLabel(&window);
        label->setGeometry(150, 190, 100, 20);
        label->setAutoFillBackground(true);
        QPalette white = label->palette();
        white.setColor(QPalette::Window, Qt::white);
        label->setPalette(white);
        layer = new PlayerLayer(player, &window);
        layer->setGeometry(window.rect());
        window.show();
    }
};

// Loops the player from its end-of-play notice, for as long as the observer
// lives (the charging display sets the player looping instead).
void loopOnEnd(Player &player, QObject &observer)
{
    NotificationCenter::defaultCenter().addObserver(
        &observer, Notifications::playerItemDidPlayToEndTime,
        [&player](const Notification &) {
            player.seekToZero();
            player.play();
        },
        player.currentItem());
}

} // namespace

TEST_F(PlayerTest, PlaysDecodedFramesIntoAnAspectFillLayerUnderItsSiblings)
{
    Player player(clip(QStringLiteral("banded.mp4")));
    player.setMuted(true);
    Stage stage(&player);
    stage.layer->setVideoGravity(PlayerLayer::VideoGravity::ResizeAspectFill);
    EXPECT_TRUE(stage.layer->lastFrameImage().isNull());
    player.play();
    ASSERT_TRUE(waitUntil([&] { return stage.layer->paints() > 0; }));

    // GStreamer with libavcodec decoding, and no Qt media backend at all.
    QFile maps(QStringLiteral("/proc/self/maps"));
    ASSERT_TRUE(maps.open(QIODevice::ReadOnly));
    const QByteArray mapped = maps.readAll();
    EXPECT_TRUE(mapped.contains("libgstreamer-1.0"));
    EXPECT_TRUE(mapped.contains("libavcodec"));
    EXPECT_FALSE(mapped.contains("mediaplugin"));
    EXPECT_FALSE(mapped.contains("libQt6Multimedia"));

    EXPECT_TRUE(player.isMuted());
    EXPECT_FALSE(player.hasAudioOutput());
    EXPECT_TRUE(player.hasVideo());
    EXPECT_FALSE(player.hasFailed());
    EXPECT_GT(player.framesPresented(), 0u);

    const QImage frame = stage.layer->lastFrameImage();
    ASSERT_EQ(frame.size(), QSize(360, 640));
    EXPECT_TRUE(isRed(frame.pixel(180, 320)));
    EXPECT_TRUE(isGreen(frame.pixel(180, 40)));
    EXPECT_TRUE(isBlue(frame.pixel(180, 600)));

    // Aspect fill: the frame covers every corner, cropped to its red middle;
    // the label stays on top.
    QImage shot = stage.window.grab().toImage();
    for (QPoint p : {QPoint(1, 1), QPoint(398, 1), QPoint(1, 398), QPoint(398, 398), QPoint(200, 100)})
        EXPECT_TRUE(isRed(shot.pixel(p))) << p.x() << "," << p.y() << " " << std::hex << shot.pixel(p);
    EXPECT_EQ(shot.pixel(200, 200), qRgb(255, 255, 255));
    EXPECT_TRUE(stage.layer->testAttribute(Qt::WA_OpaquePaintEvent));

    // Aspect fit: the whole frame, centred; the window shows beside it.
    stage.layer->setVideoGravity(PlayerLayer::VideoGravity::ResizeAspect);
    shot = stage.window.grab().toImage();
    EXPECT_EQ(shot.pixel(5, 200), qRgb(255, 0, 255));
    EXPECT_EQ(shot.pixel(394, 200), qRgb(255, 0, 255));
    EXPECT_TRUE(isGreen(shot.pixel(200, 20)));
    EXPECT_TRUE(isBlue(shot.pixel(200, 380)));
    EXPECT_FALSE(stage.layer->testAttribute(Qt::WA_OpaquePaintEvent));

    // Stretched: bands at the very top and bottom, nothing of the window.
    stage.layer->setVideoGravity(PlayerLayer::VideoGravity::Resize);
    shot = stage.window.grab().toImage();
    EXPECT_TRUE(isGreen(shot.pixel(1, 1)));
    EXPECT_TRUE(isBlue(shot.pixel(398, 398)));
    EXPECT_TRUE(isRed(shot.pixel(1, 200)));
}

// A shown window repaints the layer into its backing store. When the whole
// layer is being repainted the frame is written straight in; partial
// repaints and clipped layers take the copying path. Both look the same.
TEST_F(PlayerTest, FramesGoStraightIntoTheWindowOnlyWhereTheLayerMayPaint)
{
    Player player(clip(QStringLiteral("banded.mp4")));
    player.setMuted(true);
    Stage stage(&player);
    stage.layer->setVideoGravity(PlayerLayer::VideoGravity::ResizeAspectFill);
    // An offset into the window that leaves its rows off 16-byte boundaries.
    stage.layer->setGeometry(42, 24, 320, 352);
    // Above the layer: a widget that paints but is not opaque, so Qt paints
    // it after the layer at every frame, and the opaque label, which Qt
    // leaves out of the layer's repaints.
    struct Badge : QWidget {
        using QWidget::QWidget;
        void paintEvent(QPaintEvent *) override { QPainter(this).fillRect(QRect(5, 5, 20, 20), Qt::white); }
    };
    auto *badge = new Badge(&stage.window);
    badge->setGeometry(60, 40, 30, 30);
    badge->show();
    stage.label->hide();
    player.play();
    ASSERT_TRUE(waitUntil([&] { return stage.layer->directPaints() >= 3; }));
    player.pause();
    TestHelpers::drainEvents();

    const auto onScreen = [&] { return stage.window.screen()->grabWindow(stage.window.winId()).toImage(); };
    QImage shot = onScreen();
    ASSERT_FALSE(shot.isNull());
    // The layer's corners hold video, just outside them the window shows,
    // and the label stays on top.
    for (QPoint p : {QPoint(42, 24), QPoint(361, 24), QPoint(42, 375), QPoint(361, 375), QPoint(200, 100)})
        EXPECT_TRUE(isRed(shot.pixel(p))) << p.x() << "," << p.y();
    for (QPoint p : {QPoint(41, 200), QPoint(362, 200), QPoint(200, 23), QPoint(200, 376)})
        EXPECT_EQ(shot.pixel(p), qRgb(255, 0, 255)) << p.x() << "," << p.y();
    EXPECT_EQ(shot.pixel(75, 55), qRgb(255, 255, 255));
    EXPECT_TRUE(isRed(shot.pixel(62, 42)));
    // As the copying path draws it.
    EXPECT_TRUE(shot.convertToFormat(QImage::Format_RGB32)
                == stage.window.grab().toImage().convertToFormat(QImage::Format_RGB32));

    // A width that ends inside a block of the converter's: still straight
    // into the window, and nothing beside the layer is touched.
    quint64 direct = stage.layer->directPaints();
    stage.layer->setGeometry(42, 24, 318, 352);
    player.play();
    quint64 paints = stage.layer->paints();
    ASSERT_TRUE(waitUntil([&] { return stage.layer->paints() >= paints + 3; }));
    player.pause();
    TestHelpers::drainEvents();
    EXPECT_GE(stage.layer->directPaints(), direct + 3);
    shot = onScreen();
    EXPECT_TRUE(isRed(shot.pixel(359, 200)));
    EXPECT_EQ(shot.pixel(360, 200), qRgb(255, 0, 255));

    // An opaque widget above, and a repaint of part of the layer: the
    // copying path, which leaves the rest alone.
    stage.layer->setGeometry(42, 24, 320, 352);
    direct = stage.layer->directPaints();
    stage.label->show();
    player.play();
    paints = stage.layer->paints();
    ASSERT_TRUE(waitUntil([&] { return stage.layer->paints() >= paints + 3; }));
    player.pause();
    TestHelpers::drainEvents();
    stage.label->setGeometry(150, 190, 60, 20);
    stage.label->repaint();
    TestHelpers::drainEvents();
    shot = onScreen();
    EXPECT_EQ(stage.layer->directPaints(), direct);
    EXPECT_EQ(shot.pixel(200, 200), qRgb(255, 255, 255));
    EXPECT_TRUE(isRed(shot.pixel(230, 200)));
    stage.label->hide();

    // Rounded corners clip the layer: the copying path keeps them.
    ViewProperties::setCornerRadius(stage.layer, 40);
    player.play();
    paints = stage.layer->paints();
    ASSERT_TRUE(waitUntil([&] { return stage.layer->paints() >= paints + 3; }));
    player.pause();
    TestHelpers::drainEvents();
    EXPECT_EQ(stage.layer->directPaints(), direct);
    shot = onScreen();
    EXPECT_EQ(shot.pixel(43, 25), qRgb(255, 0, 255));
    EXPECT_TRUE(isRed(shot.pixel(200, 100)));
}

// The designs are BT.709, limited range; a frame read with the wrong matrix
// (Qt's own conversion assumes BT.601) is visibly off.
TEST_F(PlayerTest, ColoursFollowTheClipsMatrixAndRange)
{
    for (const QString &name : {QStringLiteral("solid-bt709-tv.mp4"), QStringLiteral("solid-bt709-pc.mp4"),
                                QStringLiteral("solid-bt601-tv.mp4")}) {
        SCOPED_TRACE(name.toStdString());
        Player player(clip(name));
        PlayerLayer layer(&player);
        player.play();
        ASSERT_TRUE(waitUntil([&] { return player.framesPresented() > 0; }));
        // At the frame's own size, and as painted, scaled to the view.
        layer.setVideoGravity(PlayerLayer::VideoGravity::ResizeAspectFill);
        layer.resize(250, 410);
        const QRgb painted = layer.grab().toImage().pixel(125, 205);
        for (QRgb c : {layer.lastFrameImage().pixel(180, 320), painted}) {
            EXPECT_NEAR(qRed(c), 0x33, 3);
            EXPECT_NEAR(qGreen(c), 0x66, 3);
            EXPECT_NEAR(qBlue(c), 0xcc, 3);
        }
    }
}

TEST_F(PlayerTest, EndOfPlayNotificationFromTheItemLoopsWithoutBlackFrames)
{
    Player player(clip(QStringLiteral("banded.mp4")));
    player.setMuted(true);
    Stage stage(&player);
    stage.layer->setVideoGravity(PlayerLayer::VideoGravity::ResizeAspectFill);

    // Every frame shown, the seams included, is a real picture.
    int wrongFrames = 0;
    QObject::connect(&player, &Player::framePresented, [&] {
        if (!isRed(FrameScaler::toImage(player.currentFrame()).pixel(180, 320)))
            ++wrongFrames;
    });

    QObject observer;
    std::vector<quint64> framesAtEnd;
    const QObject *sender = nullptr;
    int foreign = 0;
    NotificationCenter::defaultCenter().addObserver(&observer, Notifications::playerItemDidPlayToEndTime,
                                                    [&](const Notification &n) {
                                                        if (n.object != player.currentItem()) {
                                                            ++foreign;
                                                            return;
                                                        }
                                                        sender = n.object;
                                                        framesAtEnd.push_back(player.framesPresented());
                                                        player.seekToZero();
                                                        player.play();
                                                    });
    player.play();
    ASSERT_TRUE(waitUntil([&] { return framesAtEnd.size() >= 3; }))
        << "ends " << framesAtEnd.size() << ", frames " << player.framesPresented() << ", position "
        << player.position() << " of " << player.duration() << ", playing " << player.isPlaying() << ", failed "
        << player.hasFailed() << " " << player.errorString().toStdString();
    // And it goes on playing after the third seam.
    ASSERT_TRUE(waitUntil([&] { return player.framesPresented() > framesAtEnd.back() + 5; }));

    EXPECT_EQ(sender, player.currentItem());
    EXPECT_EQ(foreign, 0);
    EXPECT_EQ(player.loopsCompleted(), framesAtEnd.size());
    // Each pass showed frames of its own.
    for (size_t i = 1; i < framesAtEnd.size(); ++i)
        EXPECT_GT(framesAtEnd[i], framesAtEnd[i - 1] + 5) << "pass " << i;
    EXPECT_EQ(wrongFrames, 0);
    EXPECT_TRUE(player.isPlaying());
    EXPECT_TRUE(isRed(stage.layer->lastFrameImage().pixel(180, 320)));
}

// A design at full size loops with no gap at its seams: the first frame of
// each pass is due one frame after the last of the one before. Judged on
// the frames' own schedule (the running time the pipeline shows each at),
// which a busy machine does not stretch; a seek that flushes restarts that
// schedule and shows as a gap here as it does on screen.
TEST_F(PlayerTest, AnHdDesignLoopsWithoutAGapAtItsSeams)
{
    const QString hd = path(QStringLiteral("hd.mp4"));
    QProcess ffmpeg;
    ffmpeg.start(QStringLiteral("ffmpeg"),
                 {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-y"), QStringLiteral("-f"),
                  QStringLiteral("lavfi"), QStringLiteral("-i"),
                  QStringLiteral("testsrc2=size=1080x1920:rate=30:duration=0.5"), QStringLiteral("-c:v"),
                  QStringLiteral("libx264"), QStringLiteral("-preset"), QStringLiteral("ultrafast"),
                  QStringLiteral("-b:v"), QStringLiteral("6M"), QStringLiteral("-pix_fmt"), QStringLiteral("yuv420p"),
                  QStringLiteral("-an"), hd});
    ASSERT_TRUE(ffmpeg.waitForFinished(60000) && ffmpeg.exitCode() == 0);
    constexpr qint64 kFrameUs = 1'000'000 / 30;
    constexpr int kPasses = 20;

    Player player(QUrl::fromLocalFile(hd));
    // As the charging display loops it.
    player.setLooping(true);
    // Per presented frame: its pass (segment) and when it is due, in the
    // pipeline's running time.
    struct Shown {
        qint64 base, startUs, runningUs;
    };
    std::vector<Shown> shown;
    QObject::connect(&player, &Player::framePresented, [&] {
        const VideoFrame f = player.currentFrame();
        shown.push_back({f.segmentBase(), f.startTime(), f.segmentBase() / 1000 + f.startTime()});
    });
    player.play();
    ASSERT_TRUE(waitUntil([&] { return player.loopsCompleted() >= kPasses || player.hasFailed(); }, 120000))
        << "passes " << player.loopsCompleted();
    ASSERT_FALSE(player.hasFailed()) << player.errorString().toStdString();
    EXPECT_EQ(player.currentFrame().size(), QSize(1080, 1920));

    // Each seam: the last frame shown of a pass and the first of the next.
    int seams = 0, measured = 0;
    for (size_t i = 1; i < shown.size(); ++i) {
        const Shown &a = shown[i - 1], &b = shown[i];
        if (b.base == a.base)
            continue;
        ++seams;
        EXPECT_GT(b.base, a.base) << "a pass started the schedule again at seam " << seams;
        // The GUI thread takes only the newest frame: when it was late the
        // frames on either side of a seam are not the last and the first.
        if (b.startUs != 0 || a.startUs + kFrameUs < 500'000 - kFrameUs / 2)
            continue;
        ++measured;
        EXPECT_LE(b.runningUs - a.runningUs, kFrameUs * 3 / 2) << "seam " << seams;
        EXPECT_GE(b.runningUs - a.runningUs, kFrameUs / 2) << "seam " << seams;
    }
    EXPECT_GE(seams, kPasses - 1);
    EXPECT_GE(measured, seams / 2) << "too few seams with both frames shown to judge";
}

// A design larger than the display can ever need is refused before its
// frames are decoded, with one line on the console.
TEST_F(PlayerTest, ADesignOverFourThousandPixelsOnASideIsRefused)
{
    const QString big = path(QStringLiteral("wide.mp4"));
    QProcess ffmpeg;
    ffmpeg.start(QStringLiteral("ffmpeg"),
                 {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-y"), QStringLiteral("-f"),
                  QStringLiteral("lavfi"), QStringLiteral("-i"), QStringLiteral("color=c=red:size=4112x16:rate=30"),
                  QStringLiteral("-frames:v"), QStringLiteral("3"), QStringLiteral("-c:v"), QStringLiteral("libx264"),
                  QStringLiteral("-pix_fmt"), QStringLiteral("yuv420p"), big});
    ASSERT_TRUE(ffmpeg.waitForFinished(60000) && ffmpeg.exitCode() == 0);

    // The player's console line, from stderr.
    QTemporaryFile err;
    ASSERT_TRUE(err.open());
    std::fflush(stderr);
    const int saved = ::dup(STDERR_FILENO);
    ::dup2(err.handle(), STDERR_FILENO);
    int failedSignals = 0;
    quint64 frames = 0;
    QString error;
    {
        Player player(QUrl::fromLocalFile(big));
        QObject::connect(&player, &Player::failed, [&] { ++failedSignals; });
        player.play();
        waitUntil([&] { return failedSignals > 0; });
        frames = player.framesPresented();
        error = player.errorString();
    }
    std::fflush(stderr);
    ::dup2(saved, STDERR_FILENO);
    ::close(saved);

    EXPECT_EQ(failedSignals, 1);
    EXPECT_EQ(frames, 0u);
    // Said once, as the media layer's warning.
    const QString said = QStringLiteral("%1 is 4112x16; designs larger than 4096 pixels on a side are not played")
                             .arg(QDir::toNativeSeparators(big));
    QFile read(err.fileName());
    ASSERT_TRUE(read.open(QIODevice::ReadOnly));
    const QStringList lines = QString::fromUtf8(read.readAll()).split(QLatin1Char('\n'));
    const auto saying = lines.filter(said);
    ASSERT_EQ(saying.size(), 1) << lines.join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(saying.first().startsWith(QStringLiteral("ampora.media: "))) << saying.first().toStdString();
    EXPECT_TRUE(error.contains(QStringLiteral("4112x16"))) << error.toStdString();
}

// A real element in the player's pipeline that can raise an error: an H.264
// pass-through ranked above every parser, so that the player's decodebin
// plugs it in front of the decoder (once: decodebin never chains a parser
// to itself). Registered only by the tests that use it.
namespace {

GWeakRef g_lastFault;
std::atomic<int> g_faults{0};

void faultClassInit(gpointer klass, gpointer)
{
    static GstStaticPadTemplate sink = GST_STATIC_PAD_TEMPLATE(
        "sink", GST_PAD_SINK, GST_PAD_ALWAYS, GST_STATIC_CAPS("video/x-h264"));
    static GstStaticPadTemplate src = GST_STATIC_PAD_TEMPLATE(
        "src", GST_PAD_SRC, GST_PAD_ALWAYS, GST_STATIC_CAPS("video/x-h264"));
    GstElementClass *element = GST_ELEMENT_CLASS(klass);
    gst_element_class_set_static_metadata(element, "Fault", "Codec/Parser/Video", "H.264 through, errors on request",
                                          "Ampora tests");
    gst_element_class_add_static_pad_template(element, &sink);
    gst_element_class_add_static_pad_template(element, &src);
}

void faultInit(GTypeInstance *instance, gpointer)
{
    gst_base_transform_set_passthrough(GST_BASE_TRANSFORM(instance), TRUE);
    g_weak_ref_set(&g_lastFault, instance);
    ++g_faults;
}

void registerFaultElement()
{
    static const bool registered = [] {
        GTypeInfo info{};
        info.class_size = sizeof(GstBaseTransformClass);
        info.class_init = faultClassInit;
        info.instance_size = sizeof(GstBaseTransform);
        info.instance_init = faultInit;
        const GType type = g_type_register_static(GST_TYPE_BASE_TRANSFORM, "AmporaFault", &info, GTypeFlags(0));
        return gst_element_register(nullptr, "amporafault", GST_RANK_PRIMARY + 100, type);
    }();
    ASSERT_TRUE(registered);
}

// Raises an error in the player's live pipeline, as its elements raise
// them: from a pipeline built after the last one that was hit.
int g_lastHit = 0;
bool inAPipeline(GstElement *element)
{
    auto *top = static_cast<GstObject *>(gst_object_ref(element));
    while (GstObject *parent = gst_object_get_parent(top)) {
        gst_object_unref(top);
        top = parent;
    }
    const bool yes = GST_IS_PIPELINE(top);
    gst_object_unref(top);
    return yes;
}
quint64 g_framesAtHit = 0;
void pipelineError(const Player &player, const QString &message)
{
    // Once the new pipeline has shown a frame: while decodebin is still
    // trying an element it drops that element's errors.
    GstElement *fault = nullptr;
    const bool found = waitUntil([&] {
        if (g_faults <= g_lastHit || player.framesPresented() <= g_framesAtHit)
            return false;
        if (fault)
            gst_object_unref(fault);
        fault = static_cast<GstElement *>(g_weak_ref_get(&g_lastFault));
        return fault && inAPipeline(fault);
    });
    ASSERT_TRUE(found) << "no new pipeline";
    g_lastHit = g_faults;
    g_framesAtHit = player.framesPresented();
    GError *error = g_error_new_literal(GST_STREAM_ERROR, GST_STREAM_ERROR_FAILED, message.toUtf8().constData());
    gst_element_post_message(fault, gst_message_new_error(GST_OBJECT(fault), error, "raised by the test"));
    g_error_free(error);
    gst_object_unref(fault);
}

} // namespace

// A pipeline error once the file has shown frames (seen rarely, under load)
// rebuilds the pipeline and the loop goes on from the start, on the first
// pass as on later ones; errors in a row with no pass in between fail.
TEST_F(PlayerTest, PipelineErrorsOnceFramesShowStartTheVideoAgain)
{
    gst_init(nullptr, nullptr);
    registerFaultElement();
    Player player(clip(QStringLiteral("banded.mp4")));
    player.setMuted(true);
    Stage stage(&player);
    QObject observer;
    loopOnEnd(player, observer);
    int failedSignals = 0;
    QObject::connect(&player, &Player::failed, [&] { ++failedSignals; });
    player.play();
    ASSERT_TRUE(waitUntil([&] { return player.loopsCompleted() >= 1; }));

    pipelineError(player, QStringLiteral("Internal data stream error."));
    const quint64 loops = player.loopsCompleted();
    const quint64 frames = player.framesPresented();
    ASSERT_TRUE(waitUntil([&] { return player.loopsCompleted() >= loops + 2 || player.hasFailed(); }))
        << "frames " << frames << " -> " << player.framesPresented();
    EXPECT_FALSE(player.hasFailed()) << player.errorString().toStdString();
    EXPECT_GT(player.framesPresented(), frames + 30);
    EXPECT_TRUE(isRed(stage.layer->lastFrameImage().pixel(180, 320)));

    // A paused player stays paused on its new pipeline.
    player.pause();
    pipelineError(player, QStringLiteral("while paused"));
    EXPECT_FALSE(waitUntil([&] { return player.isPlaying() || player.hasFailed(); }, 300));

    // Errors in a row with no pass between them: the fourth fails.
    for (int i = 0; i < 2; ++i)
        pipelineError(player, QStringLiteral("again"));
    EXPECT_FALSE(waitUntil([&] { return player.hasFailed(); }, 300));
    pipelineError(player, QStringLiteral("and again"));
    ASSERT_TRUE(waitUntil([&] { return failedSignals == 1; }));
    EXPECT_TRUE(player.hasFailed());
    EXPECT_EQ(player.errorString(), QStringLiteral("and again"));

    // An error in the first pass, once frames have shown: the same.
    Player fresh(clip(QStringLiteral("banded.mp4")));
    fresh.play();
    ASSERT_TRUE(waitUntil([&] { return fresh.framesPresented() > 0; }));
    g_framesAtHit = 0;
    pipelineError(fresh, QStringLiteral("Internal data stream error."));
    ASSERT_TRUE(waitUntil([&] { return fresh.loopsCompleted() >= 1 || fresh.hasFailed(); }));
    EXPECT_FALSE(fresh.hasFailed()) << fresh.errorString().toStdString();
}

// The notice comes before the pipeline's own end report; an observer that
// takes its time restarts after that report instead, and still once a pass.
TEST_F(PlayerTest, ASlowObserverStillLoopsOncePerPass)
{
    Player player(clip(QStringLiteral("banded.mp4")));
    player.setMuted(true);
    Stage stage(&player);
    QObject observer;
    std::vector<quint64> framesAtEnd;
    NotificationCenter::defaultCenter().addObserver(
        &observer, Notifications::playerItemDidPlayToEndTime,
        [&](const Notification &) {
            framesAtEnd.push_back(player.framesPresented());
            QThread::msleep(60);
            player.seekToZero();
            player.play();
        },
        player.currentItem());
    player.play();
    ASSERT_TRUE(waitUntil([&] { return framesAtEnd.size() >= 3; }));
    ASSERT_TRUE(waitUntil([&] { return player.framesPresented() > framesAtEnd.back() + 5; }));
    EXPECT_EQ(player.loopsCompleted(), framesAtEnd.size());
    for (size_t i = 1; i < framesAtEnd.size(); ++i)
        EXPECT_GT(framesAtEnd[i], framesAtEnd[i - 1] + 5) << "pass " << i;
    EXPECT_TRUE(player.isPlaying());
    EXPECT_TRUE(isRed(stage.layer->lastFrameImage().pixel(180, 320)));
}

TEST_F(PlayerTest, WithoutAnObserverPlaybackStopsOnTheLastFrame)
{
    Player player(clip(QStringLiteral("banded.mp4")));
    Stage stage(&player);
    int posted = 0;
    QObject observer;
    NotificationCenter::defaultCenter().addObserver(
        &observer, Notifications::playerItemDidPlayToEndTime, [&](const Notification &) { ++posted; },
        player.currentItem());
    player.play();
    ASSERT_TRUE(waitUntil([&] { return player.loopsCompleted() == 1 && !player.isPlaying(); }));
    EXPECT_EQ(posted, 1);
    EXPECT_GT(player.duration(), 0);
    // The end is not a black screen.
    EXPECT_TRUE(isRed(stage.layer->lastFrameImage().pixel(180, 320)));
    const QImage shot = stage.window.grab().toImage();
    EXPECT_TRUE(isRed(shot.pixel(200, 100)));

    // Played again from the start, it ends once more.
    player.seekToZero();
    player.play();
    ASSERT_TRUE(waitUntil([&] { return player.loopsCompleted() == 2 && !player.isPlaying(); }));
    EXPECT_EQ(posted, 2);
    EXPECT_TRUE(isRed(stage.layer->lastFrameImage().pixel(180, 320)));
}

// Set looping, the player goes from pass to pass by itself; turned off, it
// stops on the last frame of the pass it is in.
TEST_F(PlayerTest, ALoopingPlayerGoesOnByItselfUntilItIsTurnedOff)
{
    Player player(clip(QStringLiteral("banded.mp4")));
    Stage stage(&player);
    player.setLooping(true);
    player.play();
    ASSERT_TRUE(waitUntil([&] { return player.loopsCompleted() >= 3 || player.hasFailed(); }));
    EXPECT_FALSE(player.hasFailed()) << player.errorString().toStdString();
    EXPECT_TRUE(player.isPlaying());

    player.setLooping(false);
    const quint64 loops = player.loopsCompleted();
    ASSERT_TRUE(waitUntil([&] { return player.loopsCompleted() > loops && !player.isPlaying(); }));
    EXPECT_EQ(player.loopsCompleted(), loops + 1);
    EXPECT_TRUE(isRed(stage.layer->lastFrameImage().pixel(180, 320))) << "the end is not a black screen";
}

TEST_F(PlayerTest, UnplayableFilesFailQuietlyWithNoFrames)
{
    for (const QString &name :
         {QStringLiteral("noise.mp4"), QStringLiteral("truncated.mp4"), QStringLiteral("missing.mp4")}) {
        SCOPED_TRACE(name.toStdString());
        Player player(clip(name));
        player.setMuted(true);
        Stage stage(&player);
        int failedSignals = 0;
        QObject::connect(&player, &Player::failed, [&] { ++failedSignals; });
        int posted = 0;
        QObject observer;
        NotificationCenter::defaultCenter().addObserver(
            &observer, Notifications::playerItemDidPlayToEndTime, [&](const Notification &) { ++posted; },
            player.currentItem());
        player.play();
        ASSERT_TRUE(waitUntil([&] { return failedSignals > 0; }));
        EXPECT_TRUE(player.hasFailed());
        EXPECT_FALSE(player.errorString().isEmpty());
        // Calls after the failure are harmless.
        player.seekToZero();
        player.play();
        player.pause();
        player.play();
        EXPECT_FALSE(waitUntil([&] { return failedSignals > 1 || player.framesPresented() > 0 || posted > 0; }, 200));
        EXPECT_EQ(failedSignals, 1);
        EXPECT_EQ(player.framesPresented(), 0u);
        EXPECT_EQ(posted, 0);
        EXPECT_TRUE(stage.layer->lastFrameImage().isNull());
        // The window shows through where no video came.
        EXPECT_EQ(stage.window.grab().toImage().pixel(5, 5), qRgb(255, 0, 255));
    }
}

TEST_F(PlayerTest, ReleasedPlayersLeaveNoDescriptorsBehind)
{
    const auto cycle = [&] {
        auto player = std::make_unique<Player>(clip(QStringLiteral("banded.mp4")));
        player->setMuted(true);
        auto layer = std::make_unique<PlayerLayer>(player.get());
        layer->resize(90, 160);
        layer->show();
        player->play();
        const bool shown = waitUntil([&] { return player->framesPresented() > 0; });
        // The view is released after the player, as the screen does.
        player.reset();
        layer.reset();
        return shown;
    };
    // Warm up: the backend and GStreamer's registry load once per process.
    ASSERT_TRUE(cycle());
    ASSERT_TRUE(cycle());
    const int before = openDescriptors();
    for (int i = 0; i < 50; ++i)
        ASSERT_TRUE(cycle()) << "cycle " << i;
    // Pipelines are released from the event loop once playback has stopped.
    EXPECT_TRUE(waitUntil([&] { return openDescriptors() <= before + 3; }))
        << openDescriptors() << " open, " << before << " before";
}

TEST(PlayerAudioSessionTest, RecordsCategoryAndActivationAndSucceeds)
{
    AudioSession &session = AudioSession::shared();
    EXPECT_EQ(&session, &AudioSession::shared());
    QString error = QStringLiteral("stale");
    EXPECT_TRUE(session.setCategory(AudioSession::Category::Playback, AudioSession::Mode::Default,
                                    AudioSession::Options::MixWithOthers, &error));
    EXPECT_TRUE(error.isEmpty());
    EXPECT_EQ(session.category(), AudioSession::Category::Playback);
    EXPECT_EQ(session.categoryOptions(), AudioSession::Options::MixWithOthers);
    EXPECT_TRUE(session.setActive(true, AudioSession::Options::None, &error));
    EXPECT_TRUE(session.isActive());
    EXPECT_TRUE(session.setActive(false, AudioSession::Options::None, nullptr));
    EXPECT_FALSE(session.isActive());
}
