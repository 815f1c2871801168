/*
 * Turns one frame into 32-bit pixels at a requested size. RGB layouts are reordered to libyuv's
 * ARGB first and then scaled. YUV layouts pass through toI420, which another converter can also
 * call directly, and the colour matrix is applied last, on the already scaled planes. Two member
 * vectors carry the intermediate pictures: whole_ at the source size and scaled_ at the target
 * size. They are reused between calls, so one instance serves one conversion at a time. Refused
 * input and libyuv errors both come back as false.
 */
#include "video/LibyuvScaler.h"

#include <QSysInfo>

#include <libyuv/convert.h>
#include <libyuv/convert_argb.h>
#include <libyuv/planar_functions.h>
#include <libyuv/scale.h>
#include <libyuv/scale_argb.h>

#include <climits>

// libyuv's "ARGB" is B, G, R, A in memory: Qt's RGB32 on such a machine.
static_assert(QSysInfo::ByteOrder == QSysInfo::LittleEndian);

namespace {

using Format = VideoFrame::PixelFormat;

// BT601 leaves the switch and shares the last return, so a matrix value outside the enum is
// treated as BT601 too.
const libyuv::YuvConstants *constantsOf(YuvColours colours)
{
    switch (colours.matrix) {
    case YuvColours::Matrix::BT709:
        return colours.fullRange ? &libyuv::kYuvF709Constants : &libyuv::kYuvH709Constants;
    case YuvColours::Matrix::BT2020:
        return colours.fullRange ? &libyuv::kYuvV2020Constants : &libyuv::kYuv2020Constants;
    case YuvColours::Matrix::BT601:
        break;
    }
    return colours.fullRange ? &libyuv::kYuvJPEGConstants : &libyuv::kYuvI601Constants;
}

bool isRgb(Format format)
{
    return format == Format::BGRx || format == Format::RGBx || format == Format::xRGB || format == Format::xBGR;
}

// Three planes of 4:2:0 in one buffer, rows of whole 64-byte lines.
struct Buffer420 {
    uint8_t *y = nullptr, *u = nullptr, *v = nullptr;
    int yStride = 0, cStride = 0;

    // Resizing can move the vector's storage, so planes handed out earlier for the same buffer
    // must no longer be used.
    static Buffer420 in(std::vector<uint8_t> &buffer, int width, int height)
    {
        Buffer420 p;
        // Adding 63 and clearing the low six bits rounds up to a multiple of 64. A width of 100
        // gives a luma stride of 128, and its 50 chroma samples give a stride of 64.
        p.yStride = (width + 63) & ~63;
        p.cStride = ((width + 1) / 2 + 63) & ~63;
        // Odd heights round up so that the last luma row still has chroma: 5 rows need 3. At width
        // 100 that makes 128 * 5 + 2 * 64 * 3 = 1024 bytes.
        const size_t chromaRows = size_t(height + 1) / 2;
        buffer.resize(size_t(p.yStride) * size_t(height) + 2 * size_t(p.cStride) * chromaRows);
        p.y = buffer.data();
        p.u = p.y + size_t(p.yStride) * size_t(height);
        p.v = p.u + size_t(p.cStride) * chromaRows;
        return p;
    }
};

// The RGB layouts in libyuv's names (which read the bytes of a little-endian
// word from the top) into its ARGB, with opaque alpha.
bool rgbToArgb(const LibyuvScaler::Source &s, uint8_t *dst, int dstStride)
{
    const uint8_t *p = s.planes[0];
    int r = -1;
    switch (s.format) {
    case Format::BGRx:
        r = libyuv::ARGBCopy(p, s.strides[0], dst, dstStride, s.width, s.height);
        break;
    case Format::RGBx:
        r = libyuv::ABGRToARGB(p, s.strides[0], dst, dstStride, s.width, s.height);
        break;
    case Format::xRGB:
        r = libyuv::BGRAToARGB(p, s.strides[0], dst, dstStride, s.width, s.height);
        break;
    case Format::xBGR:
        r = libyuv::RGBAToARGB(p, s.strides[0], dst, dstStride, s.width, s.height);
        break;
    default:
        return false;
    }
    // The padding byte is anything the decoder left there.
    for (int y = 0; y < s.height; ++y) {
        auto *row = reinterpret_cast<uint32_t *>(dst + std::ptrdiff_t(y) * dstStride);
        for (int x = 0; x < s.width; ++x)
            row[x] |= 0xff000000u;
    }
    return r == 0;
}

} // namespace

// A format added to supports() counts as YUV unless isRgb() lists it as well.
bool LibyuvScaler::isYuv(Format format)
{
    return supports(format) && !isRgb(format);
}

bool LibyuvScaler::supports(Format format)
{
    switch (format) {
    case Format::I420:
    case Format::YV12:
    case Format::Y42B:
    case Format::NV12:
    case Format::NV21:
    case Format::UYVY:
    case Format::YUY2:
    case Format::BGRx:
    case Format::RGBx:
    case Format::xRGB:
    case Format::xBGR:
        return true;
    case Format::Invalid:
        break;
    }
    return false;
}

bool LibyuvScaler::convert(const Source &s, YuvColours colours, int dstWidth, int dstHeight, uint8_t *dst,
                           std::ptrdiff_t dstStride)
{
    // A row needs four bytes per pixel, so a width of 100 needs a stride of at least 400, and
    // negative strides are refused. The upper bound keeps the narrowing to int below exact.
    if (!supports(s.format) || s.width < 1 || s.height < 1 || dstWidth < 1 || dstHeight < 1 || !dst
        || dstStride < std::ptrdiff_t(dstWidth) * 4 || dstStride > INT_MAX)
        return false;
    const int stride = int(dstStride);
    const bool resized = s.width != dstWidth || s.height != dstHeight;
    // Reductions average over each output pixel's footprint (sampling two
    // source pixels would skip the rest); enlargements interpolate.
    const libyuv::FilterMode filter
        = dstWidth < s.width || dstHeight < s.height ? libyuv::kFilterBox : libyuv::kFilterBilinear;

    if (isRgb(s.format)) {
        // At equal size the pixels go straight to the destination and whole_ is left alone.
        if (!resized)
            return rgbToArgb(s, dst, stride);
        const int wholeStride = s.width * 4;
        whole_.resize(size_t(wholeStride) * size_t(s.height));
        return rgbToArgb(s, whole_.data(), wholeStride)
            && libyuv::ARGBScale(whole_.data(), wholeStride, s.width, s.height, dst, stride, dstWidth, dstHeight,
                                 filter)
            == 0;
    }

    I420 p;
    // The planes are already at the destination size here, whether they lie in the source frame,
    // whole_ or scaled_.
    return toI420(s, dstWidth, dstHeight, p)
        && libyuv::I420ToARGBMatrix(p.y, p.yStride, p.u, p.uStride, p.v, p.vStride, dst, stride, constantsOf(colours),
                                    dstWidth, dstHeight)
        == 0;
}

// Writes out only on success. For I420 or YV12 at an unchanged size it points into the source's
// own planes, so the source buffer must stay alive while out is used. Otherwise it points into
// whole_ or scaled_, which a later convert() may overwrite too.
bool LibyuvScaler::toI420(const Source &s, int dstWidth, int dstHeight, I420 &out)
{
    if (!isYuv(s.format) || s.width < 1 || s.height < 1 || dstWidth < 1 || dstHeight < 1)
        return false;
    const bool resized = s.width != dstWidth || s.height != dstHeight;
    // One shrinking dimension is enough for the box filter: 640x480 to 320x960 uses it although
    // the height grows.
    const libyuv::FilterMode filter
        = dstWidth < s.width || dstHeight < s.height ? libyuv::kFilterBox : libyuv::kFilterBilinear;
    // Planar 4:2:0 at the source size: the frame's own planes, or a copy.
    const uint8_t *y = s.planes[0], *u = s.planes[1], *v = s.planes[2];
    int yStride = s.strides[0], uStride = s.strides[1], vStride = s.strides[2];
    // YV12 differs from I420 only in the order of its chroma planes, so swapping pointers and
    // strides replaces a copy.
    if (s.format == Format::YV12) {
        std::swap(u, v);
        std::swap(uStride, vStride);
    } else if (s.format != Format::I420) {
        const Buffer420 p = Buffer420::in(whole_, s.width, s.height);
        // Starts as a failure, so a format without a case below is rejected rather than read from
        // an unfilled buffer.
        int r = -1;
        switch (s.format) {
        case Format::Y42B:
            r = libyuv::I422ToI420(y, yStride, u, uStride, v, vStride, p.y, p.yStride, p.u, p.cStride, p.v, p.cStride,
                                   s.width, s.height);
            break;
        // For the two semi-planar formats u is the interleaved chroma plane, and v is not read.
        case Format::NV12:
            r = libyuv::NV12ToI420(y, yStride, u, uStride, p.y, p.yStride, p.u, p.cStride, p.v, p.cStride, s.width,
                                   s.height);
            break;
        case Format::NV21:
            r = libyuv::NV21ToI420(y, yStride, u, uStride, p.y, p.yStride, p.u, p.cStride, p.v, p.cStride, s.width,
                                   s.height);
            break;
        case Format::YUY2:
            r = libyuv::YUY2ToI420(y, yStride, p.y, p.yStride, p.u, p.cStride, p.v, p.cStride, s.width, s.height);
            break;
        case Format::UYVY:
            r = libyuv::UYVYToI420(y, yStride, p.y, p.yStride, p.u, p.cStride, p.v, p.cStride, s.width, s.height);
            break;
        default:
            break;
        }
        if (r != 0)
            return false;
        y = p.y, u = p.u, v = p.v;
        yStride = p.yStride, uStride = vStride = p.cStride;
    }
    if (resized) {
        // Needs a buffer other than whole_, because the planes being read may lie there.
        const Buffer420 p = Buffer420::in(scaled_, dstWidth, dstHeight);
        if (libyuv::I420Scale(y, yStride, u, uStride, v, vStride, s.width, s.height, p.y, p.yStride, p.u, p.cStride,
                              p.v, p.cStride, dstWidth, dstHeight, filter)
            != 0)
            return false;
        y = p.y, u = p.u, v = p.v;
        yStride = p.yStride, uStride = vStride = p.cStride;
    }
    out = {y, u, v, yStride, uStride, vStride};
    return true;
}
