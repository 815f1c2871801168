/*
 * Decodes the same generated clips with H264Decoder and with GStreamer's libav element and
 * compares the results frame by frame. The ffmpeg program encodes each clip, so it must be
 * installed with libx264. decode() runs a pipeline around either element and turns the samples
 * reaching the sink into plain Decoded values. A pad probe can make the sink seem to accept video
 * meta, which decides whether frames arrive as separate planes or as one block.
 */
#include "media/H264Decoder.h"

#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>

#include <gst/app/gstappsink.h>
#include <gst/gst.h>
#include <gst/video/video.h>

#include <gtest/gtest.h>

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
    // Row padding is left out, so frames whose buffers have different strides can be compared byte
    // for byte.
    std::vector<uint8_t> pixels; // the visible planes, row after row
};

// Answers the allocation query in the sink's place, announcing support for video meta. HANDLED
// ends the query there as a success; other queries go on to the sink.
GstPadProbeReturn offerVideoMeta(GstPad *, GstPadProbeInfo *info, gpointer)
{
    GstQuery *query = GST_PAD_PROBE_INFO_QUERY(info);
    if (GST_QUERY_TYPE(query) != GST_QUERY_ALLOCATION)
        return GST_PAD_PROBE_OK;
    gst_query_add_allocation_meta(query, GST_VIDEO_META_API_TYPE, nullptr);
    return GST_PAD_PROBE_HANDLED;
}

// Every frame of a file through one decoder element, as the sink gets it.
std::vector<Decoded> decode(const QString &file, const char *decoder, bool sinkTakesMeta)
{
    // The sink's caps demand I420 and nothing in the chain converts, so a decoder giving another
    // format fails to negotiate. With sync=false, frames arrive as fast as they are decoded
    // instead of at their display times.
    const std::string description = "filesrc location=\"" + file.toStdString() + "\" ! qtdemux ! " + decoder
        + " ! appsink name=sink sync=false caps=video/x-raw,format=I420";
    GError *error = nullptr;
    GstElement *pipeline = gst_parse_launch(description.c_str(), &error);
    // gst_parse_launch may return a pipeline and set an error too, so both are checked. ASSERT
    // cannot be used in a function that returns a value, hence the separate return.
    EXPECT_TRUE(pipeline && !error) << (error ? error->message : "");
    g_clear_error(&error);
    std::vector<Decoded> frames;
    if (!pipeline)
        return frames;
    GstElement *sink = gst_bin_get_by_name(GST_BIN(pipeline), "sink");
    if (sinkTakesMeta) {
        GstPad *pad = gst_element_get_static_pad(sink, "sink");
        // Must be in place before the pipeline starts, because the decoder sends its allocation
        // query while negotiating, ahead of the first frame.
        gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_QUERY_DOWNSTREAM, offerVideoMeta, nullptr, nullptr);
        gst_object_unref(pad);
    }
    gst_element_set_state(pipeline, GST_STATE_PLAYING);
    // A null sample means either the end of the stream or 10 seconds without a frame. The bus
    // message read after the loop tells them apart.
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
                    // Steps by the plane's stride but copies only its visible width: a picture 202
                    // wide gives 202 bytes for a luma row and 101 for a chroma row.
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
    EXPECT_TRUE(end && GST_MESSAGE_TYPE(end) == GST_MESSAGE_EOS) << decoder << " did not reach the end of " << file.toStdString();
    if (end)
        gst_message_unref(end);
    gst_object_unref(bus);
    // An element must be in the NULL state before its last reference is dropped.
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(sink);
    gst_object_unref(pipeline);
    return frames;
}

struct Clip {
    const char *name;
    std::vector<const char *> encoding; // ffmpeg's arguments after the source
    int width, height;
};

class H264DecoderTest : public ::testing::TestWithParam<Clip> {
protected:
    static void SetUpTestSuite()
    {
        gst_init(nullptr, nullptr);
        // Registering needs GStreamer initialised, so gst_init comes first. Without the element,
        // every pipeline using it would fail to parse.
        ASSERT_TRUE(H264Decoder::registerElement());
    }
};

// The same libavcodec underneath: every picture, its time and its colours
// must be the libav element's, whether the sink maps frames by their meta
// (the pictures stay in the decoder's memory) or not (they are copied).
TEST_P(H264DecoderTest, GivesTheLibavElementsPicturesWithoutCopyingThem)
{
    const Clip clip = GetParam();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString file = dir.filePath(QStringLiteral("clip.mp4"));
    QStringList encoding;
    for (const char *argument : clip.encoding)
        encoding << QString::fromLatin1(argument);
    QProcess ffmpeg;
    ffmpeg.start(QStringLiteral("ffmpeg"),
                 QStringList{QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-y"), QStringLiteral("-f"),
                             QStringLiteral("lavfi"), QStringLiteral("-i"),
                             QStringLiteral("testsrc2=size=%1x%2:rate=30:duration=1").arg(clip.width).arg(clip.height)}
                     + encoding + QStringList{QStringLiteral("-c:v"), QStringLiteral("libx264"), file});
    // waitForFinished is also false when ffmpeg could not be started, so a missing program fails
    // here and not later as an unreadable clip.
    ASSERT_TRUE(ffmpeg.waitForFinished(60000) && ffmpeg.exitCode() == 0) << ffmpeg.readAllStandardError().toStdString();

    const std::vector<Decoded> reference = decode(file, "avdec_h264", true);
    // One second at 30 frames per second. The fixed count keeps two empty results from passing as
    // equal.
    ASSERT_EQ(reference.size(), 30u);
    // The reference is decoded once, with the meta; both ways of running the tested element must
    // match it.
    for (const bool meta : {true, false}) {
        const std::vector<Decoded> ours = decode(file, H264Decoder::kElementName, meta);
        ASSERT_EQ(ours.size(), reference.size()) << (meta ? "meta" : "no meta");
        for (size_t i = 0; i < ours.size(); ++i) {
            SCOPED_TRACE(std::string(meta ? "meta" : "no meta") + ", frame " + std::to_string(i));
            EXPECT_EQ(ours[i].pts, reference[i].pts);
            EXPECT_EQ(ours[i].width, clip.width);
            EXPECT_EQ(ours[i].height, clip.height);
            EXPECT_EQ(ours[i].range, reference[i].range);
            EXPECT_EQ(ours[i].matrix, reference[i].matrix);
            EXPECT_TRUE(ours[i].pixels == reference[i].pixels);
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
        Clip{"OddWidthBt709", {"-pix_fmt", "yuv420p", "-colorspace", "bt709", "-color_range", "tv"}, 202, 360},
        Clip{"FullRange", {"-pix_fmt", "yuvj420p"}, 360, 640},
        // No colour information in the stream; baseline, no B-frames.
        Clip{"BaselineNoColours", {"-pix_fmt", "yuv420p", "-profile:v", "baseline"}, 176, 320}),
    [](const ::testing::TestParamInfo<Clip> &info) { return std::string(info.param.name); });

} // namespace
