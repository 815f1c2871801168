// Frames as the display draws them: decoded 4:2:0 pictures, cropped and
// resized into RGB, checked pixel by pixel against bilinear sampling and the
// colour matrices computed in floating point.
#include "video/FrameScaler.h"
#include "media/VideoFrame.h"
#include "video/YuvBilinear.h"

#include <gst/gst.h>
#include <gst/video/video.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace {

struct Picture {
    int width = 0, height = 0;
    std::vector<uint8_t> y, u, v; // tight planes

    int chromaWidth() const { return (width + 1) / 2; }
    int chromaHeight() const { return (height + 1) / 2; }
};

// Smooth patterns of every level a design has, varying along both axes.
Picture pattern(int width, int height)
{
    Picture p;
    p.width = width;
    p.height = height;
    p.y.resize(size_t(width) * size_t(height));
    p.u.resize(size_t(p.chromaWidth()) * size_t(p.chromaHeight()));
    p.v.resize(p.u.size());
    for (int r = 0; r < height; ++r)
        for (int c = 0; c < width; ++c)
            p.y[size_t(r) * size_t(width) + size_t(c)]
                = uint8_t(16 + std::lround(219 * (0.5 + 0.5 * std::sin(c * 0.021 + r * 0.013))));
    for (int r = 0; r < p.chromaHeight(); ++r)
        for (int c = 0; c < p.chromaWidth(); ++c) {
            p.u[size_t(r) * size_t(p.chromaWidth()) + size_t(c)] = uint8_t(128 + std::lround(100 * std::sin(c * 0.03)));
            p.v[size_t(r) * size_t(p.chromaWidth()) + size_t(c)]
                = uint8_t(128 + std::lround(100 * std::cos(r * 0.025)));
        }
    return p;
}

// The picture as a decoder hands it over: I420 in a padded buffer, with its
// colorimetry in the caps.
VideoFrame frameOf(const Picture &p, GstVideoColorMatrix matrix, GstVideoColorRange range)
{
    GstVideoInfo info;
    gst_video_info_set_format(&info, GST_VIDEO_FORMAT_I420, guint(p.width), guint(p.height));
    info.colorimetry.matrix = matrix;
    info.colorimetry.range = range;
    GstBuffer *buffer = gst_buffer_new_allocate(nullptr, info.size, nullptr);
    GstVideoFrame mapped;
    EXPECT_TRUE(gst_video_frame_map(&mapped, &info, buffer, GST_MAP_WRITE));
    const std::vector<uint8_t> *planes[3] = {&p.y, &p.u, &p.v};
    for (int i = 0; i < 3; ++i) {
        const int w = i ? p.chromaWidth() : p.width, h = i ? p.chromaHeight() : p.height;
        auto *to = static_cast<uint8_t *>(GST_VIDEO_FRAME_PLANE_DATA(&mapped, i));
        const int stride = GST_VIDEO_FRAME_PLANE_STRIDE(&mapped, i);
        for (int r = 0; r < h; ++r)
            std::memcpy(to + r * stride, planes[i]->data() + size_t(r) * size_t(w), size_t(w));
    }
    gst_video_frame_unmap(&mapped);
    GstCaps *caps = gst_video_info_to_caps(&info);
    GstSample *sample = gst_sample_new(buffer, caps, nullptr, nullptr);
    VideoFrame frame = VideoFrame::fromSample(sample);
    gst_sample_unref(sample);
    gst_caps_unref(caps);
    gst_buffer_unref(buffer);
    return frame;
}

double sample(const std::vector<uint8_t> &plane, int width, int height, double x, double y)
{
    x = std::clamp(x, 0.0, double(width - 1));
    y = std::clamp(y, 0.0, double(height - 1));
    const int x0 = int(x), y0 = int(y);
    const int x1 = std::min(x0 + 1, width - 1), y1 = std::min(y0 + 1, height - 1);
    const double fx = x - x0, fy = y - y0;
    auto at = [&](int c, int r) { return double(plane[size_t(r) * size_t(width) + size_t(c)]); };
    return (at(x0, y0) * (1 - fx) + at(x1, y0) * fx) * (1 - fy) + (at(x0, y1) * (1 - fx) + at(x1, y1) * fx) * fy;
}

// What output pixel (x, y) should be: the crop's pixel centres spread over
// the output, chroma sited as MPEG-2 and H.264 have it (with the left luma
// column, between two luma rows), then the matrix in floating point.
QRgb expected(const Picture &p, QRect crop, QSize size, int x, int y, double kr, double kb, bool full)
{
    const double sx = double(crop.width()) / size.width(), sy = double(crop.height()) / size.height();
    const double lx = std::clamp((x + 0.5) * sx - 0.5, 0.0, double(crop.width() - 1));
    const double ly = std::clamp((y + 0.5) * sy - 0.5, 0.0, double(crop.height() - 1));
    const double cx = std::clamp(((x + 0.5) * sx - 0.5) / 2, 0.0, double((crop.width() + 1) / 2 - 1));
    const double cy = std::clamp(((y + 0.5) * sy - 1.0) / 2, 0.0, double((crop.height() + 1) / 2 - 1));
    const double Y = sample(p.y, p.width, p.height, crop.x() + lx, crop.y() + ly);
    const double U = sample(p.u, p.chromaWidth(), p.chromaHeight(), crop.x() / 2 + cx, crop.y() / 2 + cy) - 128;
    const double V = sample(p.v, p.chromaWidth(), p.chromaHeight(), crop.x() / 2 + cx, crop.y() / 2 + cy) - 128;
    const double luma = full ? Y : (Y - 16) * 255 / 219;
    const double chroma = full ? 1.0 : 255.0 / 224;
    const double kg = 1 - kr - kb;
    const double r = luma + 2 * (1 - kr) * chroma * V;
    const double g = luma - 2 * kb * (1 - kb) / kg * chroma * U - 2 * kr * (1 - kr) / kg * chroma * V;
    const double b = luma + 2 * (1 - kb) * chroma * U;
    auto byte = [](double v) { return int(std::clamp(std::lround(v), 0L, 255L)); };
    return qRgb(byte(r), byte(g), byte(b));
}

struct Case {
    const char *name;
    QSize frame;
    QRect crop;
    QSize size;
    GstVideoColorMatrix matrix;
    bool full;
    int tolerance;
    // libyuv alone: its 8-bit chroma coefficients clip the deepest blues (up
    // to 14 levels at Y 16, U 240), on top of the filter's own difference.
    int libyuvTolerance;
};

using Kernels = FrameScaler::Kernels;

const char *nameOf(Kernels kernels)
{
    return kernels == Kernels::Fastest ? "Fastest" : "Libyuv";
}

void lumaWeights(GstVideoColorMatrix matrix, double &kr, double &kb)
{
    kr = 0.299, kb = 0.114;
    if (matrix == GST_VIDEO_COLOR_MATRIX_BT709)
        kr = 0.2126, kb = 0.0722;
    else if (matrix == GST_VIDEO_COLOR_MATRIX_BT2020)
        kr = 0.2627, kb = 0.0593;
}

// The largest difference in any channel from the floating-point picture.
int worstDifference(const QImage &image, const Picture &picture, QRect crop, double kr, double kb, bool full,
                    QPoint *at = nullptr)
{
    int worst = 0;
    for (int y = 0; y < image.height(); ++y) {
        const auto *row = reinterpret_cast<const QRgb *>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            const QRgb want = expected(picture, crop, image.size(), x, y, kr, kb, full);
            const QRgb got = row[x];
            const int d = std::max({std::abs(qRed(got) - qRed(want)), std::abs(qGreen(got) - qGreen(want)),
                                    std::abs(qBlue(got) - qBlue(want)), 255 - qAlpha(got)});
            if (d > worst) {
                worst = d;
                if (at)
                    *at = QPoint(x, y);
            }
        }
    }
    return worst;
}

} // namespace

// Every kept path, on every case: the hand-written kernel where this
// processor runs it (the others get libyuv), and libyuv alone.
class FrameScalerTest : public ::testing::TestWithParam<std::tuple<Case, Kernels>> {
protected:
    static void SetUpTestSuite() { gst_init(nullptr, nullptr); }
};

TEST_P(FrameScalerTest, ConvertsEveryPixelAsBilinearSamplingAndTheFramesMatrix)
{
    Case c = std::get<0>(GetParam());
    const Kernels kernels = std::get<1>(GetParam());
    // The crop starts on a chroma sample, keeping its right and bottom edges.
    c.crop.setCoords(c.crop.left() & ~1, c.crop.top() & ~1, c.crop.right(), c.crop.bottom());
    const Picture picture = pattern(c.frame.width(), c.frame.height());
    const VideoFrame frame
        = frameOf(picture, c.matrix, c.full ? GST_VIDEO_COLOR_RANGE_0_255 : GST_VIDEO_COLOR_RANGE_16_235);
    ASSERT_TRUE(frame.isValid());
    double kr, kb;
    lumaWeights(c.matrix, kr, kb);

    // Into an image of its own, and into rows of somebody else's memory that
    // go on past the picture and start off any alignment.
    FrameScaler scaler(kernels);
    QImage image;
    ASSERT_TRUE(scaler.convert(frame, c.crop, c.size, image));
    ASSERT_EQ(image.size(), c.size);
    ASSERT_EQ(image.format(), QImage::Format_RGB32);

    const qsizetype stride = qsizetype(c.size.width()) * 4 + 68;
    std::vector<uint8_t> memory(size_t(stride) * size_t(c.size.height()) + 4, 0xab);
    FrameScaler into(kernels);
    ASSERT_TRUE(into.convert(frame, c.crop, c.size, memory.data() + 4, stride));

    QPoint worstAt;
    const int worst = worstDifference(image, picture, c.crop, kr, kb, c.full, &worstAt);
    EXPECT_LE(worst, kernels == Kernels::LibyuvOnly ? c.libyuvTolerance : c.tolerance)
        << "at " << worstAt.x() << "," << worstAt.y();

    // The same pixels, written exactly: nothing past a row, whatever its
    // width, and nothing before the first.
    EXPECT_EQ(memory[0], 0xab);
    for (int y = 0; y < c.size.height(); ++y) {
        const uint8_t *row = memory.data() + 4 + y * stride;
        ASSERT_EQ(std::memcmp(row, image.constScanLine(y), size_t(c.size.width()) * 4), 0) << "row " << y;
        for (qsizetype i = qsizetype(c.size.width()) * 4; i < stride; ++i)
            ASSERT_EQ(row[i], 0xab) << "row " << y << " byte " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, FrameScalerTest,
    ::testing::Combine(::testing::Values(
        // A phone-sized design filling a 1920x1080 screen: the middle band.
        Case{"PhoneDesignOnAFullHdScreen",
             {1080, 1920},
             {0, 656, 1080, 608},
             {1920, 1080},
             GST_VIDEO_COLOR_MATRIX_BT709,
             false,
             3,
             15},
        // Enlarged more than three times, as on a 3840x2160 screen:
        // converted once per row that matters and blended.
        Case{"EnlargedMoreThanThreeTimes",
             {1080, 1920},
             {0, 808, 540, 304},
             {1920, 1080},
             GST_VIDEO_COLOR_MATRIX_BT709,
             false,
             3,
             16},
        // The same where the width leaves a part of a block.
        Case{"WidthNotAMultipleOf16",
             {1080, 1920},
             {0, 656, 1080, 608},
             {1918, 1080},
             GST_VIDEO_COLOR_MATRIX_BT709,
             false,
             3,
             15},
        // The sample's small designs in a phone-shaped window, odd crop.
        Case{"SmallDesignInAPhoneWindow",
             {360, 640},
             {3, 5, 351, 627},
             {414, 737},
             GST_VIDEO_COLOR_MATRIX_BT601,
             false,
             3,
             7},
        Case{"FullRangeBt2020", {720, 1280}, {0, 0, 720, 1280}, {1000, 1400}, GST_VIDEO_COLOR_MATRIX_BT2020, true, 3,
             6},
        // A slight reduction, still in one pass.
        Case{"SlightReduction", {1080, 1920}, {0, 0, 1080, 1920}, {800, 1420}, GST_VIDEO_COLOR_MATRIX_BT709, false, 3,
             16},
        // A strong reduction (a full-size design in the preview): another
        // filter, which averages over its footprint, so only close. A filter
        // that samples too sparsely is off by several times this.
        Case{"StrongReduction", {1080, 1920}, {0, 0, 1080, 1920}, {272, 480}, GST_VIDEO_COLOR_MATRIX_BT709, false, 12,
             22}),
        ::testing::Values(Kernels::Fastest, Kernels::LibyuvOnly)),
    [](const ::testing::TestParamInfo<std::tuple<Case, Kernels>> &info) {
        return std::string(std::get<0>(info.param).name) + "_" + nameOf(std::get<1>(info.param));
    });

// The hand-written kernel stores rows by their alignment: straight to memory
// in whole or half registers, or the ordinary way, with the last pixels of a
// row through a small buffer. Every way must write the same bytes, and none
// a byte past its row.
TEST(YuvBilinearTest, EveryRowAlignmentGetsTheSameBytesAndNothingPastTheRow)
{
    if (!YuvBilinear::available())
        GTEST_SKIP() << "this processor has no AVX2: libyuv converts every frame";
    const Picture picture = pattern(1080, 1920);
    struct Geometry {
        QRect crop;
        QSize size;
    };
    // The last two are enlarged over three times in height, which blends
    // converted rows and streams each row's ends on their own.
    for (const Geometry g : {Geometry{{0, 656, 1080, 608}, {1920, 1080}}, Geometry{{2, 4, 351, 627}, {414, 737}},
                             Geometry{{0, 0, 1080, 1920}, {800, 1420}}, Geometry{{6, 2, 20, 30}, {13, 40}},
                             Geometry{{0, 656, 1080, 304}, {1920, 1080}}, Geometry{{2, 4, 351, 200}, {414, 737}}}) {
        YuvBilinear::Planes in;
        in.y = picture.y.data() + g.crop.y() * picture.width + g.crop.x();
        in.u = picture.u.data() + g.crop.y() / 2 * picture.chromaWidth() + g.crop.x() / 2;
        in.v = picture.v.data() + g.crop.y() / 2 * picture.chromaWidth() + g.crop.x() / 2;
        in.yStride = picture.width;
        in.uStride = in.vStride = picture.chromaWidth();
        in.width = g.crop.width();
        in.height = g.crop.height();
        YuvBilinear kernel;
        ASSERT_TRUE(kernel.prepare(in.width, in.height, g.size.width(), g.size.height()));
        const std::ptrdiff_t rowBytes = std::ptrdiff_t(g.size.width()) * 4;
        for (bool full : {false, true}) {
            const YuvColours colours{YuvColours::Matrix::BT709, full};
            // Tight rows: the reference.
            std::vector<uint8_t> tight(size_t(rowBytes) * size_t(g.size.height()));
            kernel.convert(in, colours, tight.data(), rowBytes);
            // Rows on 64-byte boundaries, 16 bytes past one as Qt's images
            // are, and at other whole pixels.
            for (std::ptrdiff_t offset : {0, 16, 4, 60}) {
                const std::ptrdiff_t stride = (rowBytes + 63) / 64 * 64 + offset * 9;
                std::vector<uint8_t> memory(size_t(stride) * size_t(g.size.height()) + 128, 0xab);
                uint8_t *start = memory.data() + ((64 - reinterpret_cast<uintptr_t>(memory.data()) % 64) % 64) + offset;
                kernel.convert(in, colours, start, stride);
                for (int y = 0; y < g.size.height(); ++y) {
                    const uint8_t *row = start + y * stride;
                    ASSERT_EQ(std::memcmp(row, tight.data() + y * rowBytes, size_t(rowBytes)), 0)
                        << g.size.width() << "x" << g.size.height() << " offset " << offset << " row " << y;
                    for (std::ptrdiff_t i = rowBytes; i < stride; ++i)
                        ASSERT_EQ(row[i], 0xab) << "row " << y << " byte " << i;
                }
            }
        }
    }
}

namespace {

// The picture in another layout a decoder may give, with what it needs of
// the picture's chroma: 4:2:2 repeats each 4:2:0 chroma row, RGB is the
// floating-point conversion at the picture's own size.
VideoFrame frameIn(GstVideoFormat format, const Picture &p, double kr, double kb)
{
    GstVideoInfo info;
    gst_video_info_set_format(&info, format, guint(p.width), guint(p.height));
    info.colorimetry.matrix = GST_VIDEO_COLOR_MATRIX_BT709;
    info.colorimetry.range = GST_VIDEO_COLOR_RANGE_16_235;
    GstBuffer *buffer = gst_buffer_new_allocate(nullptr, info.size, nullptr);
    GstVideoFrame mapped;
    EXPECT_TRUE(gst_video_frame_map(&mapped, &info, buffer, GST_MAP_WRITE));
    auto plane = [&](int i) { return static_cast<uint8_t *>(GST_VIDEO_FRAME_PLANE_DATA(&mapped, i)); };
    auto stride = [&](int i) { return GST_VIDEO_FRAME_PLANE_STRIDE(&mapped, i); };
    const int cw = p.chromaWidth();
    auto u = [&](int r, int c) { return p.u[size_t(r) * size_t(cw) + size_t(c)]; };
    auto v = [&](int r, int c) { return p.v[size_t(r) * size_t(cw) + size_t(c)]; };
    auto y = [&](int r, int c) { return p.y[size_t(r) * size_t(p.width) + size_t(c)]; };
    for (int r = 0; r < p.height; ++r) {
        for (int c = 0; c < p.width; ++c) {
            switch (format) {
            case GST_VIDEO_FORMAT_I420:
            case GST_VIDEO_FORMAT_YV12:
            case GST_VIDEO_FORMAT_NV12:
            case GST_VIDEO_FORMAT_NV21:
            case GST_VIDEO_FORMAT_Y42B:
                plane(0)[r * stride(0) + c] = y(r, c);
                break;
            case GST_VIDEO_FORMAT_YUY2:
            case GST_VIDEO_FORMAT_UYVY: {
                const bool yuy2 = format == GST_VIDEO_FORMAT_YUY2;
                uint8_t *pair = plane(0) + r * stride(0) + (c / 2) * 4;
                pair[yuy2 ? (c % 2) * 2 : (c % 2) * 2 + 1] = y(r, c);
                if (c % 2 == 0) {
                    pair[yuy2 ? 1 : 0] = u(r / 2, c / 2);
                    pair[yuy2 ? 3 : 2] = v(r / 2, c / 2);
                }
                break;
            }
            default: {
                const QRgb rgb = expected(p, QRect(0, 0, p.width, p.height), QSize(p.width, p.height), c, r, kr, kb,
                                          false);
                uint8_t *px = plane(0) + r * stride(0) + c * 4;
                const uint8_t R = uint8_t(qRed(rgb)), G = uint8_t(qGreen(rgb)), B = uint8_t(qBlue(rgb));
                // Memory order as named; the padding byte is junk.
                const uint8_t bytes[4][4] = {{B, G, R, 7}, {R, G, B, 7}, {7, R, G, B}, {7, B, G, R}};
                const int which = format == GST_VIDEO_FORMAT_BGRx ? 0
                    : format == GST_VIDEO_FORMAT_RGBx            ? 1
                    : format == GST_VIDEO_FORMAT_xRGB            ? 2
                                                                 : 3;
                std::memcpy(px, bytes[which], 4);
                break;
            }
            }
        }
    }
    for (int r = 0; r < p.height; ++r) {
        for (int c = 0; c < cw; ++c) {
            const int cr = r / 2;
            switch (format) {
            case GST_VIDEO_FORMAT_I420:
            case GST_VIDEO_FORMAT_YV12:
                if (r < p.chromaHeight()) {
                    plane(format == GST_VIDEO_FORMAT_I420 ? 1 : 2)[r * stride(1) + c] = u(r, c);
                    plane(format == GST_VIDEO_FORMAT_I420 ? 2 : 1)[r * stride(2) + c] = v(r, c);
                }
                break;
            case GST_VIDEO_FORMAT_NV12:
            case GST_VIDEO_FORMAT_NV21:
                if (r < p.chromaHeight()) {
                    const bool nv12 = format == GST_VIDEO_FORMAT_NV12;
                    plane(1)[r * stride(1) + 2 * c + (nv12 ? 0 : 1)] = u(r, c);
                    plane(1)[r * stride(1) + 2 * c + (nv12 ? 1 : 0)] = v(r, c);
                }
                break;
            case GST_VIDEO_FORMAT_Y42B:
                plane(1)[r * stride(1) + c] = u(cr, c);
                plane(2)[r * stride(2) + c] = v(cr, c);
                break;
            default:
                break;
            }
        }
    }
    gst_video_frame_unmap(&mapped);
    GstCaps *caps = gst_video_info_to_caps(&info);
    GstSample *sample = gst_sample_new(buffer, caps, nullptr, nullptr);
    VideoFrame frame = VideoFrame::fromSample(sample);
    gst_sample_unref(sample);
    gst_caps_unref(caps);
    gst_buffer_unref(buffer);
    return frame;
}

} // namespace

// Every layout the player's sink takes (hardware decoders give NV12, some
// elements packed 4:2:2 or RGB) draws the same picture, by each kernel set,
// cropped and enlarged as in a phone-shaped window.
TEST(FrameScalerFormatsTest, EveryLayoutTheSinkTakesDrawsThePicture)
{
    gst_init(nullptr, nullptr);
    const Picture picture = pattern(360, 640);
    double kr, kb;
    lumaWeights(GST_VIDEO_COLOR_MATRIX_BT709, kr, kb);
    const QRect crop(2, 4, 350, 626);
    const QSize size(414, 737);
    // Scaled by libyuv, chroma sits half a sample from where the reference
    // has it (up to 5 levels); libyuv's own conversion clips deep blues (up
    // to 14).
    const struct {
        GstVideoFormat format;
        int tolerance;
        int libyuvTolerance;
    } layouts[] = {{GST_VIDEO_FORMAT_I420, 5, 15}, {GST_VIDEO_FORMAT_YV12, 5, 15}, {GST_VIDEO_FORMAT_NV12, 5, 15},
                   {GST_VIDEO_FORMAT_NV21, 5, 15}, {GST_VIDEO_FORMAT_Y42B, 5, 15}, {GST_VIDEO_FORMAT_YUY2, 5, 15},
                   {GST_VIDEO_FORMAT_UYVY, 5, 15}, {GST_VIDEO_FORMAT_BGRx, 5, 5}, {GST_VIDEO_FORMAT_RGBx, 5, 5},
                   {GST_VIDEO_FORMAT_xRGB, 5, 5}, {GST_VIDEO_FORMAT_xBGR, 5, 5}};
    for (const auto &layout : layouts) {
        const VideoFrame frame = frameIn(layout.format, picture, kr, kb);
        ASSERT_TRUE(frame.isValid()) << gst_video_format_to_string(layout.format);
        for (const Kernels kernels : {Kernels::Fastest, Kernels::LibyuvOnly}) {
            SCOPED_TRACE(std::string(gst_video_format_to_string(layout.format)) + " " + nameOf(kernels));
            FrameScaler scaler(kernels);
            QImage image;
            ASSERT_TRUE(scaler.convert(frame, crop, size, image));
            const int tolerance = kernels == Kernels::LibyuvOnly ? layout.libyuvTolerance : layout.tolerance;
            QPoint at;
            EXPECT_LE(worstDifference(image, picture, crop, kr, kb, false, &at), tolerance)
                << "at " << at.x() << "," << at.y();
            // At its own size, no scaling at all.
            ASSERT_TRUE(scaler.convert(frame, QRect(0, 0, 360, 640), QSize(360, 640), image));
            EXPECT_LE(worstDifference(image, picture, QRect(0, 0, 360, 640), kr, kb, false, &at), tolerance)
                << "unscaled, at " << at.x() << "," << at.y();
        }
    }
}
