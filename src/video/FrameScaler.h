#pragma once

#include <QImage>
#include <QRect>
#include <QSize>

#include "video/LibyuvScaler.h"
#include "video/YuvBilinear.h"

class VideoFrame;

// Turns a decoded video frame (or a crop of it), read in place from the
// decoder's buffer, into an RGB image of any size: colour conversion with the
// frame's own matrix and range plus bilinear scaling. Painting the result is
// then a plain copy; scaling a converted image with QPainter instead cost
// several times the decoding itself.
//
// Planar 4:2:0 frames (what software decoders give) that are enlarged or
// mildly reduced, the charging display's case, go through our AVX2 kernel
// (YuvBilinear) in one pass where the processor has AVX2. Other YUV layouts
// and scales are brought to 4:2:0 at the final size by libyuv and converted
// by our kernel; RGB layouts, and every frame on processors without AVX2,
// go through libyuv alone.
class FrameScaler {
public:
    // Which code may convert: the fastest that takes the frame, or libyuv
    // alone (what processors without AVX2 run).
    enum class Kernels { Fastest, LibyuvOnly };

    explicit FrameScaler(Kernels kernels = Kernels::Fastest)
        : kernels_(kernels)
    {
    }
    FrameScaler(const FrameScaler &) = delete;
    FrameScaler &operator=(const FrameScaler &) = delete;

    // A frame's picture at its own size as Format_RGB32 (a conversion: for
    // checks and stills, not for the display path); null when it cannot be had.
    static QImage toImage(const VideoFrame &frame);

    // Whether convert() can take frames of this pixel format.
    static bool supports(const VideoFrame &frame);

    // Converts the part `crop` of `frame` (frame pixels; moved to even
    // coordinates where the chroma needs it) into `out`, resized to `size`,
    // as Format_RGB32. Reuses out's memory when it fits. False for formats it
    // does not take or a frame it cannot read.
    bool convert(const VideoFrame &frame, QRect crop, QSize size, QImage &out);
    // The same into memory of the caller's: `size` pixels of 0xffRRGGBB,
    // rows `stride` bytes apart, written exactly (nothing past a row's end).
    bool convert(const VideoFrame &frame, QRect crop, QSize size, uchar *bits, qsizetype stride);

private:
    Kernels kernels_;
    YuvBilinear bilinear_; // planar 4:2:0 resized: the common case, done in one pass
    LibyuvScaler libyuv_;
};
