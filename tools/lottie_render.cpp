// Renders frames of a Lottie file with rlottie into PNGs, composited over the
// app's dark background, so artwork can be checked by eye without running the
// app. Built by hand, not part of the CMake build:
//
//   g++ -std=c++20 -fPIC tools/lottie_render.cpp \
//       $(pkg-config --cflags --libs rlottie Qt6Gui) -o lottie_render
//
// Usage: lottie_render FILE.json OUT_PREFIX [SIZE] [FRAME...]
//   Without frames it renders first, 1/4, 1/2, 3/4 and last, plus a strip of
//   all five side by side. It always prints what rlottie reports and how far
//   the first and last frames differ (a seamless loop should be ~0).

#include <rlottie.h>

#include <QColor>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr QRgb kBackground = 0xFF111316;

QImage renderFrame(rlottie::Animation &anim, size_t frame, int size)
{
    // rlottie paints premultiplied ARGB32, which QImage understands directly.
    QImage layer(size, size, QImage::Format_ARGB32_Premultiplied);
    layer.fill(Qt::transparent);
    rlottie::Surface surface(reinterpret_cast<uint32_t *>(layer.bits()), size, size, layer.bytesPerLine());
    anim.renderSync(frame, surface);
    return layer;
}

QImage overBackground(const QImage &layer)
{
    QImage out(layer.size(), QImage::Format_RGB32);
    out.fill(QColor::fromRgb(kBackground));
    QPainter p(&out);
    p.drawImage(0, 0, layer);
    return out;
}

// Mean and max per-channel difference, alpha included.
void compare(const QImage &a, const QImage &b, double &mean, int &maxDiff)
{
    long long sum = 0;
    maxDiff = 0;
    for (int y = 0; y < a.height(); ++y) {
        auto *ra = reinterpret_cast<const QRgb *>(a.constScanLine(y));
        auto *rb = reinterpret_cast<const QRgb *>(b.constScanLine(y));
        for (int x = 0; x < a.width(); ++x) {
            const int d[4] = {std::abs(qRed(ra[x]) - qRed(rb[x])), std::abs(qGreen(ra[x]) - qGreen(rb[x])),
                              std::abs(qBlue(ra[x]) - qBlue(rb[x])), std::abs(qAlpha(ra[x]) - qAlpha(rb[x]))};
            for (int c : d) {
                sum += c;
                if (c > maxDiff)
                    maxDiff = c;
            }
        }
    }
    mean = double(sum) / (double(a.width()) * a.height() * 4);
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s FILE.json OUT_PREFIX [SIZE] [FRAME...]\n", argv[0]);
        return 2;
    }
    // QImage/QPainter on raster images need no display; this keeps font and
    // platform setup out of the way.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);

    const std::string path = argv[1];
    const std::string prefix = argv[2];
    const int size = argc > 3 ? std::atoi(argv[3]) : 512;

    auto anim = rlottie::Animation::loadFromFile(path);
    if (!anim) {
        std::fprintf(stderr, "rlottie could not load %s\n", path.c_str());
        return 1;
    }
    size_t w = 0, h = 0;
    anim->size(w, h);
    const size_t total = anim->totalFrame();
    std::printf("%s: %zux%zu, totalFrame=%zu, frameRate=%.2f, duration=%.3fs\n", path.c_str(), w, h, total,
                anim->frameRate(), anim->duration());
    if (total == 0)
        return 1;

    std::vector<size_t> frames;
    for (int i = 4; i < argc; ++i)
        frames.push_back(size_t(std::atol(argv[i])));
    const bool strip = frames.empty();
    if (strip) {
        const size_t last = total - 1;
        frames = {0, last / 4, last / 2, last * 3 / 4, last};
    }

    std::vector<QImage> shots;
    for (size_t f : frames) {
        const QImage img = overBackground(renderFrame(*anim, f, size));
        const std::string out = prefix + "_" + std::to_string(f) + ".png";
        if (!img.save(QString::fromStdString(out))) {
            std::fprintf(stderr, "could not write %s\n", out.c_str());
            return 1;
        }
        std::printf("wrote %s\n", out.c_str());
        shots.push_back(img);
    }

    if (strip) {
        QImage sheet(size * int(shots.size()), size, QImage::Format_RGB32);
        QPainter p(&sheet);
        for (size_t i = 0; i < shots.size(); ++i)
            p.drawImage(int(i) * size, 0, shots[i]);
        p.end();
        const std::string out = prefix + "_strip.png";
        sheet.save(QString::fromStdString(out));
        std::printf("wrote %s\n", out.c_str());
    }

    // The loop point: the frame after the last is frame 0 again, so the last
    // frame should be one step away from the first, and nearly identical.
    double mean = 0;
    int maxDiff = 0;
    compare(renderFrame(*anim, 0, size), renderFrame(*anim, total - 1, size), mean, maxDiff);
    std::printf("first vs last frame: mean diff %.3f, max diff %d (of 255)\n", mean, maxDiff);
    return 0;
}
