/*
 * Turns a GStreamer sample into a shared, read-only mapped picture and answers questions about it.
 * fromSample() gathers layout, colours and times once into a Data block, and the getters read from
 * that block or give a neutral value when the handle is empty. Copies share the block, and the
 * last one to go unmaps the buffer. takeAnyLayout() is the pipeline side of the same arrangement:
 * it answers allocation queries so that buffers with their own strides and offsets may arrive
 * here.
 */
#include "media/VideoFrame.h"

#include <gst/gst.h>
#include <gst/video/video.h>

// Holds the buffer through its mapping alone: the sample it came in is
// appsink's to reuse.
struct VideoFrame::Data {
    GstVideoFrame frame{};
    PixelFormat format = PixelFormat::Invalid;
    YuvColours colours;
    qint64 startUs = -1;
    qint64 endUs = -1;
    qint64 segmentBase = 0;

    ~Data() { gst_video_frame_unmap(&frame); }
};

namespace {

// A layout missing from this list gives Invalid, yet the frame still maps: isValid() is then true
// while pixelFormat() is Invalid, so a converter has to look at both.
VideoFrame::PixelFormat formatOf(GstVideoFormat format)
{
    switch (format) {
    case GST_VIDEO_FORMAT_I420:
        return VideoFrame::PixelFormat::I420;
    case GST_VIDEO_FORMAT_YV12:
        return VideoFrame::PixelFormat::YV12;
    case GST_VIDEO_FORMAT_Y42B:
        return VideoFrame::PixelFormat::Y42B;
    case GST_VIDEO_FORMAT_NV12:
        return VideoFrame::PixelFormat::NV12;
    case GST_VIDEO_FORMAT_NV21:
        return VideoFrame::PixelFormat::NV21;
    case GST_VIDEO_FORMAT_UYVY:
        return VideoFrame::PixelFormat::UYVY;
    case GST_VIDEO_FORMAT_YUY2:
        return VideoFrame::PixelFormat::YUY2;
    case GST_VIDEO_FORMAT_BGRx:
        return VideoFrame::PixelFormat::BGRx;
    case GST_VIDEO_FORMAT_RGBx:
        return VideoFrame::PixelFormat::RGBx;
    case GST_VIDEO_FORMAT_xRGB:
        return VideoFrame::PixelFormat::xRGB;
    case GST_VIDEO_FORMAT_xBGR:
        return VideoFrame::PixelFormat::xBGR;
    default:
        return VideoFrame::PixelFormat::Invalid;
    }
}

GstPadProbeReturn answerWithVideoMeta(GstPad *, GstPadProbeInfo *info, gpointer)
{
    GstQuery *query = GST_PAD_PROBE_INFO_QUERY(info);
    if (GST_QUERY_TYPE(query) != GST_QUERY_ALLOCATION)
        return GST_PAD_PROBE_OK;
    // Announcing the video meta tells upstream that strides and offsets are read from the buffer.
    // HANDLED then answers the query as successful without passing it on to the sink, whose own
    // answer would replace this one.
    gst_query_add_allocation_meta(query, GST_VIDEO_META_API_TYPE, nullptr);
    return GST_PAD_PROBE_HANDLED;
}

// Nanoseconds in, microseconds out: 1,500,000,000 becomes 1,500,000. A time outside the segment
// has no stream time and gives -1; without a segment the timestamp is taken as it is.
qint64 streamUs(const GstSegment *segment, GstClockTime t)
{
    if (!GST_CLOCK_TIME_IS_VALID(t))
        return -1;
    const guint64 stream = segment ? gst_segment_to_stream_time(segment, GST_FORMAT_TIME, t) : t;
    return GST_CLOCK_TIME_IS_VALID(stream) ? qint64(stream / 1000) : -1;
}

} // namespace

VideoFrame VideoFrame::fromSample(GstSample *sample)
{
    VideoFrame out;
    GstCaps *caps = sample ? gst_sample_get_caps(sample) : nullptr;
    GstBuffer *buffer = sample ? gst_sample_get_buffer(sample) : nullptr;
    GstVideoInfo info;
    // Caps and buffer are borrowed from the sample, so these early returns have nothing to
    // release.
    if (!caps || !buffer || !gst_video_info_from_caps(&info, caps))
        return out;
    auto d = std::make_shared<Data>();
    if (!gst_video_frame_map(&d->frame, &info, buffer, GST_MAP_READ))
        return out;
    d->format = formatOf(GST_VIDEO_INFO_FORMAT(&info));
    switch (info.colorimetry.matrix) {
    case GST_VIDEO_COLOR_MATRIX_BT709:
        d->colours.matrix = YuvColours::Matrix::BT709;
        break;
    case GST_VIDEO_COLOR_MATRIX_BT2020:
        d->colours.matrix = YuvColours::Matrix::BT2020;
        break;
    default:
        d->colours.matrix = YuvColours::Matrix::BT601;
        break;
    }
    // An undeclared range counts as limited.
    d->colours.fullRange = info.colorimetry.range == GST_VIDEO_COLOR_RANGE_0_255;
    const GstSegment *segment = gst_sample_get_segment(sample);
    const GstClockTime pts = GST_BUFFER_PTS(buffer);
    d->startUs = streamUs(segment, pts);
    GstClockTime duration = GST_BUFFER_DURATION(buffer);
    // Without a duration the frame rate gives one: 30000/1001 makes 33,366,666 ns, stored as
    // 33,366 µs. A rate of 0 means variable or unknown and must not reach the division.
    if (!GST_CLOCK_TIME_IS_VALID(duration) && info.fps_n > 0)
        duration = gst_util_uint64_scale_int(GST_SECOND, info.fps_d, info.fps_n);
    if (d->startUs >= 0 && GST_CLOCK_TIME_IS_VALID(duration))
        d->endUs = d->startUs + qint64(duration / 1000);
    d->segmentBase = segment ? qint64(segment->base) : 0;
    // Data is const behind d_, so it has to be complete before it is handed over.
    out.d_ = std::move(d);
    return out;
}

QSize VideoFrame::size() const
{
    return d_ ? QSize(GST_VIDEO_FRAME_WIDTH(&d_->frame), GST_VIDEO_FRAME_HEIGHT(&d_->frame)) : QSize();
}

VideoFrame::PixelFormat VideoFrame::pixelFormat() const
{
    return d_ ? d_->format : PixelFormat::Invalid;
}

int VideoFrame::planeCount() const
{
    return d_ ? int(GST_VIDEO_FRAME_N_PLANES(&d_->frame)) : 0;
}

// The pointer is good while a copy of this handle lives. A plane out of range gives null, and
// bytesPerLine() gives 0 for it.
const uchar *VideoFrame::bits(int plane) const
{
    return d_ && plane >= 0 && plane < planeCount() ? static_cast<const uchar *>(GST_VIDEO_FRAME_PLANE_DATA(&d_->frame, plane))
                                                    : nullptr;
}

int VideoFrame::bytesPerLine(int plane) const
{
    return d_ && plane >= 0 && plane < planeCount() ? GST_VIDEO_FRAME_PLANE_STRIDE(&d_->frame, plane) : 0;
}

YuvColours VideoFrame::colours() const
{
    return d_ ? d_->colours : YuvColours();
}

qint64 VideoFrame::startTime() const
{
    return d_ ? d_->startUs : -1;
}

qint64 VideoFrame::endTime() const
{
    return d_ ? d_->endUs : -1;
}

qint64 VideoFrame::segmentBase() const
{
    return d_ ? d_->segmentBase : 0;
}

bool VideoFrame::sameBuffer(const VideoFrame &other) const
{
    // Both handles keep their buffer referenced, so equal addresses mean the same buffer and not a
    // recycled one. Two empty frames do not match.
    return d_ && other.d_ && d_->frame.buffer == other.d_->frame.buffer;
}

void VideoFrame::takeAnyLayout(GstElement *sink)
{
    GstPad *pad = gst_element_get_static_pad(sink, "sink");
    if (!pad)
        return;
    gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_QUERY_DOWNSTREAM, answerWithVideoMeta, nullptr, nullptr);
    // The pad came with a reference of its own; the probe stays on the pad without it.
    gst_object_unref(pad);
}
