// Video player, its view and the audio session, with real clips decoded by
// the GStreamer backend.
#include "Wait.h"

#include "media/AudioSession.h"
#include "media/Player.h"
#include "platform/core/NotificationCenter.h"
#include "platform/ui/PlayerLayer.h"
#include "platform/ui/ViewProperties.h"

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPainter>
#include <QProcess>
#include <QRandomGenerator>
#include <QScreen>
#include <QTemporaryDir>
#include <QThread>

#include <QMediaPlayer>

#include <gtest/gtest.h>

#include <memory>

using TestHelpers::waitUntil;

namespace {

// The backend is chosen once per process: ask for it before anything else.
[[maybe_unused]] const bool gstreamerPreferred = (Player::preferGStreamerBackend(), true);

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

    // GStreamer, never the ffmpeg backend that cannot loop.
    QFile maps(QStringLiteral("/proc/self/maps"));
    ASSERT_TRUE(maps.open(QIODevice::ReadOnly));
    const QByteArray mapped = maps.readAll();
    EXPECT_TRUE(mapped.contains("libgstreamermediaplugin"));
    EXPECT_FALSE(mapped.contains("libffmpegmediaplugin"));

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
    TestHelpers::spin(100);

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

    // A width the converter cannot write exactly: the copying path, and
    // nothing beside the layer is touched.
    quint64 direct = stage.layer->directPaints();
    stage.layer->setGeometry(42, 24, 318, 352);
    player.play();
    quint64 paints = stage.layer->paints();
    ASSERT_TRUE(waitUntil([&] { return stage.layer->paints() >= paints + 3; }));
    player.pause();
    TestHelpers::spin(100);
    EXPECT_EQ(stage.layer->directPaints(), direct);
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
    TestHelpers::spin(100);
    stage.label->setGeometry(150, 190, 60, 20);
    stage.label->repaint();
    TestHelpers::spin(50);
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
    TestHelpers::spin(100);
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
        if (!isRed(player.currentFrame().toImage().pixel(180, 320)))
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

// The pipeline's own error, reported by the player's live media object as
// the backend reports it (after a sound first pass they come rarely).
namespace {
void pipelineError(Player &player, const QString &message)
{
    for (QMediaPlayer *media : player.findChildren<QMediaPlayer *>(Qt::FindDirectChildrenOnly)) {
        if (media->videoSink() == player.videoSink()) {
            Q_EMIT media->errorOccurred(QMediaPlayer::ResourceError, message);
            return;
        }
    }
    ADD_FAILURE() << "no live pipeline";
}
} // namespace

// A pipeline error after the file has played through once (seen rarely,
// under load, at a loop's seek) rebuilds the pipeline and the loop goes on;
// an error before that, or errors in a row with no pass in between, fail.
TEST_F(PlayerTest, ErrorsAfterASoundPassStartTheVideoAgain)
{
    Player player(clip(QStringLiteral("banded.mp4")));
    player.setMuted(true);
    Stage stage(&player);
    QObject observer;
    NotificationCenter::defaultCenter().addObserver(&observer, Notifications::playerItemDidPlayToEndTime,
                                                    [&](const Notification &) {
                                                        player.seekToZero();
                                                        player.play();
                                                    });
    int failedSignals = 0;
    QObject::connect(&player, &Player::failed, [&] { ++failedSignals; });
    player.play();
    ASSERT_TRUE(waitUntil([&] { return player.loopsCompleted() >= 1; }));

    pipelineError(player, QStringLiteral("Internal data stream error."));
    EXPECT_FALSE(player.hasFailed());
    const quint64 loops = player.loopsCompleted();
    const quint64 frames = player.framesPresented();
    ASSERT_TRUE(waitUntil([&] { return player.loopsCompleted() >= loops + 2; }))
        << "frames " << frames << " -> " << player.framesPresented();
    EXPECT_GT(player.framesPresented(), frames + 30);
    EXPECT_TRUE(isRed(stage.layer->lastFrameImage().pixel(180, 320)));

    // A paused player stays paused on its new pipeline.
    player.pause();
    pipelineError(player, QStringLiteral("while paused"));
    TestHelpers::spin(300);
    EXPECT_FALSE(player.isPlaying());
    EXPECT_FALSE(player.hasFailed());

    // Errors in a row with no pass between them: the fourth fails.
    for (int i = 0; i < 2; ++i)
        pipelineError(player, QStringLiteral("again"));
    EXPECT_FALSE(player.hasFailed());
    pipelineError(player, QStringLiteral("and again"));
    EXPECT_TRUE(player.hasFailed());
    EXPECT_EQ(player.errorString(), QStringLiteral("and again"));
    EXPECT_TRUE(waitUntil([&] { return failedSignals == 1; }));

    // Before a first pass the file itself is suspect: no second try.
    Player fresh(clip(QStringLiteral("banded.mp4")));
    fresh.play();
    ASSERT_TRUE(waitUntil([&] { return fresh.framesPresented() > 0; }));
    pipelineError(fresh, QStringLiteral("Internal data stream error."));
    EXPECT_TRUE(fresh.hasFailed());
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
        TestHelpers::spin(200);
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
