#include "media/H264Decoder.h"
#include "media/VideoFrame.h"

#include <QFile>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>

#include <gst/app/gstappsink.h>
#include <gst/gst.h>
#include <gst/video/video.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct Decoded {
    GstClockTime pts = GST_CLOCK_TIME_NONE;
    int width = 0, height = 0;
    GstVideoColorRange range = GST_VIDEO_COLOR_RANGE_UNKNOWN;
    GstVideoColorMatrix matrix = GST_VIDEO_COLOR_MATRIX_UNKNOWN;
    guint memories = 0;
    bool meta = false;
    std::vector<uint8_t> pixels; // the visible planes, row after row
};

// A damaged file may end in an error instead of its end; either must come.
enum class Ending { Clean, EndOrError };

std::vector<Decoded> decode(const QString &file, const char *decoder, bool sinkTakesMeta,
                            Ending ending = Ending::Clean)
{
    const std::string description = "filesrc location=\"" + file.toStdString() + "\" ! qtdemux ! " + decoder
        + " ! appsink name=sink sync=false caps=video/x-raw,format=I420";
    GError *error = nullptr;
    GstElement *pipeline = gst_parse_launch(description.c_str(), &error);
    EXPECT_TRUE(pipeline && !error) << (error ? error->message : "");
    g_clear_error(&error);
    std::vector<Decoded> frames;
    if (!pipeline)
        return frames;
    GstElement *sink = gst_bin_get_by_name(GST_BIN(pipeline), "sink");
    if (sinkTakesMeta)
        VideoFrame::takeAnyLayout(sink);
    gst_element_set_state(pipeline, GST_STATE_PLAYING);
    while (GstSample *sample = gst_app_sink_try_pull_sample(GST_APP_SINK(sink), 10 * GST_SECOND)) {
        GstVideoInfo info;
        GstBuffer *buffer = gst_sample_get_buffer(sample);
        GstVideoFrame frame;
        if (gst_video_info_from_caps(&info, gst_sample_get_caps(sample))
            && gst_video_frame_map(&frame, &info, buffer, GST_MAP_READ)) {
            Decoded d;
            d.pts = GST_BUFFER_PTS(buffer);
            d.width = GST_VIDEO_INFO_WIDTH(&info);
            d.height = GST_VIDEO_INFO_HEIGHT(&info);
            d.range = info.colorimetry.range;
            d.matrix = info.colorimetry.matrix;
            d.memories = gst_buffer_n_memory(buffer);
            d.meta = gst_buffer_get_video_meta(buffer) != nullptr;
            for (guint p = 0; p < GST_VIDEO_FRAME_N_PLANES(&frame); ++p) {
                const auto *data = static_cast<const uint8_t *>(GST_VIDEO_FRAME_PLANE_DATA(&frame, p));
                for (int y = 0; y < GST_VIDEO_FRAME_COMP_HEIGHT(&frame, p); ++y) {
                    const uint8_t *row = data + std::ptrdiff_t(y) * GST_VIDEO_FRAME_PLANE_STRIDE(&frame, p);
                    d.pixels.insert(d.pixels.end(), row, row + GST_VIDEO_FRAME_COMP_WIDTH(&frame, p));
                }
            }
            gst_video_frame_unmap(&frame);
            frames.push_back(std::move(d));
        }
        gst_sample_unref(sample);
    }
    GstBus *bus = gst_element_get_bus(pipeline);
    GstMessage *end = gst_bus_timed_pop_filtered(bus, 10 * GST_SECOND, GstMessageType(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
    if (ending == Ending::Clean)
        EXPECT_TRUE(end && GST_MESSAGE_TYPE(end) == GST_MESSAGE_EOS)
            << decoder << " did not reach the end of " << file.toStdString();
    else
        EXPECT_TRUE(end) << decoder << " neither ended nor failed on " << file.toStdString();
    if (end)
        gst_message_unref(end);
    gst_object_unref(bus);
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(sink);
    gst_object_unref(pipeline);
    return frames;
}

// The pictures libavcodec gives for the file, through ffmpeg in a process
// of its own: planes at their visible widths, row after row.
std::vector<std::vector<uint8_t>> reference(const QString &file, int width, int height)
{
    QProcess ffmpeg;
    ffmpeg.start(QStringLiteral("ffmpeg"), {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-i"), file,
                                            QStringLiteral("-f"), QStringLiteral("rawvideo"), QStringLiteral("-")});
    EXPECT_TRUE(ffmpeg.waitForFinished(60000) && ffmpeg.exitCode() == 0) << ffmpeg.readAllStandardError().toStdString();
    const QByteArray raw = ffmpeg.readAllStandardOutput();
    const qsizetype size = qsizetype(width) * height + 2 * qsizetype((width + 1) / 2) * ((height + 1) / 2);
    std::vector<std::vector<uint8_t>> pictures;
    for (qsizetype at = 0; at + size <= raw.size(); at += size)
        pictures.emplace_back(raw.constData() + at, raw.constData() + at + size);
    return pictures;
}

struct Clip {
    const char *name;
    std::vector<const char *> encoding; // ffmpeg's arguments after the source
    int width, height;
    GstVideoColorRange range;
    GstVideoColorMatrix matrix;
};

class H264DecoderTest : public ::testing::TestWithParam<Clip> {
protected:
    static void SetUpTestSuite()
    {
        gst_init(nullptr, nullptr);
        ASSERT_TRUE(H264Decoder::registerElement());
    }
};

bool makeClip(const QString &file, const Clip &clip, int seconds = 1)
{
    QStringList encoding;
    for (const char *argument : clip.encoding)
        encoding << QString::fromLatin1(argument);
    QProcess ffmpeg;
    ffmpeg.start(QStringLiteral("ffmpeg"),
                 QStringList{QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-y"), QStringLiteral("-f"),
                             QStringLiteral("lavfi"), QStringLiteral("-i"),
                             QStringLiteral("testsrc2=size=%1x%2:rate=30:duration=%3").arg(clip.width).arg(clip.height).arg(seconds)}
                     + encoding + QStringList{QStringLiteral("-c:v"), QStringLiteral("libx264"), file});
    return ffmpeg.waitForFinished(60000) && ffmpeg.exitStatus() == QProcess::NormalExit && ffmpeg.exitCode() == 0;
}

// Every picture as libavcodec decodes it, at its time, with the colours the
// stream says, whether the sink maps frames by their meta (the pictures stay
// in the decoder's memory) or not (they are copied).
TEST_P(H264DecoderTest, GivesLibavcodecsPicturesWithoutCopyingThem)
{
    const Clip clip = GetParam();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString file = dir.filePath(QStringLiteral("clip.mp4"));
    ASSERT_TRUE(makeClip(file, clip));

    const std::vector<std::vector<uint8_t>> pictures = reference(file, clip.width, clip.height);
    ASSERT_EQ(pictures.size(), 30u);
    for (const bool meta : {true, false}) {
        const std::vector<Decoded> ours = decode(file, H264Decoder::kElementName, meta);
        ASSERT_EQ(ours.size(), pictures.size()) << (meta ? "meta" : "no meta");
        for (size_t i = 0; i < ours.size(); ++i) {
            SCOPED_TRACE(std::string(meta ? "meta" : "no meta") + ", frame " + std::to_string(i));
            // In presentation order, one frame time apart.
            EXPECT_NEAR(double(ours[i].pts - ours[0].pts), double(i) * GST_SECOND / 30, 1.0);
            EXPECT_EQ(ours[i].width, clip.width);
            EXPECT_EQ(ours[i].height, clip.height);
            EXPECT_EQ(ours[i].range, clip.range);
            EXPECT_EQ(ours[i].matrix, clip.matrix);
            EXPECT_TRUE(ours[i].pixels == pictures[i]);
            // With the meta: the three planes libav decoded into.
            EXPECT_EQ(ours[i].memories, meta ? 3u : 1u);
            EXPECT_EQ(ours[i].meta, meta);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Clips, H264DecoderTest,
    ::testing::Values(
        // A width that is not a multiple of 16 (as 1080 is not), B-frames.
        Clip{"OddWidthBt709",
             {"-pix_fmt", "yuv420p", "-colorspace", "bt709", "-color_range", "tv"},
             202,
             360,
             GST_VIDEO_COLOR_RANGE_16_235,
             GST_VIDEO_COLOR_MATRIX_BT709},
        Clip{"FullRangeBt601",
             {"-pix_fmt", "yuvj420p", "-colorspace", "smpte170m"},
             360,
             640,
             GST_VIDEO_COLOR_RANGE_0_255,
             GST_VIDEO_COLOR_MATRIX_BT601},
        // No colour information in the stream: the defaults for its size.
        // Baseline, no B-frames.
        Clip{"BaselineNoColours",
             {"-pix_fmt", "yuv420p", "-profile:v", "baseline"},
             176,
             320,
             GST_VIDEO_COLOR_RANGE_16_235,
             GST_VIDEO_COLOR_MATRIX_BT601}),
    [](const ::testing::TestParamInfo<Clip> &info) { return std::string(info.param.name); });

// A stream damaged in the middle (the sort a broken download leaves): the
// decoder reports what it cannot decode and goes on, frames libavcodec never
// returns are let go, and the pipeline ends; it never hangs or hands on a
// picture of the wrong size. Under the sanitizers this is also the check
// that no picture is freed early or kept for ever.
TEST_F(H264DecoderTest, ADamagedStreamEndsAndKeepsNoPictures)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString file = dir.filePath(QStringLiteral("damaged.mp4"));
    const Clip clip{"Damaged", {"-pix_fmt", "yuv420p"}, 202, 360, GST_VIDEO_COLOR_RANGE_16_235,
                    GST_VIDEO_COLOR_MATRIX_BT601};
    // Long enough after the damage for frames that never come back to be let go.
    ASSERT_TRUE(makeClip(file, clip, 3));
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
    const qint64 size = f.size();
    // The pictures sit before the index in ffmpeg's MP4s: spoil two stretches.
    for (const double at : {0.15, 0.3}) {
        ASSERT_TRUE(f.seek(qint64(double(size) * at)));
        f.write(QByteArray(1500, char(0x5a)));
    }
    f.close();
    for (const bool meta : {true, false}) {
        const std::vector<Decoded> frames = decode(file, H264Decoder::kElementName, meta, Ending::EndOrError);
        EXPECT_LE(frames.size(), 90u);
        EXPECT_GT(frames.size(), 40u);
        for (const Decoded &d : frames) {
            EXPECT_EQ(d.width, clip.width);
            EXPECT_EQ(d.height, clip.height);
        }
    }
}

} // namespace

namespace {

// Counts the pictures GStreamer's libav element copies into a buffer of its
// own (its "get output buffer" step, which it takes only when it could not
// decode straight into downstream's memory), from its debug log.
struct CopyCounter {
    std::atomic<int> copies{0};

    static void log(GstDebugCategory *category, GstDebugLevel, const gchar *, const gchar *, gint, GObject *,
                    GstDebugMessage *message, gpointer data)
    {
        if (std::strcmp(gst_debug_category_get_name(category), "libav") == 0
            && std::strcmp(gst_debug_message_get(message), "get output buffer") == 0)
            ++static_cast<CopyCounter *>(data)->copies;
    }
};

} // namespace

// Our element exists because libav's copies pictures it cannot decode in
// place: those whose width or height is not a multiple of 16, which takes
// in portrait designs 1080 wide and 1920x1080 landscape alike. This says
// whether it still does, with the sink answering as the player's does; the
// day it stops, ours can go.
TEST(LibavH264ElementTest, StillCopiesPicturesWhoseSidesAreNotMultiplesOf16)
{
    gst_init(nullptr, nullptr);
    GstElementFactory *factory = gst_element_factory_find("avdec_h264");
    if (!factory)
        GTEST_SKIP() << "GStreamer's libav element is not installed";
    gst_object_unref(factory);

    CopyCounter counter;
    const bool wasActive = gst_debug_is_active();
    gst_debug_set_active(TRUE);
    const bool hadDefault = gst_debug_remove_log_function(gst_debug_log_default) > 0;
    gst_debug_add_log_function(&CopyCounter::log, &counter, nullptr);
    gst_debug_set_threshold_for_name("libav", GST_LEVEL_LOG);

    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const struct {
        int width, height;
        bool copied;
    } sizes[] = {{1088, 1920, false}, {1080, 1920, true}, {1920, 1080, true}, {320, 240, false}, {202, 360, true}};
    for (const auto &size : sizes) {
        const QString file = dir.filePath(QStringLiteral("%1x%2.mp4").arg(size.width).arg(size.height));
        const Clip clip{"", {"-pix_fmt", "yuv420p", "-frames:v", "8", "-preset", "ultrafast"}, size.width, size.height,
                        GST_VIDEO_COLOR_RANGE_16_235, GST_VIDEO_COLOR_MATRIX_BT709};
        ASSERT_TRUE(makeClip(file, clip));
        counter.copies = 0;
        const size_t pictures = decode(file, "avdec_h264", true).size();
        const int copies = counter.copies;
        std::printf("libav's H.264 element at %dx%d: %d of %zu pictures copied\n", size.width, size.height, copies,
                    pictures);
        ASSERT_EQ(pictures, 8u);
        if (size.copied)
            EXPECT_EQ(copies, int(pictures)) << size.width << "x" << size.height;
        else
            EXPECT_EQ(copies, 0) << size.width << "x" << size.height;
    }

    gst_debug_remove_log_function(&CopyCounter::log);
    if (hadDefault)
        gst_debug_add_log_function(gst_debug_log_default, nullptr, nullptr);
    gst_debug_unset_threshold_for_name("libav");
    gst_debug_set_active(wasActive);
}
