#pragma once

#include "media/YuvColours.h"

#include <QImage>
#include <QSize>

#include <memory>

typedef struct _GstSample GstSample;
typedef struct _GstElement GstElement;

// One decoded picture as the pipeline handed it over: its planes stay mapped
// in the decoder's own buffer for as long as any copy of this handle lives,
// so nothing is copied between the decoder and the converter that draws it.
// Cheap to copy; safe to release on any thread.
class VideoFrame {
public:
    // Pixel layouts, named in memory order as GStreamer names them.
    enum class PixelFormat { Invalid, I420, YV12, Y42B, NV12, NV21, UYVY, YUY2, BGRx, RGBx, xRGB, xBGR };

    VideoFrame() = default;
    // Maps the sample's buffer read-only (the sample itself is not kept);
    // an invalid frame when it holds no raw video or does not map.
    static VideoFrame fromSample(GstSample *sample);
    // Tells the elements before `sink` that frames may come in any layout a
    // video meta describes (fromSample() maps them so), so a decoder can
    // hand on its own buffers instead of copying them.
    static void takeAnyLayout(GstElement *sink);

    bool isValid() const { return d_ != nullptr; }
    QSize size() const;
    PixelFormat pixelFormat() const;
    int planeCount() const;
    const uchar *bits(int plane) const;
    int bytesPerLine(int plane) const;
    // The matrix and range the caps declare (BT.601 limited when they say
    // nothing the converters know).
    YuvColours colours() const;

    // Microseconds of stream time (from the start of the file), -1 when not
    // known.
    qint64 startTime() const;
    qint64 endTime() const;
    // Running time of the start of the segment the frame belongs to, in
    // nanoseconds: each pass of a segment loop has its own.
    qint64 segmentBase() const;
    // Whether it is the same picture (the same decoded buffer) as other.
    bool sameBuffer(const VideoFrame &other) const;

private:
    struct Data;
    std::shared_ptr<const Data> d_;
};
