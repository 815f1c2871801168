/*
 * Converts a crop of a video frame to 32-bit RGB at a requested size. Both convert() overloads end
 * in convertInto(), which aligns the crop to the chroma grid, points at its first samples and
 * picks one of three ways: YuvBilinear in one pass, libswscale in one step, or libswscale scaling
 * to an intermediate YUV picture and then converting that. The libswscale contexts and the
 * intermediate planes belong to one Setup and are rebuilt together when it changes. An instance
 * thus carries state from call to call.
 */
#include "media/FrameScaler.h"
#include "media/VideoFrame.h"
#include "media/YuvBilinear.h"

#include <QSysInfo>

#include <algorithm>
#include <climits>
#include <cstdlib>

extern "C" {
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

namespace {

// A crop corner (x, y) lies (y >> yShift) rows down and (x >> xShift) * bytes into the row.
struct Plane {
    int xShift = 0; // log2 of the horizontal subsampling
    int yShift = 0; // log2 of the vertical subsampling
    int bytes = 1; // per sample (a pair for interleaved chroma)
};

// How a pixel format maps to libswscale. A default Layout, with format AV_PIX_FMT_NONE, means the
// format is not supported.
struct Layout {
    AVPixelFormat format = AV_PIX_FMT_NONE;
    int planes = 0;
    Plane plane[3];
    bool swapUV = false;
    bool yuv = true;
};

Layout layoutOf(VideoFrame::PixelFormat format)
{
    const Plane luma{0, 0, 1};
    const Plane chroma420{1, 1, 1};
    switch (format) {
    case VideoFrame::PixelFormat::I420:
        return {AV_PIX_FMT_YUV420P, 3, {luma, chroma420, chroma420}, false, true};
    case VideoFrame::PixelFormat::YV12:
        // libswscale sees YV12 as I420; swapUV makes convertInto() exchange the two chroma
        // pointers.
        return {AV_PIX_FMT_YUV420P, 3, {luma, chroma420, chroma420}, true, true};
    case VideoFrame::PixelFormat::Y42B:
        return {AV_PIX_FMT_YUV422P, 3, {luma, {1, 0, 1}, {1, 0, 1}}, false, true};
    case VideoFrame::PixelFormat::NV12:
        return {AV_PIX_FMT_NV12, 2, {luma, {1, 1, 2}, {}}, false, true};
    case VideoFrame::PixelFormat::NV21:
        return {AV_PIX_FMT_NV21, 2, {luma, {1, 1, 2}, {}}, false, true};
    case VideoFrame::PixelFormat::UYVY:
        // Packed 4:2:2 keeps two pixels in 4 bytes, so the step is per pair: a crop starting at x
        // = 6 begins (6 >> 1) * 4 = 12 bytes into the row.
        return {AV_PIX_FMT_UYVY422, 1, {{1, 0, 4}, {}, {}}, false, true};
    case VideoFrame::PixelFormat::YUY2:
        return {AV_PIX_FMT_YUYV422, 1, {{1, 0, 4}, {}, {}}, false, true};
    // Opaque RGB, named in memory order.
    case VideoFrame::PixelFormat::xRGB:
        return {AV_PIX_FMT_0RGB, 1, {{0, 0, 4}, {}, {}}, false, false};
    case VideoFrame::PixelFormat::BGRx:
        return {AV_PIX_FMT_BGR0, 1, {{0, 0, 4}, {}, {}}, false, false};
    case VideoFrame::PixelFormat::RGBx:
        return {AV_PIX_FMT_RGB0, 1, {{0, 0, 4}, {}, {}}, false, false};
    case VideoFrame::PixelFormat::xBGR:
        return {AV_PIX_FMT_0BGR, 1, {{0, 0, 4}, {}, {}}, false, false};
    default:
        return {};
    }
}

int matrixOf(const VideoFrame &frame)
{
    switch (frame.matrix()) {
    case VideoFrame::Matrix::BT709:
        return SWS_CS_ITU709;
    case VideoFrame::Matrix::BT2020:
        return SWS_CS_BT2020;
    // Every other matrix value is converted as BT.601.
    default:
        return SWS_CS_ITU601;
    }
}

// QImage::Format_RGB32 is 0xffRRGGBB per pixel, whatever the byte order.
constexpr AVPixelFormat kRgb32 = QSysInfo::ByteOrder == QSysInfo::LittleEndian ? AV_PIX_FMT_BGRA : AV_PIX_FMT_ARGB;

// Rows on 64-byte boundaries let the vector code store whole registers.
QImage alignedImage(QSize size)
{
    // Rounds the row up to 64 bytes: 100 pixels take 400 bytes and get 448. The total is then a
    // multiple of the alignment too, as std::aligned_alloc expects.
    const qsizetype stride = (qsizetype(size.width()) * 4 + 63) & ~qsizetype(63);
    void *bits = std::aligned_alloc(64, size_t(stride) * size_t(size.height()));
    if (!bits)
        return {};
    // The image does not copy the memory; its cleanup function frees it when the last QImage
    // sharing it goes.
    return QImage(
        static_cast<uchar *>(bits), size.width(), size.height(), stride, QImage::Format_RGB32,
        [](void *p) { std::free(p); }, bits);
}

} // namespace

FrameScaler::~FrameScaler()
{
    reset();
}

// Clearing setup_ along with the contexts keeps a later call from matching a setup whose contexts
// are gone. Null contexts are fine here, so it also serves half-built state.
void FrameScaler::reset()
{
    sws_freeContext(scale_);
    sws_freeContext(convert_);
    scale_ = convert_ = nullptr;
    planes_.reset();
    setup_ = {};
}

bool FrameScaler::supports(const VideoFrame &frame)
{
    return frame.isValid() && layoutOf(frame.pixelFormat()).format != AV_PIX_FMT_NONE;
}

bool FrameScaler::convert(const VideoFrame &frame, QRect crop, QSize size, QImage &out)
{
    if (!supports(frame) || size.isEmpty() || size.width() > 16384 || size.height() > 16384)
        return false;
    // Memory is reused only if it has the right shape, is aligned and belongs to this image alone.
    // With a shared image, bits() would first copy the old pixels, only for them to be
    // overwritten.
    if (out.size() != size || out.format() != QImage::Format_RGB32 || out.bytesPerLine() % 64 != 0 || !out.isDetached()
        || (quintptr(out.constBits()) & 63) != 0)
        out = alignedImage(size);
    // The rows are padded to 16 pixels: room for the converter's last block.
    return !out.isNull() && convertInto(frame, crop, size, out.bits(), out.bytesPerLine(), true);
}

bool FrameScaler::convert(const VideoFrame &frame, QRect crop, QSize size, uchar *bits, qsizetype stride)
{
    // libswscale's vector code writes whole blocks of pixels and, given room
    // in the row, goes past a width that is not a multiple of them: in
    // memory of the caller's that may be somebody else's pixels.
    return convertInto(frame, crop, size, bits, stride, size.width() % 16 == 0);
}

// Does the work for both overloads. swscaleMayWrite says whether the rows may be handed to
// libswscale; the YuvBilinear way does not depend on it.
bool FrameScaler::convertInto(const VideoFrame &source, QRect crop, QSize size, uchar *bits, qsizetype stride,
                              bool swscaleMayWrite)
{
    // libswscale takes strides as int, hence the upper bound.
    if (!supports(source) || size.isEmpty() || size.width() > 16384 || size.height() > 16384 || !bits
        || stride < qsizetype(size.width()) * 4 || stride > INT_MAX)
        return false;
    const Layout layout = layoutOf(source.pixelFormat());
    crop = crop.intersected(QRect(QPoint(0, 0), source.size()));
    // Chroma samples cover 2x1 or 2x2 pixels: start the crop on one.
    int xAlign = 0, yAlign = 0;
    for (int i = 0; i < layout.planes; ++i)
        xAlign = std::max(xAlign, layout.plane[i].xShift), yAlign = std::max(yAlign, layout.plane[i].yShift);
    const int right = crop.right() + 1, bottom = crop.bottom() + 1;
    // Left and top round down while right and bottom stay, so the crop can grow but not shrink:
    // columns 5 to 20 of a 4:2:0 frame become 4 to 20.
    crop.setLeft(crop.left() & ~((1 << xAlign) - 1));
    crop.setTop(crop.top() & ~((1 << yAlign) - 1));
    crop.setRight(right - 1);
    crop.setBottom(bottom - 1);
    if (crop.isEmpty())
        return false;

    // The frame stays mapped for its life: its planes are read in place.
    const VideoFrame &frame = source;
    if (frame.planeCount() < layout.planes)
        return false;
    const uint8_t *planes[4] = {};
    int strides[4] = {};
    for (int i = 0; i < layout.planes; ++i) {
        const Plane &p = layout.plane[i];
        // 3 - i exchanges planes 1 and 2 and leaves the luma plane alone.
        const int plane = layout.swapUV && i > 0 ? 3 - i : i;
        strides[i] = frame.bytesPerLine(plane);
        // For an I420 crop at (10, 4), luma starts 4 rows and 10 bytes in, chroma 2 rows and 5
        // bytes in.
        planes[i] = frame.bits(plane) + qsizetype(crop.top() >> p.yShift) * strides[i]
            + qsizetype(crop.left() >> p.xShift) * p.bytes;
    }

    const bool full = frame.fullRange();
    // YV12 comes this way as well, its chroma pointers already exchanged. A crop that keeps its
    // size skips this branch.
    if (layout.format == AV_PIX_FMT_YUV420P && crop.size() != size
        && bilinear_.prepare(crop.width(), crop.height(), size.width(), size.height())) {
        YuvBilinear::Planes in;
        in.y = planes[0], in.u = planes[1], in.v = planes[2];
        in.yStride = strides[0], in.uStride = strides[1], in.vStride = strides[2];
        in.width = crop.width();
        in.height = crop.height();
        const auto matrix = frame.matrix() == VideoFrame::Matrix::BT709 ? YuvBilinear::Matrix::BT709
            : frame.matrix() == VideoFrame::Matrix::BT2020              ? YuvBilinear::Matrix::BT2020
                                                                        : YuvBilinear::Matrix::BT601;
        bilinear_.convert(in, matrix, full, bits, stride);
        return true;
    }
    if (!swscaleMayWrite)
        return false;
    // Crop position and source strides are left out because they are passed with each sws_scale()
    // call; a moving crop of constant size keeps its contexts. RGB sources use -1 as they need no
    // matrix.
    const Setup setup{crop.width(), crop.height(), int(layout.format),
                      size.width(), size.height(), layout.yuv ? matrixOf(frame) : -1,
                      full};
    const bool twoSteps = layout.yuv && crop.size() != size;
    if (!convert_ || setup != setup_) {
        reset();
        // Enlargements of 4:2:0 go the one-pass way above; what comes here is
        // mostly reductions, which the fast filter samples too sparsely.
        const int flags = SWS_BILINEAR;
        if (twoSteps) {
            scale_ = sws_getContext(crop.width(), crop.height(), layout.format, size.width(), size.height(),
                                    AV_PIX_FMT_YUV420P, flags, nullptr, nullptr, nullptr);
            // Strides are multiples of 64, which makes the sum below one too. A width of 500 gives
            // 512 for luma and 256 for chroma; odd sizes round the chroma up.
            planeStrides_[0] = (size.width() + 63) & ~63;
            planeStrides_[1] = planeStrides_[2] = ((size.width() + 1) / 2 + 63) & ~63;
            const size_t chromaRows = size_t(size.height() + 1) / 2;
            const size_t bytes
                = size_t(planeStrides_[0]) * size_t(size.height()) + 2 * size_t(planeStrides_[1]) * chromaRows;
            planes_ = {static_cast<uint8_t *>(std::aligned_alloc(64, bytes)), std::free};
        }
        // In two steps this context has equal input and output sizes and only changes the colour
        // format.
        convert_ = sws_getContext(twoSteps ? size.width() : crop.width(), twoSteps ? size.height() : crop.height(),
                                  twoSteps ? AV_PIX_FMT_YUV420P : layout.format, size.width(), size.height(), kRgb32,
                                  flags, nullptr, nullptr, nullptr);
        // If any piece is missing all are dropped, so the next call starts over instead of using
        // half a setup.
        if (!convert_ || (twoSteps && (!scale_ || !planes_))) {
            reset();
            return false;
        }
        // The frame's matrix and range apply on the input side, full range on the output side.
        // Brightness 0 and 1 << 16 for contrast and saturation, which is 1.0 in 16.16 fixed point,
        // leave the picture unadjusted.
        if (layout.yuv)
            sws_setColorspaceDetails(convert_, sws_getCoefficients(setup.matrix), full ? 1 : 0,
                                     sws_getCoefficients(SWS_CS_DEFAULT), 1, 0, 1 << 16, 1 << 16);
        setup_ = setup;
    }

    uint8_t *dst[4] = {bits, nullptr, nullptr, nullptr};
    const int dstStrides[4] = {int(stride), 0, 0, 0};
    bool done;
    if (twoSteps) {
        uint8_t *yuv[4] = {planes_.get(), nullptr, nullptr, nullptr};
        // The offsets must follow the same arithmetic as the allocation above: luma first, then
        // the two chroma planes, with their rows rounded up.
        yuv[1] = yuv[0] + qsizetype(planeStrides_[0]) * size.height();
        yuv[2] = yuv[1] + qsizetype(planeStrides_[1]) * ((size.height() + 1) / 2);
        const int yuvStrides[4] = {planeStrides_[0], planeStrides_[1], planeStrides_[2], 0};
        // sws_scale() returns the number of rows written; anything but the full height counts as
        // failure, and the second step is then skipped.
        done = sws_scale(scale_, planes, strides, 0, crop.height(), yuv, yuvStrides) == size.height();
        const uint8_t *const scaled[4] = {yuv[0], yuv[1], yuv[2], nullptr};
        done = done && sws_scale(convert_, scaled, yuvStrides, 0, size.height(), dst, dstStrides) == size.height();
    } else {
        done = sws_scale(convert_, planes, strides, 0, crop.height(), dst, dstStrides) == size.height();
    }
    return done;
}
