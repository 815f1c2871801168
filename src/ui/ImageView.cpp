/*
 * Paints one image scaled, clipped to rounded corners and optionally tinted, with a fade between
 * images. The setters only store state and request a repaint; paintEvent gets its pixmaps from
 * rendered(), which rebuilds one when the size, pixel ratio or corner radius has changed or
 * invalidate() has cleared it. During a fade the outgoing image and its pixmap are kept beside the
 * new pair, and both are drawn with opposite opacities.
 */
#include "ui/ImageView.h"

#include "ui/ViewProperties.h"

#include <QDynamicPropertyChangeEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVariantAnimation>

#include <algorithm>
#include <cmath>

ImageView::ImageView(QWidget *parent)
    : QWidget(parent)
{
    setAttribute(Qt::WA_NoSystemBackground);
    fade_ = new QVariantAnimation(this);
    fade_->setStartValue(0.0);
    fade_->setEndValue(1.0);
    connect(fade_, &QVariantAnimation::valueChanged, this, qOverload<>(&QWidget::update));
    connect(fade_, &QVariantAnimation::finished, this, [this] {
        // The outgoing image is held only for the fade, so its memory is released here.
        previous_ = QImage();
        old_ = Rendered();
        update();
    });
}

ImageView::~ImageView() = default;

void ImageView::setImage(const QImage &image)
{
    setImage(image, 0);
}

void ImageView::setImage(const QImage &image, int crossDissolveMs)
{
    // Stopping midway does not emit finished, so both branches below replace the outgoing pair
    // themselves.
    fade_->stop();
    if (crossDissolveMs > 0) {
        // If this interrupts a fade, the image that was fading in becomes the outgoing one and
        // starts again from full opacity.
        previous_ = image_;
        // The pixmap moves along with its image, so the first frame of the fade need not scale it
        // again.
        old_ = current_;
        fade_->setDuration(crossDissolveMs);
        fade_->start();
    } else {
        previous_ = QImage();
        old_ = Rendered();
    }
    image_ = image;
    current_ = Rendered();
    update();
}

bool ImageView::isTransitioning() const
{
    return fade_->state() == QAbstractAnimation::Running;
}

void ImageView::setContentMode(ContentMode mode)
{
    if (mode_ == mode)
        return;
    mode_ = mode;
    invalidate();
}

void ImageView::setTintColor(const QColor &color)
{
    if (tint_ == color)
        return;
    tint_ = color;
    invalidate();
}

void ImageView::invalidate()
{
    // Both pixmaps are dropped because the outgoing one may still be on screen in a fade.
    current_.valid = false;
    old_.valid = false;
    update();
}

// Returns the pixmap held in cache, so the reference shows new content after the next rebuild. The
// caller must pair each image with its own cache, as the image is not part of the check.
const QPixmap &ImageView::rendered(const QImage &image, Rendered &cache) const
{
    const qreal dpr = devicePixelRatioF();
    // Capped at half the shorter side: a radius of 30 on a 100 x 40 widget becomes 20.
    const qreal radius = std::min<qreal>(ViewProperties::cornerRadius(this), std::min(width(), height()) / 2.0);
    if (cache.valid && cache.size == size() && cache.dpr == dpr && cache.radius == radius)
        return cache.pixmap;

    // Marked valid before anything is drawn, so a null image or empty widget caches an empty
    // pixmap.
    cache = Rendered{QPixmap(), size(), dpr, radius, true};
    const QSize device(qRound(width() * dpr), qRound(height() * dpr));
    if (image.isNull() || device.isEmpty())
        return cache.pixmap;

    // Where the whole image lands, in device pixels.
    const QSizeF source = QSizeF(image.size());
    // A 400 x 200 image on 100 x 100 device pixels gives sx 0.25 and sy 0.5. Fill takes 0.5 and
    // places 200 x 100 at x = -50; fit takes 0.25 and places 100 x 50 at y = 25.
    const qreal sx = device.width() / source.width();
    const qreal sy = device.height() / source.height();
    qreal scale = 1;
    switch (mode_) {
    case ContentMode::ScaleAspectFill:
        scale = std::max(sx, sy);
        break;
    case ContentMode::ScaleAspectFit:
        scale = std::min(sx, sy);
        break;
    case ContentMode::Center:
        // Keeps the image's logical size: a ratio 2 image on a ratio 1 screen is drawn at half its
        // pixel size.
        scale = dpr / image.devicePixelRatio();
        break;
    }
    const QSizeF placed = source * scale;
    const QRectF target(QPointF((device.width() - placed.width()) / 2, (device.height() - placed.height()) / 2),
                        placed);
    // Only the part that shows is scaled (smoothly, area-averaged when
    // shrinking), then drawn 1:1 so it stays crisp.
    const QRectF shown = target.intersected(QRectF(QPointF(0, 0), QSizeF(device)));
    if (shown.isEmpty())
        return cache.pixmap;
    const QRect shownPx = shown.toAlignedRect().intersected(QRect(QPoint(0, 0), device));
    // Maps the visible part back into the image. In the fill example, (0 + 50) / 0.5 starts at
    // column 100 and 100 / 0.5 takes 200 columns. Rounding outwards can pass the edge, where
    // copy() would add blank pixels, hence the intersection.
    const QRect sourcePx = QRectF((shownPx.left() - target.left()) / scale, (shownPx.top() - target.top()) / scale,
                                  shownPx.width() / scale, shownPx.height() / scale)
                               .toAlignedRect()
                               .intersected(image.rect());
    QImage piece = image.copy(sourcePx).scaled(shownPx.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    if (tint_.isValid()) {
        // SourceIn keeps the alpha already in the piece, so it needs a format with an alpha
        // channel that QPainter can draw on.
        piece = piece.convertToFormat(QImage::Format_ARGB32_Premultiplied);
        QPainter tp(&piece);
        tp.setCompositionMode(QPainter::CompositionMode_SourceIn);
        tp.fillRect(piece.rect(), tint_);
    }

    QImage canvas(device, QImage::Format_ARGB32_Premultiplied);
    // A new QImage has uninitialised pixels, and those outside the image or the clip are never
    // drawn over.
    canvas.fill(Qt::transparent);
    {
        // This painter must end before the canvas is moved into the pixmap, which the enclosing
        // block ensures.
        QPainter p(&canvas);
        p.setRenderHint(QPainter::Antialiasing);
        if (radius > 0) {
            QPainterPath clip;
            clip.addRoundedRect(QRectF(QPointF(0, 0), QSizeF(device)), radius * dpr, radius * dpr);
            p.setClipPath(clip);
        }
        p.drawImage(shownPx.topLeft(), piece);
    }
    cache.pixmap = QPixmap::fromImage(std::move(canvas));
    // Without the ratio, a pixmap made for a ratio 2 screen would be drawn at twice the widget's
    // size.
    cache.pixmap.setDevicePixelRatio(dpr);
    return cache.pixmap;
}

void ImageView::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    const qreal t = isTransitioning() ? fade_->currentValue().toReal() : 1.0;
    // With no previous image the new one fades in alone; with a null new image the old one fades
    // out alone.
    if (t < 1 && !previous_.isNull()) {
        p.setOpacity(1 - t);
        p.drawPixmap(0, 0, rendered(previous_, old_));
    }
    if (!image_.isNull()) {
        p.setOpacity(t);
        p.drawPixmap(0, 0, rendered(image_, current_));
    }
    p.setOpacity(1);
    if (const auto color = ViewProperties::borderColor(this))
        ViewProperties::paintBorder(p, QRectF(rect()), ViewProperties::cornerRadius(this),
                                    ViewProperties::borderWidth(this), *color);
}

bool ImageView::event(QEvent *event)
{
    if (event->type() == QEvent::DynamicPropertyChange) {
        // The corner radius is part of the cached pixmaps, while the border is drawn afresh at
        // each paint and needs only a repaint.
        const QByteArray name = static_cast<QDynamicPropertyChangeEvent *>(event)->propertyName();
        if (name == ViewProperties::kCornerRadius)
            invalidate();
        else if (name == ViewProperties::kBorderWidth || name == ViewProperties::kBorderColor)
            update();
    }
    return QWidget::event(event);
}
