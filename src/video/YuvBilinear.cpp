#include "video/YuvBilinear.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define AMPORA_YUV_VECTOR 1
#endif

namespace {

constexpr int kWeightBits = 6; // weights out of 64: a pixel times them fits 16 bits
constexpr int kWeightOne = 1 << kWeightBits;
constexpr int kRowPadding = 64; // room for a 64-byte load from any column

struct Sample {
    int first = 0;
    int second = 0;
    int weight = 0; // of `second`, out of 64
};

// Where output sample `i` of `dst` samples falls among `src` source samples,
// both covering the same span. Chroma of 4:2:0 sits on every other luma
// column (co-sited with the left one) and between two luma rows; a source
// coordinate `offset` luma samples before the chroma's own origin says so.
Sample sampleAt(int i, int src, double lumaScale, double offset, bool chroma)
{
    double pos = (i + 0.5) * lumaScale - 0.5;
    if (chroma)
        pos = (pos - offset) / 2;
    pos = std::clamp(pos, 0.0, double(src - 1));
    int first = int(std::floor(pos));
    int weight = int(std::lround((pos - first) * kWeightOne));
    if (weight == kWeightOne)
        ++first, weight = 0;
    if (first >= src - 1)
        first = src - 1, weight = 0;
    return {first, std::min(first + 1, src - 1), weight};
}

// Bytes between the two converted rows: whole 64-pixel blocks, so that the
// last group's full-width stores stay inside.
size_t convertedStride(int width)
{
    return (size_t(width) * 4 + 63) & ~size_t(63);
}

} // namespace

void YuvBilinear::rows(int srcHeight, int dstHeight, bool chroma, std::vector<Row> &out)
{
    const int src = chroma ? (srcHeight + 1) / 2 : srcHeight;
    const double scale = double(srcHeight) / dstHeight;
    out.resize(size_t(dstHeight));
    for (int y = 0; y < dstHeight; ++y) {
        const Sample s = sampleAt(y, src, scale, 0.5, chroma);
        out[size_t(y)] = {s.first, s.second, s.weight};
    }
}

bool YuvBilinear::columns(int srcWidth, int dstWidth, bool chroma, Columns &out)
{
    constexpr int perBlock = 8, window = 16;
    const int src = chroma ? (srcWidth + 1) / 2 : srcWidth;
    const double scale = double(srcWidth) / dstWidth;
    // Whole pairs of blocks; columns past the width repeat the last one.
    const size_t blocks = size_t((dstWidth + 2 * perBlock - 1) / (2 * perBlock) * 2);
    out.base.assign(blocks, 0);
    out.shuffle.assign(blocks * size_t(window), 0);
    out.weights.assign(blocks * size_t(window), 0);
    for (size_t b = 0; b < blocks; ++b) {
        for (int k = 0; k < perBlock; ++k) {
            const int x = std::min(int(b) * perBlock + k, dstWidth - 1);
            const Sample s = sampleAt(x, src, scale, 0.0, chroma);
            if (k == 0)
                out.base[b] = s.first;
            const int a = s.first - out.base[b], c = s.second - out.base[b];
            if (a < 0 || c >= window)
                return false; // a reduction too strong for one window
            const size_t at = b * size_t(window) + 2 * size_t(k);
            out.shuffle[at] = uint8_t(a);
            out.shuffle[at + 1] = uint8_t(c);
            out.weights[at] = int8_t(kWeightOne - s.weight);
            out.weights[at + 1] = int8_t(s.weight);
        }
    }
    return true;
}

bool YuvBilinear::available()
{
#ifdef AMPORA_YUV_VECTOR
    return __builtin_cpu_supports("avx2");
#else
    return false;
#endif
}

bool YuvBilinear::prepare(int srcWidth, int srcHeight, int dstWidth, int dstHeight)
{
    // Asked again for every frame: the answer for the last geometry stands.
    const Geometry asked{srcWidth, srcHeight, dstWidth, dstHeight};
    if (asked == asked_)
        return usable_;
    asked_ = asked;
    usable_ = false;
    srcWidth_ = srcHeight_ = dstWidth_ = dstHeight_ = 0;
    if (!available() || srcWidth < 2 || srcHeight < 2 || dstWidth < 1 || dstHeight < 1 || srcWidth > 16384
        || srcHeight > 16384 || dstWidth > 16384 || dstHeight > 16384 || srcHeight > dstHeight * 3 / 2)
        return false;
    if (!columns(srcWidth, dstWidth, false, lumaColumns_) || !columns(srcWidth, dstWidth, true, chromaColumns_))
        return false;
    rows(srcHeight, dstHeight, false, lumaRows_);
    rows(srcHeight, dstHeight, true, chromaRows_);
    const size_t chroma = size_t((srcWidth + 1) / 2);
    scratch_.assign(size_t(srcWidth) + 2 * chroma + 3 * kRowPadding, 0);
    enlarging_ = dstHeight >= 3 * srcHeight;
    knots_.clear();
    knotRows_.clear();
    converted_.clear();
    if (enlarging_) {
        // Knots in luma rows, doubled so that halves are whole: every source
        // row, and 2c + 0.5 for each chroma row c (where a luma position
        // p samples chroma at (p - 0.5) / 2).
        const int chromaHeight = (srcHeight + 1) / 2;
        std::vector<int> twice;
        for (int r = 0; r < srcHeight; ++r) {
            twice.push_back(2 * r);
            if (r % 2 == 0 && r + 1 < srcHeight && r / 2 < chromaHeight)
                twice.push_back(2 * r + 1);
        }
        for (int t : twice) {
            const int r = t / 2;
            Knot k;
            k.luma = t % 2 ? Row{r, r + 1, kWeightOne / 2} : Row{r, r, 0};
            if (t % 2) {
                k.chroma = Row{r / 2, r / 2, 0};
            } else {
                const Sample c = sampleAt(r, chromaHeight, 1.0, 0.5, true);
                k.chroma = Row{c.first, c.second, c.weight};
            }
            knots_.push_back(k);
        }
        // Each output row between the two knots around its luma position.
        const double scale = double(srcHeight) / dstHeight;
        knotRows_.resize(size_t(dstHeight));
        size_t i = 0;
        for (int y = 0; y < dstHeight; ++y) {
            const double p2 = 2 * std::clamp((y + 0.5) * scale - 0.5, 0.0, double(srcHeight - 1));
            while (i + 1 < twice.size() && twice[i + 1] <= p2)
                ++i;
            if (i + 1 >= twice.size()) {
                knotRows_[size_t(y)] = {int(i), int(i), 0};
                continue;
            }
            int weight = int(std::lround((p2 - twice[i]) / (twice[i + 1] - twice[i]) * kWeightOne));
            int first = int(i);
            if (weight >= kWeightOne)
                ++first, weight = 0;
            knotRows_[size_t(y)] = {first, std::min(first + 1, int(twice.size()) - 1), weight};
        }
        converted_.assign(2 * convertedStride(dstWidth) + 32, 0);
    }
    srcWidth_ = srcWidth;
    srcHeight_ = srcHeight;
    dstWidth_ = dstWidth;
    dstHeight_ = dstHeight;
    usable_ = true;
    return true;
}

#ifdef AMPORA_YUV_VECTOR

namespace {

#define AVX2_CODE __attribute__((target("avx2")))

// Fixed point: luma x 64 times `y` (unsigned, /65536) gives luma x 32;
// chroma minus its zero, x 256, times the others (/65536) gives their share
// x 32, and the sums are rounded to bytes.
struct Fixed {
    int y = 0, yOffset = 0, rv = 0, gu = 0, gv = 0, bu = 0;
};

Fixed fixedCoefficients(YuvColours colours)
{
    const double kr = colours.kr(), kb = colours.kb();
    const bool fullRange = colours.fullRange;
    const double kg = 1 - kr - kb;
    const double yScale = fullRange ? 1.0 : 255.0 / 219.0;
    const double cScale = fullRange ? 1.0 : 255.0 / 224.0;
    auto fixed = [](double k) { return int(std::lround(k * 8192)); };
    Fixed c;
    c.y = int(std::lround(yScale * 32768));
    c.yOffset = fullRange ? 0 : int(std::lround(16 * yScale * 32));
    c.rv = fixed(2 * (1 - kr) * cScale);
    c.bu = fixed(2 * (1 - kb) * cScale);
    c.gu = fixed(2 * kb * (1 - kb) / kg * cScale);
    c.gv = fixed(2 * kr * (1 - kr) / kg * cScale);
    return c;
}

constexpr int kChromaZero = 128 * kWeightOne;

void blendTail(const uint8_t *a, const uint8_t *b, int weight, int from, int n, uint8_t *out)
{
    for (int i = from; i < n; ++i)
        out[i] = uint8_t((a[i] * (kWeightOne - weight) + b[i] * weight + kWeightOne / 2) >> kWeightBits);
}

// Two source rows weighted into one: `weight` of `b`, out of 64. A row's
// last bytes are made by one more vector step that overlaps the one before
// (it writes the same values again) rather than one byte at a time.
AVX2_CODE void blendRows(const uint8_t *a, const uint8_t *b, int weight, int n, uint8_t *out)
{
    if (weight == 0 || a == b) {
        std::memcpy(out, a, size_t(n));
        return;
    }
    if (n < 32) {
        blendTail(a, b, weight, 0, n, out);
        return;
    }
    const __m256i weights = _mm256_set1_epi16(int16_t((weight << 8) | (kWeightOne - weight)));
    const __m256i half = _mm256_set1_epi16(kWeightOne / 2);
    for (int i = 0;; i += 32) {
        i = std::min(i, n - 32);
        const __m256i ra = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(a + i));
        const __m256i rb = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(b + i));
        __m256i lo = _mm256_maddubs_epi16(_mm256_unpacklo_epi8(ra, rb), weights);
        __m256i hi = _mm256_maddubs_epi16(_mm256_unpackhi_epi8(ra, rb), weights);
        lo = _mm256_srli_epi16(_mm256_add_epi16(lo, half), kWeightBits);
        hi = _mm256_srli_epi16(_mm256_add_epi16(hi, half), kWeightBits);
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(out + i), _mm256_packus_epi16(lo, hi));
        if (i + 32 == n)
            break;
    }
}

} // namespace

// The rows of one output line: luma always, chroma when it moved.
struct YuvBilinear::LineState {
    int chroma = -1;
    int chromaWeight = -1;
};

void YuvBilinear::prepareLine(const Planes &src, const Row &ly, const Row &cy, LineState &state)
{
    const int chromaWidth = (srcWidth_ + 1) / 2;
    uint8_t *rowY = scratch_.data();
    uint8_t *rowU = rowY + srcWidth_ + kRowPadding;
    uint8_t *rowV = rowU + chromaWidth + kRowPadding;
    blendRows(src.y + std::ptrdiff_t(ly.first) * src.yStride, src.y + std::ptrdiff_t(ly.second) * src.yStride, ly.weight,
          srcWidth_, rowY);
    if (cy.first == state.chroma && cy.weight == state.chromaWeight)
        return;
    blendRows(src.u + std::ptrdiff_t(cy.first) * src.uStride, src.u + std::ptrdiff_t(cy.second) * src.uStride, cy.weight,
          chromaWidth, rowU);
    blendRows(src.v + std::ptrdiff_t(cy.first) * src.vStride, src.v + std::ptrdiff_t(cy.second) * src.vStride, cy.weight,
          chromaWidth, rowV);
    state.chroma = cy.first;
    state.chromaWeight = cy.weight;
}

namespace {

// Sixteen: two blocks, one in each half of the register.
AVX2_CODE inline __m256i columns16(const uint8_t *row, const uint8_t *shuffle, const int8_t *weights, const int *base)
{
    const __m256i window = _mm256_inserti128_si256(
        _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i *>(row + base[0]))),
        _mm_loadu_si128(reinterpret_cast<const __m128i *>(row + base[1])), 1);
    const __m256i pairs = _mm256_shuffle_epi8(window, _mm256_loadu_si256(reinterpret_cast<const __m256i *>(shuffle)));
    return _mm256_maddubs_epi16(pairs, _mm256_loadu_si256(reinterpret_cast<const __m256i *>(weights)));
}

} // namespace

namespace {

// One output row's columns and colour, from the blended source rows.
struct LineKernel {
    const uint8_t *rowY, *rowU, *rowV;
    const int *lBase, *cBase;
    const uint8_t *lShuffle, *cShuffle;
    const int8_t *lWeights, *cWeights;
    int width;
    Fixed f;
};

enum class Store { Cached, Stream32, Stream16 };

AVX2_CODE void convertRow(const LineKernel &k, uint8_t *out, Store store)
{
    const Fixed &f = k.f;
    const __m256i cy = _mm256_set1_epi16(int16_t(uint16_t(f.y))), yOffset = _mm256_set1_epi16(int16_t(f.yOffset));
    const __m256i rv = _mm256_set1_epi16(int16_t(f.rv)), gu = _mm256_set1_epi16(int16_t(f.gu));
    const __m256i gv = _mm256_set1_epi16(int16_t(f.gv)), bu = _mm256_set1_epi16(int16_t(f.bu));
    const __m256i zero = _mm256_set1_epi16(kChromaZero), round = _mm256_set1_epi16(16);
    const __m256i opaque = _mm256_set1_epi16(255);
    // In locals: the stores below may alias any byte.
    const LineKernel l = k;
    const int groups = (l.width + 15) / 16;
    for (int g = 0; g < groups; ++g) {
        const size_t b = size_t(2 * g), at = b * 16;
        __m256i y = columns16(l.rowY, l.lShuffle + at, l.lWeights + at, l.lBase + b);
        __m256i u = columns16(l.rowU, l.cShuffle + at, l.cWeights + at, l.cBase + b);
        __m256i v = columns16(l.rowV, l.cShuffle + at, l.cWeights + at, l.cBase + b);
        y = _mm256_sub_epi16(_mm256_mulhi_epu16(y, cy), yOffset);
        u = _mm256_slli_epi16(_mm256_sub_epi16(u, zero), 2);
        v = _mm256_slli_epi16(_mm256_sub_epi16(v, zero), 2);
        const __m256i r = _mm256_srai_epi16(_mm256_add_epi16(_mm256_add_epi16(y, _mm256_mulhi_epi16(v, rv)), round), 5);
        const __m256i gr = _mm256_srai_epi16(
            _mm256_add_epi16(
                _mm256_sub_epi16(_mm256_sub_epi16(y, _mm256_mulhi_epi16(u, gu)), _mm256_mulhi_epi16(v, gv)), round),
            5);
        const __m256i bl = _mm256_srai_epi16(_mm256_add_epi16(_mm256_add_epi16(y, _mm256_mulhi_epi16(u, bu)), round), 5);
        // Each half holds 8 pixels: pair B with G and R with 0xff, then
        // interleave the pairs, then put the halves back in order.
        const __m256i br = _mm256_packus_epi16(bl, r), ga = _mm256_packus_epi16(gr, opaque);
        const __m256i bg = _mm256_unpacklo_epi8(br, ga), ra = _mm256_unpackhi_epi8(br, ga);
        const __m256i p0 = _mm256_unpacklo_epi16(bg, ra), p1 = _mm256_unpackhi_epi16(bg, ra);
        const __m256i first = _mm256_permute2x128_si256(p0, p1, 0x20);
        const __m256i second = _mm256_permute2x128_si256(p0, p1, 0x31);
        const int left = l.width - g * 16;
        auto *to = reinterpret_cast<__m256i *>(out + g * 64);
        if (left >= 16 && store == Store::Stream32) {
            // Straight to memory: nothing here reads the picture back.
            _mm256_stream_si256(to, first);
            _mm256_stream_si256(to + 1, second);
        } else if (left >= 16 && store == Store::Stream16) {
            auto *half = reinterpret_cast<__m128i *>(to);
            _mm_stream_si128(half, _mm256_castsi256_si128(first));
            _mm_stream_si128(half + 1, _mm256_extracti128_si256(first, 1));
            _mm_stream_si128(half + 2, _mm256_castsi256_si128(second));
            _mm_stream_si128(half + 3, _mm256_extracti128_si256(second, 1));
        } else if (left >= 16) {
            _mm256_storeu_si256(to, first);
            _mm256_storeu_si256(to + 1, second);
        } else {
            alignas(32) uint8_t tail[64];
            _mm256_store_si256(reinterpret_cast<__m256i *>(tail), first);
            _mm256_store_si256(reinterpret_cast<__m256i *>(tail) + 1, second);
            std::memcpy(to, tail, size_t(left) * 4);
        }
    }
}

// 16 bytes at `i` of a blended row, streamed (out + i is 16-byte aligned).
AVX2_CODE inline void blend16(const uint8_t *a, const uint8_t *b, __m256i weights, __m256i half, int i, uint8_t *out)
{
    const __m128i ra = _mm_loadu_si128(reinterpret_cast<const __m128i *>(a + i));
    const __m128i rb = _mm_loadu_si128(reinterpret_cast<const __m128i *>(b + i));
    const __m128i w = _mm256_castsi256_si128(weights), h = _mm256_castsi256_si128(half);
    __m128i lo = _mm_maddubs_epi16(_mm_unpacklo_epi8(ra, rb), w);
    __m128i hi = _mm_maddubs_epi16(_mm_unpackhi_epi8(ra, rb), w);
    lo = _mm_srli_epi16(_mm_add_epi16(lo, h), kWeightBits);
    hi = _mm_srli_epi16(_mm_add_epi16(hi, h), kWeightBits);
    _mm_stream_si128(reinterpret_cast<__m128i *>(out + i), _mm_packus_epi16(lo, hi));
}

// An output row blended from two converted rows (32-byte aligned, room to
// read whole registers) straight to the picture's memory: the picture is
// far larger than the caches and nothing here reads it back.
AVX2_CODE void blendOut(const uint8_t *a, const uint8_t *b, int weight, int n, uint8_t *out, Store store)
{
    const __m256i weights = _mm256_set1_epi16(int16_t((weight << 8) | (kWeightOne - weight)));
    const __m256i half = _mm256_set1_epi16(kWeightOne / 2);
    // Rows that start 16 bytes into a 32-byte block (Qt's own images) get
    // those 16 bytes first, and whole aligned registers after: streamed in
    // halves, a 33 MB picture took about twice as long to store here.
    int from = 0;
    if (store == Store::Stream16 && (reinterpret_cast<uintptr_t>(out) & 31) == 16 && n >= 48) {
        blend16(a, b, weights, half, 0, out);
        from = 16;
        store = Store::Stream32;
    }
    const int whole = from + ((n - from) & ~31);
    for (int i = from; i < whole; i += 32) {
        const __m256i ra = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(a + i));
        __m256i value = ra;
        if (weight) {
            const __m256i rb = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(b + i));
            __m256i lo = _mm256_maddubs_epi16(_mm256_unpacklo_epi8(ra, rb), weights);
            __m256i hi = _mm256_maddubs_epi16(_mm256_unpackhi_epi8(ra, rb), weights);
            lo = _mm256_srli_epi16(_mm256_add_epi16(lo, half), kWeightBits);
            hi = _mm256_srli_epi16(_mm256_add_epi16(hi, half), kWeightBits);
            value = _mm256_packus_epi16(lo, hi);
        }
        auto *to = reinterpret_cast<__m256i *>(out + i);
        if (store == Store::Stream32) {
            _mm256_stream_si256(to, value);
        } else if (store == Store::Stream16) {
            _mm_stream_si128(reinterpret_cast<__m128i *>(to), _mm256_castsi256_si128(value));
            _mm_stream_si128(reinterpret_cast<__m128i *>(to) + 1, _mm256_extracti128_si256(value, 1));
        } else {
            _mm256_storeu_si256(to, value);
        }
    }
    int tail = whole;
    if (store != Store::Cached && n - tail >= 16) {
        blend16(a, b, weights, half, tail, out);
        tail += 16;
    }
    blendTail(a, b, weight, tail, n, out);
}

Store storeFor(const uint8_t *dst, std::ptrdiff_t stride)
{
    if ((reinterpret_cast<uintptr_t>(dst) & 31) == 0 && (stride & 31) == 0)
        return Store::Stream32;
    // Qt's own images (the offscreen window's) start 16 bytes past a 64-byte
    // boundary: stored in halves, they still go straight to memory rather
    // than reading every line of the 8 MB picture in first.
    if ((reinterpret_cast<uintptr_t>(dst) & 15) == 0 && (stride & 15) == 0)
        return Store::Stream16;
    return Store::Cached;
}

} // namespace

AVX2_CODE void YuvBilinear::convert(const Planes &src, YuvColours colours, uint8_t *dst, std::ptrdiff_t dstStride)
{
    if (!usable_ || src.width != srcWidth_ || src.height != srcHeight_)
        return;
    const LineKernel k{scratch_.data(),
                       scratch_.data() + srcWidth_ + kRowPadding,
                       scratch_.data() + srcWidth_ + kRowPadding + (srcWidth_ + 1) / 2 + kRowPadding,
                       lumaColumns_.base.data(),
                       chromaColumns_.base.data(),
                       lumaColumns_.shuffle.data(),
                       chromaColumns_.shuffle.data(),
                       lumaColumns_.weights.data(),
                       chromaColumns_.weights.data(),
                       dstWidth_,
                       fixedCoefficients(colours)};
    const Store store = storeFor(dst, dstStride);
    LineState state;
    if (!enlarging_) {
        for (int line = 0; line < dstHeight_; ++line) {
            prepareLine(src, lumaRows_[size_t(line)], chromaRows_[size_t(line)], state);
            convertRow(k, dst + std::ptrdiff_t(line) * dstStride, store);
        }
        _mm_sfence();
        return;
    }

    const size_t stride = convertedStride(dstWidth_);
    uint8_t *base = converted_.data() + ((32 - (reinterpret_cast<uintptr_t>(converted_.data()) & 31)) & 31);
    uint8_t *const slots[2] = {base, base + stride};
    // A new picture: nothing converted yet.
    convertedRow_[0] = convertedRow_[1] = -1;
    // Knot `r` converted at the output's width, in one of the two slots.
    auto rowOf = [&](int r, int keep) -> const uint8_t * {
        for (int s = 0; s < 2; ++s)
            if (convertedRow_[s] == r)
                return slots[s];
        const int s = convertedRow_[0] == keep ? 1 : 0;
        prepareLine(src, knots_[size_t(r)].luma, knots_[size_t(r)].chroma, state);
        convertRow(k, slots[s], Store::Cached);
        convertedRow_[s] = r;
        return slots[s];
    };
    const int bytes = dstWidth_ * 4;
    for (int line = 0; line < dstHeight_; ++line) {
        const Row &row = knotRows_[size_t(line)];
        const uint8_t *a = rowOf(row.first, row.second);
        const uint8_t *b = row.weight ? rowOf(row.second, row.first) : a;
        blendOut(a, b, row.weight, bytes, dst + std::ptrdiff_t(line) * dstStride, store);
    }
    _mm_sfence();
}

#else

void YuvBilinear::convert(const Planes &, YuvColours, uint8_t *, std::ptrdiff_t)
{
}

#endif
