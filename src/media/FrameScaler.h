#pragma once

#include <QImage>
#include <QRect>
#include <QSize>

#include <cstdint>
#include <memory>

class VideoFrame;
struct SwsContext;

// Turns a decoded video frame (or a crop of it), read in place from the
// decoder's buffer, into an RGB image of any size in one pass: colour conversion with the frame's own matrix and range plus
// bilinear scaling, done by libswscale's vectorised code. Painting the result
// is then a plain copy; scaling a converted image with QPainter instead cost
// several times the decoding itself.
//
// YUV frames are scaled as YUV first and turned into RGB at the final size:
// both steps then run on libswscale's vector code, where one combined step
// falls back to its generic RGB writer (about half as fast again). The
// scaling step is libswscale's fast bilinear filter: a phone-sized design
// filling a 1920x1080 screen costs about a fifth less than with the exact
// one, and looks the same.
// The contexts are kept and reused while the geometry and format stay put.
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
    bool convertInto(const VideoFrame &frame, QRect crop, QSize size, uchar *bits, qsizetype stride);

    SwsContext *scale_ = nullptr; // YUV -> YUV 4:2:0 at the final size
    SwsContext *convert_ = nullptr; // -> RGB
    Setup setup_;
    // The scaled YUV planes between the two steps.
    std::unique_ptr<uint8_t, void (*)(void *)> planes_{nullptr, nullptr};
    int planeStrides_[3] = {};
};
