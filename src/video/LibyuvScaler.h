#pragma once

#include "media/VideoFrame.h"
#include "media/YuvColours.h"

#include <cstddef>
#include <cstdint>
#include <vector>

// Any layout the player takes, cropped and resized to 0xffRRGGBB with
// libyuv: YUV is brought to planar 4:2:0 at its own size (unless it is so
// already), scaled as YUV (averaging over the footprint when reducing) and
// converted at the final size; RGB is scaled as RGB. libyuv picks the vector
// code the processor has (SSE, AVX2, NEON) and writes exactly the pixels
// asked for, so any width is taken.
class LibyuvScaler {
public:
    struct Source {
        VideoFrame::PixelFormat format = VideoFrame::PixelFormat::Invalid;
        const uint8_t *planes[3] = {};
        int strides[3] = {};
        int width = 0;
        int height = 0;
    };

    // Planar 4:2:0.
    struct I420 {
        const uint8_t *y = nullptr, *u = nullptr, *v = nullptr;
        int yStride = 0, uStride = 0, vStride = 0;
    };

    static bool supports(VideoFrame::PixelFormat format);
    static bool isYuv(VideoFrame::PixelFormat format);
    bool convert(const Source &src, YuvColours colours, int dstWidth, int dstHeight, uint8_t *dst,
                 std::ptrdiff_t dstStride);
    // A YUV source brought to planar 4:2:0 at the given size (its own planes
    // when it is that already), for another converter to finish; valid until
    // the next call.
    bool toI420(const Source &src, int width, int height, I420 &out);

private:
    // Planes between the steps, kept for the next frame.
    std::vector<uint8_t> whole_, scaled_;
};
