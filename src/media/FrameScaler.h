#pragma once

#include <QImage>
#include <QRect>
#include <QSize>

#include "media/YuvBilinear.h"

#include <cstdint>
#include <memory>

class VideoFrame;
struct SwsContext;

// Turns a decoded video frame (or a crop of it), read in place from the
// decoder's buffer, into an RGB image of any size: colour conversion with the
// frame's own matrix and range plus bilinear scaling. Painting the result is
// then a plain copy; scaling a converted image with QPainter instead cost
// several times the decoding itself.
//
// Planar 4:2:0 frames (what software decoders give) that are enlarged or
// mildly reduced, the charging display's case, go through YuvBilinear in one
// pass. Everything else goes through libswscale: YUV scaled as YUV first and
// turned into RGB at the final size, both steps on its vector code (one
// combined step falls back to its generic RGB writer). Its contexts are kept
// and reused while the geometry and format stay put.
class FrameScaler {
public:
    FrameScaler() = default;
    ~FrameScaler();
    FrameScaler(const FrameScaler &) = delete;
    FrameScaler &operator=(const FrameScaler &) = delete;

    // Whether convert() can take frames of this pixel format.
    static bool supports(const VideoFrame &frame);

    // Converts the part `crop` of `frame` (frame pixels; moved to even
    // coordinates where the chroma needs it) into `out`, resized to `size`,
    // as Format_RGB32. Reuses out's memory when it fits. False for formats it
    // does not take or a frame it cannot read.
    bool convert(const VideoFrame &frame, QRect crop, QSize size, QImage &out);
    // The same into memory of the caller's: `size` pixels of 0xffRRGGBB,
    // rows `stride` bytes apart. Takes only widths that are a multiple of 16,
    // which it writes exactly.
    bool convert(const VideoFrame &frame, QRect crop, QSize size, uchar *bits, qsizetype stride);

private:
    struct Setup {
        int srcWidth = 0, srcHeight = 0, srcFormat = -1, width = 0, height = 0, matrix = -1;
        bool fullRange = false;
        bool operator==(const Setup &) const = default;
    };
    void reset();
    bool convertInto(const VideoFrame &frame, QRect crop, QSize size, uchar *bits, qsizetype stride,
                     bool swscaleMayWrite);

    YuvBilinear bilinear_; // planar 4:2:0 resized: the common case, done in one pass
    SwsContext *scale_ = nullptr; // YUV -> YUV 4:2:0 at the final size
    SwsContext *convert_ = nullptr; // -> RGB
    Setup setup_;
    // The scaled YUV planes between the two steps.
    std::unique_ptr<uint8_t, void (*)(void *)> planes_{nullptr, nullptr};
    int planeStrides_[3] = {};
};
