/*
 * Plays a Lottie animation by rendering one frame at a time with rlottie into a cached image,
 * which paintEvent() draws. Loading, speed changes, play, stop, show and hide all go through
 * updateTimer(), which alone starts or stops the timer; each timeout runs advance() to step,
 * render and request a repaint. A null image_ means the frame must be rendered again: loading,
 * resizing and a new content mode clear it, and the next paint fills it even while playback is
 * stopped.
 */
#include "ui/AnimationView.h"

#include <QFile>
#include <QPainter>
#include <QShowEvent>

#include <rlottie.h>

#include <cmath>

AnimationView *AnimationView::named(const QString &name, QWidget *parent)
{
    auto *view = new AnimationView(parent);
    view->setObjectName(name);
    // A name with a slash is not looked up, which keeps the lookup to files directly in the
    // animations folder. The caller still gets a view, an empty one, and can ask isLoaded().
    if (name.contains(QLatin1Char('/')))
        return view;
    QFile f(QStringLiteral(":/animations/") + name + QStringLiteral(".json"));
    if (f.open(QIODevice::ReadOnly))
        view->loadFromData(f.readAll(), name);
    return view;
}

AnimationView::AnimationView(QWidget *parent)
    : QWidget(parent)
{
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    // A few milliseconds of slack lets the system batch wake-ups.
    timer_.setTimerType(Qt::CoarseTimer);
    connect(&timer_, &QTimer::timeout, this, &AnimationView::advance);
}

AnimationView::~AnimationView() = default;

bool AnimationView::loadFromData(const QByteArray &json, const QString &cacheKey)
{
    // No resource path: an animation never reaches outside its own data.
    animation_ = rlottie::Animation::loadFromData(json.toStdString(), cacheKey.toStdString(), std::string(), false);
    frame_ = 0;
    image_ = QImage();
    updateTimer();
    update();
    return animation_ != nullptr;
}

void AnimationView::setAnimationSpeed(double speed)
{
    // Zero, negative and non-finite speeds become 1.0, so the rate worked out from the speed never
    // turns negative or undefined.
    speed_ = (std::isfinite(speed) && speed > 0) ? speed : 1.0;
    updateTimer();
}

void AnimationView::setContentMode(ContentMode mode)
{
    contentMode_ = mode;
    image_ = QImage();
    update();
}

double AnimationView::frameRate() const
{
    return animation_ ? animation_->frameRate() : 0.0;
}

size_t AnimationView::totalFrames() const
{
    return animation_ ? animation_->totalFrame() : 0;
}

int AnimationView::frameIntervalMs() const
{
    const double fps = frameRate() * speed_;
    // At 30 frames a second and speed 2 this is 1000 / 60, rounded to 17 ms. The floor of 1 keeps
    // very fast rates apart from 0, which means there is nothing to play.
    return fps > 0 ? std::max(1, int(std::lround(1000.0 / fps))) : 0;
}

void AnimationView::setBackgroundColor(const QColor &color)
{
    background_ = color;
    // Only a fully opaque colour may promise Qt that every pixel gets painted; with a translucent
    // one, what lies beneath must still be drawn first.
    const bool opaque = color.isValid() && color.alpha() == 255;
    setAttribute(Qt::WA_OpaquePaintEvent, opaque);
    setAttribute(Qt::WA_TranslucentBackground, !opaque);
    update();
}

void AnimationView::play()
{
    playing_ = true;
    updateTimer();
}

void AnimationView::stop()
{
    playing_ = false;
    updateTimer();
}

void AnimationView::updateTimer()
{
    // playing_ records the wish to play and survives hiding, so playback goes on when the view is
    // shown again. An interval of 0 must not reach the timer, which would then fire on every pass
    // of the event loop.
    const bool tick = playing_ && animation_ && isVisible() && frameIntervalMs() > 0;
    if (tick) {
        timer_.setInterval(frameIntervalMs());
        if (!timer_.isActive())
            timer_.start();
    } else {
        timer_.stop();
    }
}

void AnimationView::advance()
{
    const size_t total = totalFrames();
    if (total == 0)
        return;
    // With 60 frames the last index is 59: Loop goes on to 0, while PlayOnce stops there and
    // leaves the last frame on screen.
    if (frame_ + 1 >= total) {
        if (loopMode_ == LoopMode::Loop) {
            frame_ = 0;
        } else {
            playing_ = false;
            updateTimer();
            return;
        }
    } else {
        ++frame_;
    }
    // Rendering comes before the update request because paintEvent() renders only when image_ is
    // null and would otherwise draw the previous frame again.
    render();
    update(background_.isValid() ? rect() : targetRect());
}

QRect AnimationView::targetRect() const
{
    if (!animation_)
        return {};
    size_t w = 0, h = 0;
    animation_->size(w, h);
    if (w == 0 || h == 0)
        return rect();
    QSize s{int(w), int(h)};
    switch (contentMode_) {
    case ContentMode::ScaleAspectFit:
        s.scale(size(), Qt::KeepAspectRatio);
        break;
    case ContentMode::ScaleAspectFill:
        s.scale(size(), Qt::KeepAspectRatioByExpanding);
        break;
    case ContentMode::ScaleToFill:
        s = size();
        break;
    }
    // Centres the scaled content. A 100x50 animation in a 200x200 view becomes 200x100 at (0, 50)
    // when fitted, and 400x200 at (-100, 0) when filling, with the sides cut off.
    return QRect(QPoint((width() - s.width()) / 2, (height() - s.height()) / 2), s);
}

void AnimationView::render()
{
    if (!animation_)
        return;
    const QRect target = targetRect();
    const qreal dpr = devicePixelRatioF();
    // Size in device pixels, so the frame stays sharp on scaled screens: 200x100 at ratio 2
    // renders as 400x200. At least 1 each way, as an empty size would give a null image with no
    // buffer to render into.
    const QSize px(std::max(1, int(target.width() * dpr)), std::max(1, int(target.height() * dpr)));
    if (image_.size() != px) {
        image_ = QImage(px, QImage::Format_ARGB32_Premultiplied);
        image_.setDevicePixelRatio(dpr);
    }
    image_.fill(Qt::transparent);
    // rlottie writes straight into the image's own memory, so size, stride and the premultiplied
    // format must match the image. renderSync() returns with the frame finished.
    rlottie::Surface surface(reinterpret_cast<uint32_t *>(image_.bits()), size_t(px.width()), size_t(px.height()),
                             size_t(image_.bytesPerLine()));
    animation_->renderSync(frame_, surface);
    ++rendered_;
}

void AnimationView::paintEvent(QPaintEvent *)
{
    if (!animation_) {
        // The background is still owed without an animation, since an opaque one has promised Qt
        // that the view covers every pixel.
        if (background_.isValid())
            QPainter(this).fillRect(rect(), background_);
        return;
    }
    if (image_.isNull())
        render();
    QPainter p(this);
    if (background_.isValid())
        p.fillRect(rect(), background_);
    p.drawImage(targetRect(), image_);
}

void AnimationView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    updateTimer();
}

void AnimationView::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    updateTimer();
}

void AnimationView::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    image_ = QImage();
}
