// The GPU way of showing video frames against the CPU one: the same decoded
// frame, placed and scaled the same, must come out the same within a few
// levels. On machines without graphics hardware Mesa's software rasteriser
// runs the shader, which is enough to check its arithmetic.
#include "TestClip.h"
#include "VirtualDisplay.h"
#include "Wait.h"

#include "video/FrameScaler.h"
#include "media/Player.h"
#include "media/VideoFrame.h"
#include "video/GpuVideoView.h"
#include "video/PlayerLayer.h"
#include "video/VideoPath.h"

#include <QGuiApplication>
#include <QLabel>
#include <QScreen>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>

#include <gst/app/gstappsink.h>
#include <gst/gst.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>

using TestHelpers::waitUntil;

namespace {

using Gravity = PlayerLayer::VideoGravity;

// QOpenGLWidget needs a platform that composes windows through OpenGL, which
// offscreen Qt is not: the comparisons run in a child of this program on
// X11 (Xvfb of our own, whatever GL driver it finds), this test alone.
bool onX11()
{
    return QGuiApplication::platformName() == QLatin1String("xcb");
}

struct ChildRun {
    bool ran = false;
    bool passed = false;
    bool skipped = false;
    QString output;
};

ChildRun runOnX11(const TestHelpers::VirtualDisplay &display)
{
    const ::testing::TestInfo *info = ::testing::UnitTest::GetInstance()->current_test_info();
    const QString name = QString::fromLatin1(info->test_suite_name()) + QLatin1Char('.') + QString::fromLatin1(info->name());
    QProcess child;
    QProcessEnvironment env = display.environment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    // The software rasteriser would keep PlayerLayer on the CPU path.
    env.insert(QStringLiteral("AMPORA_VIDEO_PATH"), QStringLiteral("gpu"));
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--gtest_filter=") + name});
    ChildRun run;
    run.ran = child.waitForFinished(150000) && child.exitStatus() == QProcess::NormalExit;
    run.output = QString::fromUtf8(child.readAll());
    run.passed = run.ran && child.exitCode() == 0 && run.output.contains(QLatin1String("[  PASSED  ] 1 test"));
    run.skipped = run.output.contains(QLatin1String("[  SKIPPED ] 1 test"));
    return run;
}

struct Difference {
    int max = 0;
    double mean = 0;
};

// Per channel, over every pixel of both images (the same size).
Difference compare(const QImage &a, const QImage &b)
{
    Difference d;
    const QImage x = a.convertToFormat(QImage::Format_RGB32), y = b.convertToFormat(QImage::Format_RGB32);
    double sum = 0;
    for (int row = 0; row < x.height(); ++row) {
        const auto *p = reinterpret_cast<const QRgb *>(x.constScanLine(row));
        const auto *q = reinterpret_cast<const QRgb *>(y.constScanLine(row));
        for (int col = 0; col < x.width(); ++col) {
            for (int c : {std::abs(qRed(p[col]) - qRed(q[col])), std::abs(qGreen(p[col]) - qGreen(q[col])),
                          std::abs(qBlue(p[col]) - qBlue(q[col]))}) {
                d.max = std::max(d.max, c);
                sum += c;
            }
        }
    }
    d.mean = x.isNull() ? 0 : sum / (3.0 * x.width() * x.height());
    return d;
}

// How many different colours a picture has: a flat one proves nothing.
int colourCount(const QImage &image)
{
    QSet<QRgb> colours;
    for (int y = 0; y < image.height(); y += 7) {
        for (int x = 0; x < image.width(); x += 7)
            colours.insert(image.pixel(x, y));
    }
    return int(colours.size());
}

// The part of the frame a view of `view` pixels shows, as PlayerLayer's
// gravities define it: the centred crop of the view's shape for fill, all of
// it for resize.
QRect cropFor(Gravity gravity, QSize frame, QSize view)
{
    if (gravity != Gravity::ResizeAspectFill)
        return QRect(QPoint(0, 0), frame);
    const double s = std::max(double(view.width()) / frame.width(), double(view.height()) / frame.height());
    const QSizeF visible(view.width() / s, view.height() / s);
    return QRectF(QPointF((frame.width() - visible.width()) / 2, (frame.height() - visible.height()) / 2), visible)
        .toRect();
}

// A decoded picture of the clip in a given layout and colorimetry, through
// GStreamer's own decoder and converter.
class DecodedFrame {
public:
    DecodedFrame(const QString &file, const QString &caps)
    {
        const QString description = QStringLiteral("filesrc location=\"%1\" ! decodebin ! videoconvert ! %2 ! appsink "
                                                   "name=sink sync=false max-buffers=2")
                                        .arg(file, caps);
        GError *error = nullptr;
        pipeline_ = gst_parse_launch(description.toUtf8().constData(), &error);
        if (error) {
            error_ = QString::fromUtf8(error->message);
            g_error_free(error);
        }
        if (!pipeline_)
            return;
        GstElement *sink = gst_bin_get_by_name(GST_BIN(pipeline_), "sink");
        gst_element_set_state(pipeline_, GST_STATE_PLAYING);
        // Past the first pictures, into the moving pattern.
        for (int i = 0; i < 8; ++i) {
            GstSample *sample = gst_app_sink_try_pull_sample(GST_APP_SINK(sink), 20 * GST_SECOND);
            if (!sample)
                break;
            frame_ = VideoFrame::fromSample(sample);
            gst_sample_unref(sample);
        }
        gst_object_unref(sink);
    }
    ~DecodedFrame()
    {
        frame_ = VideoFrame();
        if (pipeline_) {
            gst_element_set_state(pipeline_, GST_STATE_NULL);
            gst_object_unref(pipeline_);
        }
    }
    Q_DISABLE_COPY(DecodedFrame)

    const VideoFrame &frame() const { return frame_; }
    QString error() const { return error_; }

private:
    GstElement *pipeline_ = nullptr;
    VideoFrame frame_;
    QString error_;
};

// What the GPU path draws for a frame in a view of the given size.
QImage gpuPicture(const VideoFrame &frame, Gravity gravity, QSize view)
{
    QWidget window;
    window.resize(view);
    auto *gpu = new GpuVideoView(&window);
    gpu->setGeometry(window.rect());
    gpu->setVideoGravity(gravity);
    gpu->setFrame(frame);
    window.show();
    return gpu->grabFramebuffer();
}

class GpuVideoPathTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        gst_init(nullptr, nullptr);
        if (!onX11())
            return;
        dir_ = new QTemporaryDir;
        clip_ = dir_->filePath(QStringLiteral("design.mp4"));
        made_ = TestHelpers::makeTestClip(clip_, QSize(1080, 1920), 1.0);
        // The same pattern in the colours HD designs are made in, tagged so.
        fullRangeClip_ = dir_->filePath(QStringLiteral("design-bt709-full.mp4"));
        QProcess ffmpeg;
        ffmpeg.start(QStringLiteral("ffmpeg"),
                     {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-y"), QStringLiteral("-i"), clip_,
                      QStringLiteral("-vf"),
                      QStringLiteral("scale=out_color_matrix=bt709:out_range=pc,format=yuv420p"),
                      QStringLiteral("-colorspace"), QStringLiteral("bt709"), QStringLiteral("-color_range"),
                      QStringLiteral("pc"), QStringLiteral("-c:v"), QStringLiteral("libx264"), QStringLiteral("-an"),
                      fullRangeClip_});
        made_ = made_ && ffmpeg.waitForFinished(120000) && ffmpeg.exitStatus() == QProcess::NormalExit
            && ffmpeg.exitCode() == 0;
    }
    static void TearDownTestSuite()
    {
        delete dir_;
        dir_ = nullptr;
    }
    void SetUp() override
    {
        if (!onX11()) {
            // This process only starts the one that compares.
            if (!TestHelpers::VirtualDisplay::isInstalled())
                GTEST_SKIP() << "no OpenGL here: Xvfb is not installed";
            TestHelpers::VirtualDisplay display;
            ASSERT_TRUE(display.start());
            const ChildRun run = runOnX11(display);
            std::printf("%s", qPrintable(run.output));
            if (run.skipped)
                GTEST_SKIP() << "the run on X11 was skipped (see its output above)";
            ASSERT_TRUE(run.ran) << "the run on X11 did not finish";
            EXPECT_TRUE(run.passed) << "the run on X11 failed (see its output above)";
            delegated_ = true;
            return;
        }
        ASSERT_TRUE(made_) << "could not make the test clip with ffmpeg";
        renderer_ = VideoPath::probeRenderer();
        if (renderer_.isEmpty())
            GTEST_SKIP() << "no OpenGL context can be made here (no GL driver on this X server)";
        std::printf("  GL renderer: %s\n", qPrintable(renderer_));
    }

    // What the CPU path draws for a frame: PlayerLayer's converter.
    static QImage cpuPicture(const VideoFrame &frame, Gravity gravity, QSize view)
    {
        QImage out;
        FrameScaler scaler;
        if (!scaler.convert(frame, cropFor(gravity, frame.size(), view), view, out))
            return {};
        return out;
    }

    // The GPU path on `frame` against the CPU path on `reference`, the same
    // picture. Our kernel weighs neighbours in 64ths and rounds the blended
    // rows to bytes, the shader does neither: a few levels apart at sharp
    // edges, less than one on average.
    void expectClose(const VideoFrame &frame, const VideoFrame &reference, Gravity gravity, QSize view,
                     bool samePicture)
    {
        const QImage cpu = cpuPicture(reference, gravity, view);
        ASSERT_FALSE(cpu.isNull());
        ASSERT_GT(colourCount(cpu), 50) << "the reference picture is too plain to compare";
        const QImage gpu = gpuPicture(frame, gravity, view);
        ASSERT_EQ(gpu.size(), view);
        const Difference d = compare(cpu, gpu);
        if (samePicture) {
            EXPECT_LE(d.max, kMaxLevels) << "on " << qPrintable(renderer_);
        }
        EXPECT_LE(d.mean, 1.0) << "on " << qPrintable(renderer_);
        std::printf("  %dx%d against our kernel: max %d levels, mean %.3f\n", view.width(), view.height(), d.max,
                    d.mean);
        if (frame.sameBuffer(reference))
            return;
        // The CPU path brings layouts other than planar 4:2:0 through
        // libyuv first, which takes chroma as centred between luma columns
        // (ours and the shader keep it on the left one, as H.264 places it):
        // at sharp colour edges they part by many levels, on average by
        // less than one.
        const Difference same = compare(cpuPicture(frame, gravity, view), gpu);
        EXPECT_LE(same.mean, 1.0) << "on " << qPrintable(renderer_);
        std::printf("  %dx%d against the CPU path on the same frame: max %d levels, mean %.3f\n", view.width(),
                    view.height(), same.max, same.mean);
    }

    static constexpr int kMaxLevels = 6;
    static inline QTemporaryDir *dir_ = nullptr;
    static inline QString clip_;
    static inline QString fullRangeClip_;
    static inline bool made_ = false;
    QString renderer_;
    bool delegated_ = false; // the child process compared
};

struct Scale {
    const char *name;
    Gravity gravity;
    QSize view;
};

// A portrait design full screen on a landscape screen (enlarged, cropped),
// and shown smaller than it is.
const Scale kScales[] = {
    {"fill 1920x1080", Gravity::ResizeAspectFill, QSize(1920, 1080)},
    {"resize 720x1280", Gravity::Resize, QSize(720, 1280)},
};

struct Layout {
    const char *name;
    const char *caps;
    bool planes; // taken as planes (else converted on the CPU and scaled by the shader)
    YuvColours colours;
    // 4:2:0 in another arrangement: the very picture the planar frame holds.
    // 4:2:2 has chroma rows the converter made up between the decoded ones.
    bool samePicture;
    bool fullRangeClip = false;
};

class GpuVideoLayoutTest : public GpuVideoPathTest, public ::testing::WithParamInterface<Layout> {};

TEST_P(GpuVideoLayoutTest, AgreesWithTheCpuPath)
{
    if (delegated_)
        return;
    const Layout &layout = GetParam();
    const QString &clip = layout.fullRangeClip ? fullRangeClip_ : clip_;
    DecodedFrame decoded(clip, QString::fromLatin1(layout.caps));
    ASSERT_TRUE(decoded.frame().isValid()) << qPrintable(decoded.error());
    // The same picture, as planar 4:2:0 in the same colours: what the CPU
    // path converts in one pass with our kernel.
    QString planar = QString::fromLatin1(layout.caps);
    planar.replace(QRegularExpression(QStringLiteral("format=\\w+")), QStringLiteral("format=I420"));
    DecodedFrame reference(clip, planar);
    ASSERT_EQ(reference.frame().pixelFormat(), VideoFrame::PixelFormat::I420) << qPrintable(reference.error());
    EXPECT_EQ(decoded.frame().size(), QSize(1080, 1920));
    EXPECT_EQ(GpuVideoView::takesPlanes(decoded.frame().pixelFormat()), layout.planes);
    EXPECT_EQ(decoded.frame().colours(), layout.colours);
    for (const Scale &scale : kScales) {
        SCOPED_TRACE(scale.name);
        expectClose(decoded.frame(), reference.frame(), scale.gravity, scale.view, layout.samePicture);
    }
}

// An untagged HD clip reads as BT.709, limited range. 4:2:0 layouts are
// only rearranged; for 4:2:2 the colours are pinned, or the converter would
// also change the matrix.
constexpr YuvColours kBt709Limited{YuvColours::Matrix::BT709, false};
constexpr YuvColours kBt709Full{YuvColours::Matrix::BT709, true};
constexpr YuvColours kBt2020Limited{YuvColours::Matrix::BT2020, false};

INSTANTIATE_TEST_SUITE_P(
    Layouts, GpuVideoLayoutTest,
    ::testing::Values(Layout{"I420", "video/x-raw,format=I420", true, kBt709Limited, true},
                      Layout{"YV12", "video/x-raw,format=YV12", true, kBt709Limited, true},
                      Layout{"NV12", "video/x-raw,format=NV12", true, kBt709Limited, true},
                      Layout{"NV21", "video/x-raw,format=NV21", true, kBt709Limited, true},
                      Layout{"NV12_bt709_full", "video/x-raw,format=NV12", true, kBt709Full, true, true},
                      Layout{"I420_bt709_full", "video/x-raw,format=I420", true, kBt709Full, true, true},
                      Layout{"I420_bt2020", "video/x-raw,format=I420,colorimetry=bt2020", true, kBt2020Limited, true},
                      Layout{"Y42B", "video/x-raw,format=Y42B,colorimetry=bt709", true, kBt709Limited, false},
                      Layout{"YUY2", "video/x-raw,format=YUY2,colorimetry=bt709", false, kBt709Limited, false}),
    [](const ::testing::TestParamInfo<Layout> &info) { return std::string(info.param.name); });

// The frames the display really gets: our player's, read in place from the
// decoder's buffers with their own row padding.
TEST_F(GpuVideoPathTest, PlayerFramesAgreeWithTheCpuPath)
{
    if (delegated_)
        return;
    Player player(QUrl::fromLocalFile(clip_));
    player.setMuted(true);
    player.play();
    ASSERT_TRUE(waitUntil([&] { return player.framesPresented() >= 5; }));
    player.pause();
    const VideoFrame frame = player.currentFrame();
    ASSERT_TRUE(frame.isValid());
    ASSERT_TRUE(GpuVideoView::takesPlanes(frame.pixelFormat()));
    for (const Scale &scale : kScales) {
        SCOPED_TRACE(scale.name);
        expectClose(frame, frame, scale.gravity, scale.view, true);
    }
}

// With the GPU chosen, the charging display's layer shows the player's
// frames through the view, and Qt's GL composition keeps the labels above
// it: read back from the X server, not from a widget grab.
TEST_F(GpuVideoPathTest, PlayerLayerShowsFramesThroughTheGpuUnderLabels)
{
    if (delegated_)
        return;
    ASSERT_EQ(VideoPath::current().kind, VideoPath::Kind::Gpu) << qPrintable(VideoPath::current().reason);
    QWidget window;
    window.resize(480, 640);
    Player player(QUrl::fromLocalFile(clip_));
    player.setMuted(true);
    auto *layer = new PlayerLayer(&player, &window);
    layer->setGeometry(window.rect());
    layer->setVideoGravity(Gravity::ResizeAspectFill);
    auto *label = new QLabel(QStringLiteral("9:41"), &window);
    label->setGeometry(40, 40, 200, 80);
    QPalette palette = label->palette();
    palette.setColor(QPalette::Window, QColor(255, 0, 255));
    label->setPalette(palette);
    label->setAutoFillBackground(true);
    auto *gpu = layer->findChild<GpuVideoView *>();
    ASSERT_NE(gpu, nullptr);
    window.show();
    player.play();
    ASSERT_TRUE(waitUntil([&] { return gpu->paints() >= 3; }));
    player.pause();

    // Once the paused frame is on screen, the window shows the view's own
    // picture everywhere but under the label.
    const QRect video(0, 200, 480, 440);
    QImage shot;
    QImage drawn;
    const bool settled = waitUntil([&] {
        drawn = gpu->grabFramebuffer().copy(video);
        shot = window.screen()->grabWindow(window.winId()).toImage();
        return shot.size() == window.size() && compare(shot.copy(video), drawn).mean <= 1.0
            && shot.pixel(140, 45) == qRgb(255, 0, 255);
    });
    EXPECT_TRUE(settled);
    ASSERT_EQ(shot.size(), window.size());
    EXPECT_EQ(QColor(shot.pixel(140, 45)), QColor(255, 0, 255)) << "the label is not above the video";
    EXPECT_LE(compare(shot.copy(video), drawn).mean, 1.0);
    EXPECT_GT(colourCount(drawn), 50) << "no video in the view";
    EXPECT_EQ(layer->paints(), 0u) << "the CPU path painted too";
}

struct Choice {
    const char *forced;
    const char *renderer;
    VideoPath::Kind kind;
};

// Hardware renderers get the GPU, software rasterisers and no context the
// CPU; the environment overrides either way, but the GPU needs a context.
TEST(VideoPathTest, ChoosesByRendererUnlessForced)
{
    const Choice cases[] = {
        {"", "Mesa Intel(R) UHD Graphics 620 (KBL GT2)", VideoPath::Kind::Gpu},
        {"", "AMD Radeon RX 6600 (navi23, LLVM 15.0.6, DRM 3.49, 6.1.0-13-amd64)", VideoPath::Kind::Gpu},
        {"", "llvmpipe (LLVM 15.0.6, 256 bits)", VideoPath::Kind::Cpu},
        {"", "softpipe", VideoPath::Kind::Cpu},
        {"", "Software Rasterizer", VideoPath::Kind::Cpu},
        {"", "zink (llvmpipe (LLVM 15.0.6, 256 bits))", VideoPath::Kind::Cpu},
        {"", "", VideoPath::Kind::Cpu},
        {"gpu", "llvmpipe (LLVM 15.0.6, 256 bits)", VideoPath::Kind::Gpu},
        {"gpu", "", VideoPath::Kind::Cpu},
        {"cpu", "Mesa Intel(R) UHD Graphics 620 (KBL GT2)", VideoPath::Kind::Cpu},
        {"sideways", "llvmpipe (LLVM 15.0.6, 256 bits)", VideoPath::Kind::Cpu},
        {"sideways", "Mesa Intel(R) Xe Graphics (TGL GT2)", VideoPath::Kind::Gpu},
    };
    for (const Choice &c : cases) {
        const VideoPath::Decision d = VideoPath::decide(QString::fromLatin1(c.forced), QString::fromLatin1(c.renderer));
        EXPECT_EQ(d.kind, c.kind) << "forced \"" << c.forced << "\", renderer \"" << c.renderer << "\"";
        EXPECT_EQ(d.renderer, QString::fromLatin1(c.renderer));
        EXPECT_FALSE(d.reason.isEmpty());
    }
}

} // namespace
