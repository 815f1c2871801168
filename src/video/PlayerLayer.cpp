#include "video/PlayerLayer.h"

#include "core/Trace.h"

#include "media/Player.h"
#include "video/GpuVideoView.h"
#include "video/VideoPath.h"

#include <QPaintEngine>
#include <QPaintEvent>
#include <QPainter>

#include <algorithm>

PlayerLayer::PlayerLayer(Player *player, QWidget *parent)
    : QWidget(parent)
    , player_(player)
{
    // Qt never clears behind us: until a frame covers the whole view the
    // parent shows through, afterwards nothing beneath repaints.
    setAttribute(Qt::WA_NoSystemBackground);
    setAutoFillBackground(false);
    lower();
    if (VideoPath::current().kind == VideoPath::Kind::Gpu)
        gpu_ = new GpuVideoView(this);
    if (player) {
        connect(player, &Player::framePresented, this, &PlayerLayer::onFrame);
        // The last frame outlives the player: take it while it is at hand.
        connect(player, &QObject::destroyed, this, &PlayerLayer::releaseFrame);
        if (player->currentFrame().isValid())
            onFrame();
    }
}

void PlayerLayer::setVideoGravity(VideoGravity gravity)
{
    if (gravity_ == gravity)
        return;
    gravity_ = gravity;
    if (gpu_)
        gpu_->setVideoGravity(gravity);
    updateOpacity();
    update();
}

void PlayerLayer::onFrame()
{
    frame_ = player_->currentFrame();
    ++serial_;
    if (frame_.size() != frameSize_) {
        frameSize_ = frame_.size();
        updateOpacity();
    }
    if (gpu_)
        gpu_->setFrame(frame_);
    else
        update();
}

void PlayerLayer::updateOpacity()
{
    // Decided before painting: an opaque widget gets nothing painted beneath
    // it, so it must own every pixel of its rect.
    QRectF source;
    QRectF target;
    VideoPlacement::place(gravity_, frameSize_, rect(), &source, &target);
    const bool covers = !frameSize_.isEmpty() && target.toAlignedRect().contains(rect());
    if (covers != testAttribute(Qt::WA_OpaquePaintEvent))
        setAttribute(Qt::WA_OpaquePaintEvent, covers);
}

void PlayerLayer::resizeEvent(QResizeEvent *)
{
    if (gpu_)
        gpu_->setGeometry(rect());
    updateOpacity();
}

const QImage &PlayerLayer::image() const
{
    if (frame_.isValid() && imageSerial_ != serial_) {
        const QRect whole(QPoint(0, 0), frame_.size());
        if (!nativeScaler_.convert(frame_, whole, frame_.size(), image_)) {
            QImage converted = FrameScaler::toImage(frame_);
            if (!converted.isNull())
                image_ = std::move(converted);
        }
        imageSerial_ = serial_;
    }
    return image_;
}

QImage PlayerLayer::lastFrameImage() const
{
    return image();
}

void PlayerLayer::releaseFrame()
{
    // The frame holds a buffer of the player's pipeline: keep a picture of
    // it instead, which outlives the player.
    image();
    if (gpu_)
        gpu_->releaseFrame();
    frame_ = VideoFrame();
    scaled_ = QImage();
}

bool PlayerLayer::paintDirect(QPainter &painter, const QRectF &target, QRect crop, QSize sizePx)
{
    // Frames normally go to the window's backing store through an image of
    // their own and a copy. When the backing store is a plain RGB image and
    // all of the layer is being repainted, the frame is written straight
    // into it, which saves the copy: widgets above paint after us, and
    // nothing below is painted where the layer is opaque.
    QPaintEngine *engine = painter.paintEngine();
    QPaintDevice *device = engine ? engine->paintDevice() : nullptr;
    if (!device || device->devType() != QInternal::Image)
        return false;
    auto *image = static_cast<QImage *>(device);
    if ((image->format() != QImage::Format_RGB32 && image->format() != QImage::Format_ARGB32_Premultiplied)
        || !image->isDetached())
        return false;
    const QTransform &t = painter.deviceTransform();
    if (t.type() > QTransform::TxScale || t.m11() <= 0 || !qFuzzyCompare(t.m11(), t.m22()))
        return false;
    const QRect deviceRect = t.mapRect(target).toRect();
    // The system clip is what Qt lets this widget paint now: the dirty
    // region, less what parents cut off and what opaque widgets above keep.
    // Only a repaint of the whole layer qualifies.
    const QRegion allowed = engine->systemClip();
    if (deviceRect.size() != sizePx || !QRect(QPoint(0, 0), image->size()).contains(deviceRect) || allowed.isEmpty()
        || !(QRegion(deviceRect) - allowed).isEmpty())
        return false;
    const qsizetype stride = image->bytesPerLine();
    uchar *bits = image->bits() + deviceRect.y() * stride + qsizetype(deviceRect.x()) * 4;
    return scaler_.convert(frame_, crop, sizePx, bits, stride);
}

bool PlayerLayer::paintScaled(QPainter &painter)
{
    if (!FrameScaler::supports(frame_))
        return false;
    QRectF source;
    QRectF target;
    VideoPlacement::place(gravity_, frame_.size(), rect(), &source, &target);
    const qreal dpr = devicePixelRatioF();
    const QSize sizePx = (target.size() * dpr).toSize();
    const QRect crop = source.toRect();
    const bool current = scaledSerial_ == serial_ && scaledCrop_ == crop && scaled_.size() == sizePx;
    if (!current && paintDirect(painter, target, crop, sizePx)) {
        ++directPaints_;
        return true;
    }
    if (!current) {
        scaledSerial_ = 0;
        if (!scaler_.convert(frame_, crop, sizePx, scaled_))
            return false;
        scaled_.setDevicePixelRatio(dpr);
        scaledSerial_ = serial_;
        scaledCrop_ = crop;
    }
    painter.drawImage(target.topLeft(), scaled_);
    return true;
}

void PlayerLayer::paintEvent(QPaintEvent *)
{
    if (gpu_)
        return;
    QPainter painter(this);
    // The frames are opaque: copying, not blending, is the cheap path.
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    if (!paintScaled(painter)) {
        const QImage &frame = image();
        if (frame.isNull()) {
            if (testAttribute(Qt::WA_OpaquePaintEvent))
                painter.fillRect(rect(), Qt::black);
            return;
        }
        QRectF source;
        QRectF target;
        VideoPlacement::place(gravity_, frame.size(), rect(), &source, &target);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.drawImage(target, frame, source);
    }
    if (++paints_ == 1)
        Trace::mark("first-video-frame");
}
