#include "platform/ui/PlayerLayer.h"

#include "platform/core/Trace.h"

#include "platform/ui/Player.h"

#include <QPaintEvent>
#include <QPainter>
#include <QVideoFrameFormat>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace {

// Frames arrive as YUV 4:2:0. Qt 6.4 turns each into RGB with a scalar loop
// into a freshly allocated image, always with the BT.601 matrix; at 30 frames
// a second that was the largest cost of showing the video. This conversion
// follows the frame's matrix and range, works four pixels at a time and
// writes into the image it is given, reusing its memory.

// Chroma contributions to R, G and B in 16.16 fixed point, per matrix/range.
struct ChromaTables {
    int rv[256];
    int gu[256];
    int gv[256];
    int bu[256];
    int yMul;
    int yAdd;

    ChromaTables(double kr, double kb, bool fullRange)
    {
        const double kg = 1.0 - kr - kb;
        const double cScale = fullRange ? 1.0 : 255.0 / 224.0;
        yMul = int(std::lround((fullRange ? 1.0 : 255.0 / 219.0) * 65536.0));
        yAdd = (fullRange ? 0 : -16 * yMul) + 32768; // the half rounds
        for (int i = 0; i < 256; ++i) {
            const double c = (i - 128) * cScale * 65536.0;
            rv[i] = int(std::lround(2.0 * (1.0 - kr) * c));
            bu[i] = int(std::lround(2.0 * (1.0 - kb) * c));
            gu[i] = int(std::lround(2.0 * kb * (1.0 - kb) / kg * c));
            gv[i] = int(std::lround(2.0 * kr * (1.0 - kr) / kg * c));
        }
    }
};

const ChromaTables &tablesFor(const QVideoFrameFormat &format)
{
    const bool full = format.colorRange() == QVideoFrameFormat::ColorRange_Full;
    switch (format.colorSpace()) {
    case QVideoFrameFormat::ColorSpace_BT709: {
        static const ChromaTables video(0.2126, 0.0722, false), fullRange(0.2126, 0.0722, true);
        return full ? fullRange : video;
    }
    case QVideoFrameFormat::ColorSpace_BT2020: {
        static const ChromaTables video(0.2627, 0.0593, false), fullRange(0.2627, 0.0593, true);
        return full ? fullRange : video;
    }
    default: {
        static const ChromaTables video(0.299, 0.114, false), fullRange(0.299, 0.114, true);
        return full ? fullRange : video;
    }
    }
}

// Four lanes: plain SSE2 / NEON width, which every x86-64 and arm64 has.
using Int4 = std::int32_t __attribute__((vector_size(16)));
using Byte4 = std::uint8_t __attribute__((vector_size(4)));

inline Int4 clampToByte(Int4 v)
{
    v &= ~(v >> 31); // negatives to 0
    v |= (255 - v) >> 31; // above 255 to all ones
    return v & 255;
}

inline QRgb pixel(int l, int r, int g, int b)
{
    return 0xff000000u | uint(std::clamp((l + r) >> 16, 0, 255)) << 16 | uint(std::clamp((l + g) >> 16, 0, 255)) << 8
        | uint(std::clamp((l + b) >> 16, 0, 255));
}

// False for frames of other layouts, which then take Qt's path.
bool convertYuv420(const QVideoFrame &source, QImage &image, std::vector<int> &scratch)
{
    if (source.rotationAngle() != QVideoFrame::Rotation0 || source.mirrored())
        return false;
    int u = 1, v = 2, step = 1, uOffset = 0, vOffset = 0;
    switch (source.pixelFormat()) {
    case QVideoFrameFormat::Format_YUV420P:
        break;
    case QVideoFrameFormat::Format_YV12:
        std::swap(u, v);
        break;
    case QVideoFrameFormat::Format_NV12:
        u = v = 1, step = 2, vOffset = 1;
        break;
    case QVideoFrameFormat::Format_NV21:
        u = v = 1, step = 2, uOffset = 1;
        break;
    default:
        return false;
    }
    QVideoFrame frame(source);
    if (!frame.map(QVideoFrame::ReadOnly))
        return false;
    const int w = frame.width();
    const int h = frame.height();
    if (image.size() != QSize(w, h) || image.format() != QImage::Format_RGB32 || !image.isDetached())
        image = QImage(w, h, QImage::Format_RGB32);
    const ChromaTables &t = tablesFor(frame.surfaceFormat());
    const uchar *yPlane = frame.bits(0);
    const uchar *uPlane = frame.bits(u) + uOffset;
    const uchar *vPlane = frame.bits(v) + vOffset;
    const int yStride = frame.bytesPerLine(0), uStride = frame.bytesPerLine(u), vStride = frame.bytesPerLine(v);
    // One chroma row, spread to full width, serves two luma rows.
    scratch.resize(3 * size_t(w));
    int *rs = scratch.data(), *gs = rs + w, *bs = gs + w;
    for (int row = 0; row < h; ++row) {
        if (row % 2 == 0) {
            const uchar *us = uPlane + (row / 2) * uStride;
            const uchar *vs = vPlane + (row / 2) * vStride;
            for (int x = 0; x < w; x += 2) {
                const int cu = us[(x / 2) * step], cv = vs[(x / 2) * step];
                const int r = t.rv[cv], g = -t.gu[cu] - t.gv[cv], b = t.bu[cu];
                rs[x] = r, gs[x] = g, bs[x] = b;
                if (x + 1 < w)
                    rs[x + 1] = r, gs[x + 1] = g, bs[x + 1] = b;
            }
        }
        const uchar *ys = yPlane + row * yStride;
        auto *out = reinterpret_cast<QRgb *>(image.scanLine(row));
        int x = 0;
        for (; x + 4 <= w; x += 4) {
            Byte4 bytes;
            std::memcpy(&bytes, ys + x, sizeof bytes);
            const Int4 l = __builtin_convertvector(bytes, Int4) * t.yMul + t.yAdd;
            Int4 r, g, b;
            std::memcpy(&r, rs + x, sizeof r);
            std::memcpy(&g, gs + x, sizeof g);
            std::memcpy(&b, bs + x, sizeof b);
            const Int4 argb = clampToByte((l + r) >> 16) << 16 | clampToByte((l + g) >> 16) << 8
                | clampToByte((l + b) >> 16) | std::int32_t(0xff000000u);
            std::memcpy(out + x, &argb, sizeof argb);
        }
        for (; x < w; ++x)
            out[x] = pixel(ys[x] * t.yMul + t.yAdd, rs[x], gs[x], bs[x]);
    }
    frame.unmap();
    return true;
}

// Where the image goes (target) and which part of it (source) for a gravity.
void placement(PlayerLayer::VideoGravity gravity, QSize image, QRect bounds, QRectF *source, QRectF *target)
{
    *source = QRectF(QPointF(0, 0), QSizeF(image));
    *target = QRectF(bounds);
    if (gravity == PlayerLayer::VideoGravity::Resize || image.isEmpty() || bounds.isEmpty())
        return;
    const double sx = double(bounds.width()) / image.width();
    const double sy = double(bounds.height()) / image.height();
    if (gravity == PlayerLayer::VideoGravity::ResizeAspectFill) {
        // Crop the image, centred, to the view's shape.
        const double s = std::max(sx, sy);
        const QSizeF visible(bounds.width() / s, bounds.height() / s);
        *source = QRectF(QPointF((image.width() - visible.width()) / 2, (image.height() - visible.height()) / 2),
                         visible);
    } else {
        const double s = std::min(sx, sy);
        const QSizeF shown(image.width() * s, image.height() * s);
        *target = QRectF(QPointF(bounds.x() + (bounds.width() - shown.width()) / 2,
                                 bounds.y() + (bounds.height() - shown.height()) / 2),
                         shown);
    }
}

} // namespace

PlayerLayer::PlayerLayer(Player *player, QWidget *parent)
    : QWidget(parent)
    , player_(player)
{
    // Qt never clears behind us: until a frame covers the whole view the
    // parent shows through, afterwards nothing beneath repaints.
    setAttribute(Qt::WA_NoSystemBackground);
    setAutoFillBackground(false);
    lower();
    if (player) {
        connect(player, &Player::framePresented, this, &PlayerLayer::onFrame);
        // The last frame outlives the player: take it while it is at hand.
        connect(player, &QObject::destroyed, this, [this] { image(); });
        if (player->currentFrame().isValid())
            onFrame();
    }
}

void PlayerLayer::setVideoGravity(VideoGravity gravity)
{
    if (gravity_ == gravity)
        return;
    gravity_ = gravity;
    updateOpacity();
    update();
}

void PlayerLayer::onFrame()
{
    pending_ = player_->currentFrame();
    if (pending_.size() != frameSize_) {
        frameSize_ = pending_.size();
        updateOpacity();
    }
    update();
}

void PlayerLayer::updateOpacity()
{
    // Decided before painting: an opaque widget gets nothing painted beneath
    // it, so it must own every pixel of its rect.
    QRectF source;
    QRectF target;
    placement(gravity_, frameSize_, rect(), &source, &target);
    const bool covers = !frameSize_.isEmpty() && target.toAlignedRect().contains(rect());
    if (covers != testAttribute(Qt::WA_OpaquePaintEvent))
        setAttribute(Qt::WA_OpaquePaintEvent, covers);
}

void PlayerLayer::resizeEvent(QResizeEvent *)
{
    updateOpacity();
}

const QImage &PlayerLayer::image() const
{
    if (pending_.isValid()) {
        if (!convertYuv420(pending_, image_, scratch_)) {
            QImage converted = pending_.toImage();
            if (!converted.isNull())
                image_ = std::move(converted);
        }
        pending_ = QVideoFrame();
    }
    return image_;
}

QImage PlayerLayer::lastFrameImage() const
{
    return image();
}

void PlayerLayer::paintEvent(QPaintEvent *)
{
    const QImage &frame = image();
    QPainter painter(this);
    if (frame.isNull()) {
        if (testAttribute(Qt::WA_OpaquePaintEvent))
            painter.fillRect(rect(), Qt::black);
        return;
    }
    QRectF source;
    QRectF target;
    placement(gravity_, frame.size(), rect(), &source, &target);
    // The frames are opaque: copying, not blending, is the cheap path.
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(target, frame, source);
    if (++paints_ == 1)
        Trace::mark("first-video-frame");
}
