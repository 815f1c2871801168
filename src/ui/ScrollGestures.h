#pragma once

#include <QObject>
#include <QPointF>
#include <QPointer>
#include <QTimer>

#include <optional>

class QEvent;
class QMouseEvent;
class QScroller;
class QWheelEvent;
class QWidget;

// How the user moves a list: drags with the mouse or a finger, kinetic
// flicks through QScroller, wheel and touchpad, one page at a time when
// paging; taps told apart from drags; animated moves to an offset. The list
// keeps the offset and applies what this asks for.
//
// A press stays a possible tap until it moves; a drag along an axis this
// list cannot scroll goes to the nearest list around it that can.
class ScrollGestures : public QObject {
    Q_OBJECT
public:
    // What the list answers and does for its gestures.
    class Host {
    public:
        virtual QPointF scrollOffset() const = 0;
        virtual QPointF maximumScrollOffset() const = 0;
        // Unclamped: past the ends while the content bounces.
        virtual void setScrollOffset(QPointF offset) = 0;
        virtual Qt::Orientation scrollAxis() const = 0;
        // Brings the layout up to date before a gesture reads it.
        virtual void prepareForGesture() = 0;
        // Pressed and released without moving, at these viewport positions.
        // May destroy the list.
        virtual void tapped(QPointF pressPos, QPointF releasePos) = 0;
        // A programmatic animated scroll has finished.
        virtual void scrollAnimationEnded() = 0;
        // A scroll the user started (drag, flick, wheel) has come to rest.
        virtual void userScrollEnded() = 0;

    protected:
        ~Host() = default;
    };

    // list: the widget whose ancestors may take the drags it cannot; it
    // parents this object. viewport: where input arrives and positions are
    // measured.
    ScrollGestures(QWidget *list, QWidget *viewport, Host *host);
    ~ScrollGestures() override;

    // Mouse, wheel and scroller events on the viewport; nullopt for any
    // other event, which the viewport handles as usual.
    std::optional<bool> viewportEvent(QEvent *event);

    void setPagingEnabled(bool enabled) { paging_ = enabled; }
    bool isPagingEnabled() const { return paging_; }
    void setBounces(bool bounces);
    bool bounces() const { return bounces_; }
    // The viewport's extent along the scrolling axis.
    qreal pageExtent() const;

    // Moves to target over a short animation. One the user did not start
    // ends with scrollAnimationEnded, not userScrollEnded.
    void scrollAnimated(QPointF target, bool userInitiated);
    // Stops any movement where it is.
    void stop();
    // The content changed while moving: the scroller takes the new range.
    void contentChanged();

    // Not pressed, dragged nor moving.
    bool isIdle() const;
    bool isDragging() const;
    bool isDecelerating() const;

private:
    // The gestures of the nearest list around this one, if any.
    ScrollGestures *outer() const;
    bool canScrollAlong(Qt::Orientation o) const;
    bool outerCanScrollAlong(Qt::Orientation o) const;
    ScrollGestures *dragTargetFor(Qt::Orientation o);
    QPointF clamp(QPointF offset) const;

    void scrollerStateChanged(int state);
    void endUserScroll();
    void wheelIdle();
    void beginDrag(QPointF viewportPos, qint64 time);
    void moveDrag(QPointF viewportPos, qint64 time);
    void endDrag(QPointF viewportPos, qint64 time);
    void releasePaged(QPointF viewportPos, qint64 time);
    bool handleMousePress(QMouseEvent *event);
    bool handleMouseMove(QMouseEvent *event);
    bool handleMouseRelease(QMouseEvent *event);
    bool handleWheel(QWheelEvent *event);

    QWidget *list_ = nullptr;
    QWidget *viewport_ = nullptr;
    Host *host_ = nullptr;
    QScroller *scroller_ = nullptr;

    bool paging_ = false;
    bool bounces_ = true;
    bool userScrolling_ = false;
    bool animatingProgrammatic_ = false;
    QPointF animationTarget_;
    qreal dragStartPage_ = 0;
    bool settlingPage_ = false;

    bool pressed_ = false;
    bool pressMayTap_ = false;
    QPointF pressPos_;
    QPointF pressGlobal_;
    qint64 pressTime_ = 0;
    QPointer<ScrollGestures> dragTarget_;

    QTimer wheelIdle_;
};
