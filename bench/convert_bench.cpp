// The charging display's per-frame conversion on its own: a 1080x1920
// design's middle band to a 1920x1080 window image, by each converter this
// processor runs: our AVX2 kernel and libyuv (what every other processor
// gets, and every frame our kernel does not take). The pictures rotate through more memory than the
// caches hold, as frames straight from the decoder do.
//
// Back to back, the code and its tables stay warm; --paced waits one frame
// time (33 ms) between conversions, as the display does, and times the
// conversions alone. On a virtual machine that costs about half as much again.
//
// --size WxH converts to a window of that size instead (the sizes the
// display is measured at: 1920x1080, 2560x1600, 3840x2160).
//
// Usage: convert_bench [--frames N] [--paced] [--size WxH]

#include "video/LibyuvScaler.h"
#include "video/YuvBilinear.h"

#include <QCoreApplication>
#include <QImage>
#include <QSize>
#include <QStringList>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <functional>
#include <chrono>
#include <random>
#include <thread>
#include <vector>

namespace {

double threadCpuSeconds()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

struct Picture {
    std::vector<uint8_t> y, u, v;
};

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    int frames = 900;
    const QStringList args = app.arguments();
    const bool paced = args.contains(QStringLiteral("--paced"));
    if (const qsizetype i = args.indexOf(QStringLiteral("--frames")); i > 0 && i + 1 < args.size())
        frames = std::max(1, args.at(i + 1).toInt());
    QSize window(1920, 1080);
    if (const qsizetype i = args.indexOf(QStringLiteral("--size")); i > 0 && i + 1 < args.size()) {
        const QStringList wh = args.at(i + 1).split(QLatin1Char('x'));
        if (wh.size() == 2 && wh[0].toInt() > 0 && wh[1].toInt() > 0)
            window = QSize(wh[0].toInt(), wh[1].toInt());
    }

    // A decoder's strides: 1080 wide, rows padded to 1152.
    constexpr int width = 1080, height = 1920, stride = 1152, chromaStride = 576;
    constexpr int pictures = 16; // 16 x 3.3 MB: well past the last-level cache
    std::mt19937 random(7);
    std::vector<Picture> source(pictures);
    for (Picture &p : source) {
        p.y.resize(size_t(stride) * height);
        p.u.resize(size_t(chromaStride) * height / 2);
        p.v.resize(p.u.size());
        for (auto *plane : {&p.y, &p.u, &p.v})
            for (auto &byte : *plane)
                byte = uint8_t(random());
    }
    // The band the window shows of it, aspect-filled, on even rows.
    const int cropHeight = std::min(height, (width * window.height() / window.width() + 1) & ~1);
    const int cropY = ((height - cropHeight) / 2) & ~1;
    QImage out(window, QImage::Format_RGB32);

    std::printf("%d conversions%s of a %dx%d crop of a %dx%d picture to %dx%d (image row start %zu mod 64)\n", frames,
                paced ? ", one per frame time," : "",
                width, cropHeight, width, height, out.width(), out.height(),
                size_t(reinterpret_cast<uintptr_t>(out.bits()) % 64));
    const YuvColours colours{YuvColours::Matrix::BT709, false};
    auto planes = [&](int i) {
        const Picture &p = source[size_t(i % pictures)];
        YuvBilinear::Planes in;
        in.y = p.y.data() + size_t(cropY) * stride;
        in.u = p.u.data() + size_t(cropY / 2) * chromaStride;
        in.v = p.v.data() + size_t(cropY / 2) * chromaStride;
        in.yStride = stride;
        in.uStride = in.vStride = chromaStride;
        in.width = width;
        in.height = cropHeight;
        return in;
    };
    YuvBilinear ours;
    LibyuvScaler libyuv;
    const struct {
        const char *name;
        std::function<bool(int)> once;
    } paths[] = {
        {"AVX2 (ours, one pass)",
         [&](int i) {
             if (!ours.prepare(width, cropHeight, out.width(), out.height()))
                 return false;
             ours.convert(planes(i), colours, out.bits(), out.bytesPerLine());
             return true;
         }},
        {"libyuv (scale, then convert)",
         [&](int i) {
             const YuvBilinear::Planes in = planes(i);
             LibyuvScaler::Source s;
             s.format = VideoFrame::PixelFormat::I420;
             s.planes[0] = in.y, s.planes[1] = in.u, s.planes[2] = in.v;
             s.strides[0] = in.yStride, s.strides[1] = in.uStride, s.strides[2] = in.vStride;
             s.width = in.width;
             s.height = in.height;
             return libyuv.convert(s, colours, out.width(), out.height(), out.bits(), out.bytesPerLine());
         }},
    };
    for (const auto &path : paths) {
        if (!path.once(0)) {
            std::printf("%s: not on this processor\n", path.name);
            continue;
        }
        for (int i = 1; i < pictures; ++i)
            path.once(i);
        double seconds = 0;
        for (int i = 0; i < frames; ++i) {
            if (paced)
                std::this_thread::sleep_for(std::chrono::microseconds(33333));
            const double start = threadCpuSeconds();
            path.once(i);
            seconds += threadCpuSeconds() - start;
        }
        std::printf("%s: %.3f ms CPU per frame\n", path.name, seconds * 1000 / frames);
    }
    return 0;
}
