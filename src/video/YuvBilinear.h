#pragma once

#include "media/YuvColours.h"

#include <cstddef>
#include <cstdint>
#include <vector>

// 8-bit YUV 4:2:0 (planar) to 0xffRRGGBB with bilinear scaling, in one pass
// over the output: each output row blends its two source rows into a small
// buffer that stays in the first-level cache, interpolates the columns with
// byte shuffles and converts to RGB straight into the destination. It never
// writes a full-size intermediate picture, which is what a scale-then-convert
// path costs (libyuv's two calls take about twice as long for a phone-sized
// design on a 1920x1080 screen).
//
// Enlarged at least three times in height, many output rows fall between the same
// two knots: the source rows, and the rows halfway between two source rows
// where a chroma row sits. Between two knots luma and chroma both change
// linearly, so an output row there is exactly a blend of the two knots
// converted to RGB. Each knot is converted once, at the output's width, into
// rows that stay in the cache. A phone design filling a 3840x2160 screen
// converts 912 rows instead of 2160.
//
// AVX2 only, the vector width most machines have; takes enlargements and
// mild reductions (up to 1.5x in each direction). For anything else, or on a
// processor without AVX2, prepare() says no and the caller uses libyuv.
class YuvBilinear {
public:
    struct Planes {
        const uint8_t *y = nullptr;
        const uint8_t *u = nullptr;
        const uint8_t *v = nullptr;
        int yStride = 0;
        int uStride = 0;
        int vStride = 0;
        int width = 0; // of the luma (the chroma is half of it, rounded up)
        int height = 0;
    };

    // Whether this processor runs the vector code.
    static bool available();

    // Builds the tables for one geometry; false when it cannot take it.
    bool prepare(int srcWidth, int srcHeight, int dstWidth, int dstHeight);
    // Writes dstWidth x dstHeight pixels (exactly: nothing past a row's end)
    // for the geometry last prepared.
    void convert(const Planes &src, YuvColours colours, uint8_t *dst, std::ptrdiff_t dstStride);

private:
    // Output columns in blocks of 8, each made by one 16-byte load, one
    // shuffle and one multiply-add: for column k of block b, source bytes
    // base[b]+shuffle[16b+2k] and base[b]+shuffle[16b+2k+1], weighted by
    // weights[16b+2k] and weights[16b+2k+1] (their sum is 64). Neighbouring
    // blocks' shuffles and weights are contiguous, so a 32-byte register
    // takes two.
    struct Columns {
        std::vector<int> base;
        std::vector<uint8_t> shuffle;
        std::vector<int8_t> weights;
    };
    struct Row {
        int first = 0;
        int second = 0;
        int weight = 0; // of the second, out of 64
    };
    struct LineState;
    static bool columns(int srcWidth, int dstWidth, bool chroma, Columns &out);
    void prepareLine(const Planes &src, const Row &luma, const Row &chroma, LineState &state);
    static void rows(int srcHeight, int dstHeight, bool chroma, std::vector<Row> &rows);

    struct Geometry {
        int srcWidth = 0, srcHeight = 0, dstWidth = 0, dstHeight = 0;
        bool operator==(const Geometry &) const = default;
    };
    Geometry asked_;
    bool usable_ = false;
    int srcWidth_ = 0, srcHeight_ = 0, dstWidth_ = 0, dstHeight_ = 0;
    Columns lumaColumns_, chromaColumns_;
    std::vector<Row> lumaRows_, chromaRows_;
    std::vector<uint8_t> scratch_;
    // Enlarging in height: the knots' luma and chroma rows, for each output
    // row its two knots (a Row of knot indices), and two converted knots
    // (which ones, -1 for none).
    struct Knot {
        Row luma, chroma;
    };
    bool enlarging_ = false;
    std::vector<Knot> knots_;
    std::vector<Row> knotRows_;
    std::vector<uint8_t> converted_;
    int convertedRow_[2] = {-1, -1};
};
