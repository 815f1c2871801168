#include "video/FrameScaler.h"
#include "media/VideoFrame.h"

#include <algorithm>
#include <cstdlib>

namespace {

// Rows on 64-byte boundaries let the vector code store whole registers
// straight to memory.
QImage alignedImage(QSize size)
{
    const qsizetype stride = (qsizetype(size.width()) * 4 + 63) & ~qsizetype(63);
    void *bits = std::aligned_alloc(64, size_t(stride) * size_t(size.height()));
    if (!bits)
        return {};
    return QImage(
        static_cast<uchar *>(bits), size.width(), size.height(), stride, QImage::Format_RGB32,
        [](void *p) { std::free(p); }, bits);
}

// log2 of the chroma's subsampling, across and down.
QPoint chromaShift(VideoFrame::PixelFormat format)
{
    using F = VideoFrame::PixelFormat;
    switch (format) {
    case F::I420:
    case F::YV12:
    case F::NV12:
    case F::NV21:
        return {1, 1};
    case F::Y42B:
    case F::UYVY:
    case F::YUY2:
        return {1, 0};
    default:
        return {0, 0};
    }
}

// Bytes per sample of each plane, at its own subsampling.
int bytesPerSample(VideoFrame::PixelFormat format, int plane)
{
    using F = VideoFrame::PixelFormat;
    switch (format) {
    case F::NV12:
    case F::NV21:
        return plane == 0 ? 1 : 2;
    case F::UYVY:
    case F::YUY2:
        return 4; // a pair of pixels: its shift is the chroma's
    case F::BGRx:
    case F::RGBx:
    case F::xRGB:
    case F::xBGR:
        return 4;
    default:
        return 1;
    }
}

} // namespace

bool FrameScaler::supports(const VideoFrame &frame)
{
    return frame.isValid() && LibyuvScaler::supports(frame.pixelFormat());
}

bool FrameScaler::convert(const VideoFrame &frame, QRect crop, QSize size, QImage &out)
{
    if (!supports(frame) || size.isEmpty() || size.width() > 16384 || size.height() > 16384)
        return false;
    if (out.size() != size || out.format() != QImage::Format_RGB32 || out.bytesPerLine() % 64 != 0 || !out.isDetached()
        || (quintptr(out.constBits()) & 63) != 0)
        out = alignedImage(size);
    return !out.isNull() && convert(frame, crop, size, out.bits(), out.bytesPerLine());
}

bool FrameScaler::convert(const VideoFrame &frame, QRect crop, QSize size, uchar *bits, qsizetype stride)
{
    if (!supports(frame) || size.isEmpty() || size.width() > 16384 || size.height() > 16384 || !bits
        || stride < qsizetype(size.width()) * 4)
        return false;
    const VideoFrame::PixelFormat format = frame.pixelFormat();
    crop = crop.intersected(QRect(QPoint(0, 0), frame.size()));
    // Chroma samples cover 2x1 or 2x2 pixels: start the crop on one.
    const QPoint shift = chromaShift(format);
    const int right = crop.right() + 1, bottom = crop.bottom() + 1;
    crop.setLeft(crop.left() & ~((1 << shift.x()) - 1));
    crop.setTop(crop.top() & ~((1 << shift.y()) - 1));
    crop.setRight(right - 1);
    crop.setBottom(bottom - 1);
    const int planes = std::min(frame.planeCount(), 3);
    if (crop.isEmpty() || planes < 1)
        return false;

    // The frame stays mapped for its life: its planes are read in place.
    LibyuvScaler::Source source;
    source.format = format;
    source.width = crop.width();
    source.height = crop.height();
    for (int i = 0; i < planes; ++i) {
        const bool chroma = i > 0 || format == VideoFrame::PixelFormat::UYVY || format == VideoFrame::PixelFormat::YUY2;
        const int xShift = chroma ? shift.x() : 0, yShift = i > 0 ? shift.y() : 0;
        source.strides[i] = frame.bytesPerLine(i);
        source.planes[i] = frame.bits(i) + qsizetype(crop.top() >> yShift) * source.strides[i]
            + qsizetype(crop.left() >> xShift) * bytesPerSample(format, i);
    }

    // Our kernel takes no picture under 2x2.
    if (kernels_ == Kernels::Fastest && YuvBilinear::available() && LibyuvScaler::isYuv(format)
        && size.width() >= 2 && size.height() >= 2) {
        YuvBilinear::Planes in;
        const bool planar420 = format == VideoFrame::PixelFormat::I420 || format == VideoFrame::PixelFormat::YV12;
        if (planar420 && planes == 3 && crop.size() != size
            && bilinear_.prepare(crop.width(), crop.height(), size.width(), size.height())) {
            // The common case in one pass, straight from the decoder's planes.
            const bool swap = format == VideoFrame::PixelFormat::YV12;
            in.y = source.planes[0];
            in.u = source.planes[swap ? 2 : 1];
            in.v = source.planes[swap ? 1 : 2];
            in.yStride = source.strides[0];
            in.uStride = source.strides[swap ? 2 : 1];
            in.vStride = source.strides[swap ? 1 : 2];
            in.width = crop.width();
            in.height = crop.height();
        } else {
            // Any other layout or scale: libyuv brings it to 4:2:0 at the
            // final size, and our kernel converts it (libyuv's own
            // conversion clips deep blues by up to 14 levels).
            LibyuvScaler::I420 scaled;
            if (!libyuv_.toI420(source, size.width(), size.height(), scaled)
                || !bilinear_.prepare(size.width(), size.height(), size.width(), size.height()))
                return false;
            in.y = scaled.y, in.u = scaled.u, in.v = scaled.v;
            in.yStride = scaled.yStride, in.uStride = scaled.uStride, in.vStride = scaled.vStride;
            in.width = size.width();
            in.height = size.height();
        }
        bilinear_.convert(in, frame.colours(), bits, stride);
        return true;
    }
    return libyuv_.convert(source, frame.colours(), size.width(), size.height(), bits, stride);
}

QImage FrameScaler::toImage(const VideoFrame &frame)
{
    QImage image;
    FrameScaler scaler;
    if (!frame.isValid() || !scaler.convert(frame, QRect(QPoint(0, 0), frame.size()), frame.size(), image))
        return {};
    return image;
}
