/*
 * Turns mouse and wheel events on a list's viewport into scrolling, taps and page turns. Mouse
 * input is judged first: a press becomes a tap, or a drag handed to the innermost list that can
 * move that way, whose QScroller then produces the motion. The scroller asks for the range and
 * delivers positions as events that come back through viewportEvent() to the host. Wheel input
 * mostly sets the offset directly and ends after a short quiet time. A few flags record who
 * started the motion, so the host hears of the right kind of ending.
 */
#include "ui/ScrollGestures.h"

#include "flowlayout/FlowLayout.h"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QElapsedTimer>
#include <QMouseEvent>
#include <QScrollBar>
#include <QScrollEvent>
#include <QScrollPrepareEvent>
#include <QScroller>
#include <QScrollerProperties>
#include <QStyleHints>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

namespace {

constexpr int kAnimationMs = 300;
// Quiet time after the last wheel event before the wheel scroll counts as over.
constexpr int kWheelIdleMs = 160;
// Metres per second, as QScroller measures.
constexpr qreal kFlickVelocity = 0.02;

qint64 now()
{
    // One running clock for all lists, because a press timed by one list may be replayed into the
    // scroller of another.
    static QElapsedTimer clock = [] {
        QElapsedTimer t;
        t.start();
        return t;
    }();
    return clock.elapsed();
}

// Each list's gestures are a direct child of its widget.
ScrollGestures *gesturesOf(QWidget *w)
{
    return w->findChild<ScrollGestures *>(QString(), Qt::FindDirectChildrenOnly);
}

} // namespace

ScrollGestures::ScrollGestures(QWidget *list, QWidget *viewport, Host *host)
    : QObject(list)
    , list_(list)
    , viewport_(viewport)
    , host_(host)
{
    scroller_ = QScroller::scroller(viewport);
    QScrollerProperties props = scroller_->scrollerProperties();
    // Drags are recognised here (tap or drag, which list takes it), so the
    // scroller starts moving as soon as it is fed one.
    props.setScrollMetric(QScrollerProperties::DragStartDistance, 0.0005);
    props.setScrollMetric(QScrollerProperties::OvershootDragResistanceFactor, 0.4);
    props.setScrollMetric(QScrollerProperties::OvershootDragDistanceFactor, 0.15);
    props.setScrollMetric(QScrollerProperties::OvershootScrollDistanceFactor, 0.08);
    props.setScrollMetric(QScrollerProperties::OvershootScrollTime, 0.35);
    props.setScrollMetric(QScrollerProperties::FrameRate, QScrollerProperties::Fps60);
    props.setScrollMetric(QScrollerProperties::HorizontalOvershootPolicy, QScrollerProperties::OvershootWhenScrollable);
    props.setScrollMetric(QScrollerProperties::VerticalOvershootPolicy, QScrollerProperties::OvershootWhenScrollable);
    scroller_->setScrollerProperties(props);
    connect(scroller_, &QScroller::stateChanged, this, [this](QScroller::State s) { scrollerStateChanged(int(s)); });

    wheelIdle_.setSingleShot(true);
    wheelIdle_.setInterval(kWheelIdleMs);
    connect(&wheelIdle_, &QTimer::timeout, this, &ScrollGestures::wheelIdle);
}

ScrollGestures::~ScrollGestures() = default;

// ---- State and programmatic moves -------------------------------------------

void ScrollGestures::setBounces(bool bounces)
{
    // Also read when scroll events arrive, where it decides whether overshoot is added to the
    // offset.
    bounces_ = bounces;
    QScrollerProperties props = scroller_->scrollerProperties();
    const QVariant policy
        = bounces ? QScrollerProperties::OvershootWhenScrollable : QScrollerProperties::OvershootAlwaysOff;
    props.setScrollMetric(QScrollerProperties::HorizontalOvershootPolicy, policy);
    props.setScrollMetric(QScrollerProperties::VerticalOvershootPolicy, policy);
    scroller_->setScrollerProperties(props);
}

qreal ScrollGestures::pageExtent() const
{
    // A page is one viewport along the scroll axis, so it changes when the list is resized and is
    // zero for an empty viewport.
    return FlowLayout::along(QSizeF(viewport_->size()), host_->scrollAxis());
}

void ScrollGestures::scrollAnimated(QPointF target, bool userInitiated)
{
    // Exactly one of the two flags is set, before the scroller starts, so that coming to rest
    // reports either a finished animation or a finished user scroll.
    animatingProgrammatic_ = !userInitiated;
    userScrolling_ = userInitiated;
    // A wheel notch arriving during the animation counts its page from here.
    animationTarget_ = target;
    scroller_->scrollTo(target, kAnimationMs);
}

void ScrollGestures::stop()
{
    if (scroller_->state() != QScroller::Inactive)
        scroller_->stop();
}

void ScrollGestures::contentChanged()
{
    // Makes the scroller ask for viewport size, range and position again; the answer is given in
    // viewportEvent().
    scroller_->resendPrepareEvent();
}

bool ScrollGestures::isIdle() const
{
    return scroller_->state() == QScroller::Inactive;
}

bool ScrollGestures::isDragging() const
{
    return scroller_->state() == QScroller::Dragging;
}

bool ScrollGestures::isDecelerating() const
{
    // The scroller is in the same state for a fling and for scrollTo(), so scrolls started by code
    // are ruled out by the flag. A page settling after a swipe does count.
    return scroller_->state() == QScroller::Scrolling && !animatingProgrammatic_;
}

QPointF ScrollGestures::clamp(QPointF p) const
{
    const QPointF max = host_->maximumScrollOffset();
    // Both maximums must be zero or more, as std::clamp needs an upper bound not below the lower
    // one.
    return QPointF(std::clamp<qreal>(p.x(), 0, max.x()), std::clamp<qreal>(p.y(), 0, max.y()));
}

void ScrollGestures::scrollerStateChanged(int state)
{
    // Only coming to rest matters here.
    if (state != QScroller::Inactive)
        return;
    const QPointF offset = host_->scrollOffset();
    const QPointF settled = clamp(offset);
    // Takes back overshoot left over when the motion was cut short.
    if (settled != offset)
        host_->setScrollOffset(settled);
    if (animatingProgrammatic_) {
        // Reset before the call, so the host can start another animation from inside it.
        animatingProgrammatic_ = false;
        host_->scrollAnimationEnded();
    }
    // Two cases end elsewhere: while the wheel timer runs, wheelIdle() does it, and while a page
    // is settling, releasePaged() decides.
    if (userScrolling_ && !wheelIdle_.isActive() && !settlingPage_)
        endUserScroll();
}

void ScrollGestures::endUserScroll()
{
    // Cleared first, so one gesture is not reported twice.
    userScrolling_ = false;
    host_->userScrollEnded();
}

// ---- Which list a drag or wheel is for ----------------------------------------

ScrollGestures *ScrollGestures::outer() const
{
    // Parents are searched from the inside out, so the nearest enclosing list is found.
    for (QWidget *w = list_->parentWidget(); w; w = w->parentWidget()) {
        if (ScrollGestures *g = gesturesOf(w))
            return g;
    }
    return nullptr;
}

bool ScrollGestures::canScrollAlong(Qt::Orientation o) const
{
    const QPointF max = host_->maximumScrollOffset();
    // A range of half a pixel or less counts as nothing to scroll.
    return (o == Qt::Horizontal ? max.x() : max.y()) > 0.5;
}

bool ScrollGestures::outerCanScrollAlong(Qt::Orientation o) const
{
    for (QWidget *w = list_->parentWidget(); w; w = w->parentWidget()) {
        // A widget with gestures is judged by its host's range; other scroll areas are judged by
        // their scroll bars.
        if (ScrollGestures *g = gesturesOf(w)) {
            if (g->canScrollAlong(o))
                return true;
        } else if (auto *area = qobject_cast<QAbstractScrollArea *>(w)) {
            const QScrollBar *bar = o == Qt::Horizontal ? area->horizontalScrollBar() : area->verticalScrollBar();
            if (bar->maximum() > bar->minimum())
                return true;
        }
    }
    return false;
}

ScrollGestures *ScrollGestures::dragTargetFor(Qt::Orientation o)
{
    // Starts with this list, so an inner list wins over an outer one. A vertical drag on a
    // horizontal list thus moves the vertical list around it.
    for (ScrollGestures *g = this; g; g = g->outer()) {
        if (g->canScrollAlong(o))
            return g;
    }
    // Nothing can move that way, but the drag still needs an owner to receive its moves and
    // release.
    return this;
}

// ---- Drags --------------------------------------------------------------------

void ScrollGestures::beginDrag(QPointF pos, qint64 time)
{
    host_->prepareForGesture();
    const qreal page = pageExtent();
    // Remembers the page nearest to the start, which limits the swipe later. With pages of 400 and
    // an offset of 930, 2.325 rounds to page 2.
    dragStartPage_ = page > 0 ? std::round(FlowLayout::along(host_->scrollOffset(), host_->scrollAxis()) / page) : 0;
    userScrolling_ = true;
    // A programmatic scroll caught by this drag is therefore not reported as a finished animation
    // when the drag comes to rest.
    animatingProgrammatic_ = false;
    scroller_->handleInput(QScroller::InputPress, pos, time);
}

void ScrollGestures::moveDrag(QPointF pos, qint64 time)
{
    scroller_->handleInput(QScroller::InputMove, pos, time);
}

void ScrollGestures::endDrag(QPointF pos, qint64 time)
{
    if (paging_ && pageExtent() > 0) {
        releasePaged(pos, time);
        return;
    }
    scroller_->handleInput(QScroller::InputRelease, pos, time);
    // Released without moving and nothing to settle: the scroller may
    // already be at rest without passing through a state change.
    if (scroller_->state() == QScroller::Inactive && userScrolling_)
        endUserScroll();
}

void ScrollGestures::releasePaged(QPointF pos, qint64 time)
{
    // One page per swipe: the nearest page, or the next one in the
    // direction of a flick, never more than one from where the drag began.
    const Qt::Orientation axis = host_->scrollAxis();
    // Read before the release, which changes the scroller's motion.
    const qreal velocity = FlowLayout::along(scroller_->velocity(), axis);
    // The release may bring the scroller to rest at once; the flag keeps that from ending the user
    // scroll before the page is chosen.
    settlingPage_ = true;
    scroller_->handleInput(QScroller::InputRelease, pos, time);
    settlingPage_ = false;

    const qreal page = pageExtent();
    const QPointF offset = host_->scrollOffset();
    const qreal current = FlowLayout::along(offset, axis);
    // Example with pages of 400 and a drag begun on page 1: at offset 500 the nearest page is 1,
    // but a forward flick makes it 2. At 650 the nearest is already 2, so the flick adds nothing.
    // At 1300 the nearest is 3, and the clamp brings it back to 2.
    qreal target = std::round(current / page);
    if (velocity > kFlickVelocity && target * page < current - 0.5)
        target += 1;
    else if (velocity < -kFlickVelocity && target * page > current + 0.5)
        target -= 1;
    target = std::clamp(target, dragStartPage_ - 1, dragStartPage_ + 1);
    const QPointF to = clamp(FlowLayout::pointAlong(target * page, axis));
    // Even at the right offset, a scroller still in motion is given the target, which replaces its
    // fling. If it is at rest, no state change will follow, so the scroll is ended directly.
    if (to != offset || scroller_->state() != QScroller::Inactive)
        scrollAnimated(to, true);
    else
        endUserScroll();
}

bool ScrollGestures::handleMousePress(QMouseEvent *event)
{
    // Ignored events return false, which leaves them to the widgets around the list.
    if (event->button() != Qt::LeftButton) {
        event->ignore();
        return false;
    }
    host_->prepareForGesture();
    pressed_ = true;
    // The local position is for the tap; the global one can be mapped into whichever viewport
    // takes the drag.
    pressPos_ = event->position();
    pressGlobal_ = event->globalPosition();
    pressTime_ = now();
    dragTarget_ = nullptr;
    pressMayTap_ = true;
    // A press on moving content catches it (this list or one around it),
    // and is then no tap.
    for (ScrollGestures *g = this; g; g = g->outer()) {
        if (g->scroller_->state() == QScroller::Scrolling) {
            pressMayTap_ = false;
            dragTarget_ = g;
            // Starts the drag without waiting for the drag distance, so moving content stops under
            // the press.
            g->beginDrag(g->viewport_->mapFromGlobal(pressGlobal_), pressTime_);
            break;
        }
    }
    event->accept();
    return true;
}

bool ScrollGestures::handleMouseMove(QMouseEvent *event)
{
    if (!pressed_ || !(event->buttons() & Qt::LeftButton)) {
        event->ignore();
        return false;
    }
    const QPointF global = event->globalPosition();
    const qint64 t = now();
    if (!dragTarget_) {
        const QPointF d = global - pressGlobal_;
        // The distance is the sum of both axes: with a threshold of 10, a move of (4, 5) is still
        // a possible tap.
        if (std::abs(d.x()) + std::abs(d.y()) < QGuiApplication::styleHints()->startDragDistance()) {
            event->accept();
            return true;
        }
        pressMayTap_ = false;
        // The direction is fixed once per press; an exact diagonal counts as horizontal.
        const Qt::Orientation o = std::abs(d.x()) >= std::abs(d.y()) ? Qt::Horizontal : Qt::Vertical;
        dragTarget_ = dragTargetFor(o);
        // Replays the original press point and time, so the movement made before the drag was
        // recognised is not lost.
        dragTarget_->beginDrag(dragTarget_->viewport_->mapFromGlobal(pressGlobal_), pressTime_);
    }
    // Events keep arriving at the pressed list, which passes them on in the target's coordinates.
    dragTarget_->moveDrag(dragTarget_->viewport_->mapFromGlobal(global), t);
    event->accept();
    return true;
}

bool ScrollGestures::handleMouseRelease(QMouseEvent *event)
{
    if (!pressed_ || event->button() != Qt::LeftButton) {
        event->ignore();
        return false;
    }
    pressed_ = false;
    event->accept();
    if (dragTarget_) {
        // Taken out of the member before endDrag(), which can call the host.
        QPointer<ScrollGestures> target = dragTarget_;
        dragTarget_ = nullptr;
        target->endDrag(target->viewport_->mapFromGlobal(event->globalPosition()), now());
        return true;
    }
    if (!pressMayTap_)
        return true;
    pressMayTap_ = false;
    host_->tapped(pressPos_, event->position()); // may delete the list: last
    return true;
}

// ---- Wheel and touchpad -------------------------------------------------------

bool ScrollGestures::handleWheel(QWheelEvent *event)
{
    host_->prepareForGesture();
    const Qt::Orientation axis = host_->scrollAxis();
    const bool precise = !event->pixelDelta().isNull();
    // Wheel deltas are positive towards the start, while offsets grow towards the end, hence the
    // minus. One notch is 120 units: at three lines per notch, turning down by -120 gives a step
    // of 60 pixels.
    QPointF delta = precise ? -QPointF(event->pixelDelta())
                            : -QPointF(event->angleDelta()) / 120.0 * (QApplication::wheelScrollLines() * 20);
    const bool sideways = std::abs(delta.x()) > std::abs(delta.y());

    qreal step = 0;
    if (axis == Qt::Vertical) {
        // Sideways movement is passed up, so a horizontal list around this one can use it.
        if (sideways || !canScrollAlong(Qt::Vertical)) {
            event->ignore();
            return false;
        }
        step = delta.y();
    } else if (sideways) {
        if (!canScrollAlong(Qt::Horizontal)) {
            event->ignore();
            return false;
        }
        step = delta.x();
    } else {
        // A vertical wheel moves a horizontal list, unless a list or scroll
        // area around it scrolls vertically: then it is meant for that one.
        if (!canScrollAlong(Qt::Horizontal) || outerCanScrollAlong(Qt::Vertical)) {
            event->ignore();
            return false;
        }
        step = delta.y();
    }
    event->accept();
    // An event without movement along the axis is taken but neither restarts the timer nor marks a
    // user scroll.
    if (qFuzzyIsNull(step))
        return true;

    if (paging_ && !precise) {
        // A notch turns one page.
        const qreal page = pageExtent();
        const bool animating = scroller_->state() == QScroller::Scrolling;
        // During an animation, pages count from its target, so quick notches add up. With pages of
        // 400, at offset 520 on the way to 800, the next notch leads to 1200; counted from 520 it
        // would lead to 800 again.
        const qreal from = FlowLayout::along(animating ? animationTarget_ : host_->scrollOffset(), axis);
        const qreal next = (std::round(from / page) + (step > 0 ? 1 : -1)) * page;
        scrollAnimated(clamp(FlowLayout::pointAlong(next, axis)), true);
        return true;
    }
    // Stopping may end the previous user scroll through scrollerStateChanged(), so the flag for
    // the new one is set after it.
    if (scroller_->state() != QScroller::Inactive)
        scroller_->stop();
    userScrolling_ = true;
    // Each further wheel event restarts the wait.
    wheelIdle_.start();
    host_->setScrollOffset(clamp(host_->scrollOffset() + FlowLayout::pointAlong(step, axis)));
    return true;
}

void ScrollGestures::wheelIdle()
{
    // The scroller has taken over, and its coming to rest will end the user scroll.
    if (scroller_->state() != QScroller::Inactive)
        return;
    if (paging_) {
        const Qt::Orientation axis = host_->scrollAxis();
        const qreal page = pageExtent();
        const QPointF offset = host_->scrollOffset();
        // Fine wheel movement can stop between pages: with pages of 400, an offset of 620 settles
        // on 800.
        const qreal nearest = std::round(FlowLayout::along(offset, axis) / page) * page;
        const QPointF snapped = clamp(FlowLayout::pointAlong(nearest, axis));
        if (snapped != offset) {
            // The user scroll stays open until this animation comes to rest.
            scrollAnimated(snapped, true);
            return;
        }
    }
    if (userScrolling_)
        endUserScroll();
}

// ---- Events -------------------------------------------------------------------

std::optional<bool> ScrollGestures::viewportEvent(QEvent *event)
{
    switch (event->type()) {
    case QEvent::ScrollPrepare: {
        auto *se = static_cast<QScrollPrepareEvent *>(event);
        host_->prepareForGesture();
        const QPointF max = host_->maximumScrollOffset();
        se->setViewportSize(QSizeF(viewport_->size()));
        se->setContentPosRange(QRectF(0, 0, max.x(), max.y()));
        // The position must lie within the range just given, even if the list is overshooting.
        se->setContentPos(clamp(host_->scrollOffset()));
        se->accept();
        return true;
    }
    case QEvent::Scroll: {
        auto *se = static_cast<QScrollEvent *>(event);
        // With overshoot added, the offset can briefly lie outside the range; it is clamped once
        // the scroller rests.
        host_->setScrollOffset(se->contentPos() + (bounces_ ? se->overshootDistance() : QPointF()));
        return true;
    }
    case QEvent::MouseButtonPress:
    // Qt sends this in place of the second press of a fast pair, so it is handled as a press and
    // the second tap counts too.
    case QEvent::MouseButtonDblClick:
        return handleMousePress(static_cast<QMouseEvent *>(event));
    case QEvent::MouseMove:
        return handleMouseMove(static_cast<QMouseEvent *>(event));
    case QEvent::MouseButtonRelease:
        return handleMouseRelease(static_cast<QMouseEvent *>(event));
    case QEvent::Wheel:
        return handleWheel(static_cast<QWheelEvent *>(event));
    default:
        // No value means the event is not a gesture matter and the caller handles it as usual.
        return std::nullopt;
    }
}
