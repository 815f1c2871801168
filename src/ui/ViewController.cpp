/*
 * Runs a screen's life: its layout is loaded on first need, appearance moves in begin and end
 * pairs, and one screen can be presented over another. Presenting and dismissing share a shape:
 * begin the transition on both screens concerned, slide, then end it on both in a finish function.
 * presented_ and presenting_ link the two screens, and dismissal follows them to find who must
 * act. Within a PresentationHost its root screen counts as the covered one, otherwise the
 * presenter itself.
 */
#include "ui/ViewController.h"

#include "core/Trace.h"
#include "ui/NavigationItem.h"

#include <QPropertyAnimation>
#include <QResizeEvent>

namespace {
// Moves a presented screen in or out, then runs finish (at once when not
// animated).
void slideVertically(QWidget *view, bool animated, QPoint from, QPoint to, QEasingCurve::Type easing, QObject *context,
                     std::function<void()> finish)
{
    if (!animated) {
        // Runs before the caller returns, so an unanimated present or dismiss has already called
        // its completion when it comes back.
        finish();
        return;
    }
    auto *anim = new QPropertyAnimation(view, "pos", view);
    anim->setDuration(ViewController::kTransitionMs);
    anim->setStartValue(from);
    anim->setEndValue(to);
    anim->setEasingCurve(easing);
    QObject::connect(anim, &QPropertyAnimation::finished, context, std::move(finish));
    anim->start(QAbstractAnimation::DeleteWhenStopped);
}
} // namespace

ViewController::ViewController(QWidget *parent)
    : QWidget(parent)
{
    setAttribute(Qt::WA_StyledBackground, true);
    setAutoFillBackground(true);
}

ViewController::~ViewController() = default;

void ViewController::loadViewIfNeeded()
{
    if (viewLoaded_)
        return;
    // Set before loading, so a call that comes back here from loadView() or viewDidLoad() doesn't
    // load twice.
    viewLoaded_ = true;
    loadView();
    viewDidLoad();
}

PresentationHost *PresentationHost::of(const QWidget *widget)
{
    for (const QWidget *w = widget; w; w = w->parentWidget()) {
        if (auto *host = dynamic_cast<PresentationHost *>(const_cast<QWidget *>(w)))
            return host;
    }
    return nullptr;
}

NavigationItem *ViewController::navigationItem()
{
    if (!navigationItem_)
        navigationItem_ = new NavigationItem(this);
    return navigationItem_;
}

QString ViewController::title() const
{
    return navigationItem_ ? navigationItem_->title() : QString();
}

void ViewController::setTitle(const QString &title)
{
    navigationItem()->setTitle(title);
    setWindowTitle(title);
    Q_EMIT titleChanged(title);
}

// Repeating a begin in the same direction does nothing, so its callback runs once per change. An
// opposite begin midway turns the transition round: Appearing becomes Disappearing, and the next
// end calls viewDidDisappear with no viewDidAppear in between.
void ViewController::beginAppearanceTransition(bool appearing, bool animated)
{
    if (appearing) {
        if (appearance_ == Appearance::Appeared || appearance_ == Appearance::Appearing)
            return;
        loadViewIfNeeded();
        appearance_ = Appearance::Appearing;
        transitionAnimated_ = animated;
        viewWillAppear(animated);
    } else {
        if (appearance_ == Appearance::Disappeared || appearance_ == Appearance::Disappearing)
            return;
        appearance_ = Appearance::Disappearing;
        transitionAnimated_ = animated;
        viewWillDisappear(animated);
    }
}

// Completes the begin that came last; without one pending it does nothing. The state changes
// before the callback, so isAppeared() is already true inside viewDidAppear.
void ViewController::endAppearanceTransition()
{
    if (appearance_ == Appearance::Appearing) {
        appearance_ = Appearance::Appeared;
        viewDidAppear(transitionAnimated_);
        Trace::mark(QByteArray("visible:" + objectName().toUtf8()).constData());
    } else if (appearance_ == Appearance::Disappearing) {
        appearance_ = Appearance::Disappeared;
        viewDidDisappear(transitionAnimated_);
        Trace::mark(QByteArray("hidden:" + objectName().toUtf8()).constData());
    }
}

void ViewController::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    if (presented_ && presented_->parentWidget() == this)
        presented_->setGeometry(presented_->presentationFrame(rect()));
}

PopoverPresentationController *ViewController::popoverPresentationController()
{
    return modalStyle_ == ModalPresentationStyle::Popover ? &popover_ : nullptr;
}

QRect ViewController::presentationFrame(const QRect &hostRect) const
{
    QWidget *source = popover_.sourceView();
    QWidget *host = parentWidget();
    if (modalStyle_ != ModalPresentationStyle::Popover || !source || !host)
        return hostRect;
    // A panel of reading width next to what it points at, inside the window.
    constexpr int kMargin = 24;
    // In a 1000 by 800 host the panel is 640 by 752. An anchor centred at x 900 would put its left
    // edge at 581, but the limit is 975 - 640 + 1 = 336, so it moves there and keeps the margin
    // free.
    const QSize size(qMin(640, hostRect.width() - 2 * kMargin), qMin(760, hostRect.height() - 2 * kMargin));
    const QRectF anchor = popover_.sourceRect().translated(source->mapTo(host->window(), QPoint(0, 0)));
    QRect frame(QPoint(0, 0), size.expandedTo(QSize(0, 0)));
    frame.moveCenter(anchor.center().toPoint());
    const QRect inside = hostRect.adjusted(kMargin, kMargin, -kMargin, -kMargin);
    // qMax keeps the upper bound from falling below the lower one, which qBound requires, when the
    // panel has no room to move.
    frame.moveLeft(qBound(inside.left(), frame.left(), qMax(inside.left(), inside.right() - frame.width() + 1)));
    frame.moveTop(qBound(inside.top(), frame.top(), qMax(inside.top(), inside.bottom() - frame.height() + 1)));
    return frame;
}

void ViewController::presentViewController(ViewController *vc, bool animated, std::function<void()> completion)
{
    // One presentation at a time: a second call is ignored and its completion isn't called.
    if (!vc || presented_)
        return;
    PresentationHost *win = PresentationHost::of(this);
    QWidget *host = win ? win->hostWidget() : window();
    ViewController *covered = win ? win->rootViewController() : this;

    presented_ = vc;
    vc->presenting_ = this;
    // The parent comes first because presentationFrame() reads parentWidget() for a popover.
    // Reparenting also hides the widget, hence the show() below.
    vc->setParent(host);
    vc->setGeometry(vc->presentationFrame(host->rect()));
    if (win)
        win->pushModal(vc);

    // Begins before show(), so the layout is loaded and viewWillAppear has run by the time the
    // screen becomes visible.
    vc->beginAppearanceTransition(true, animated);
    if (covered)
        covered->beginAppearanceTransition(false, animated);
    vc->show();
    vc->raise();
    vc->setFocus();

    auto finish = [vc = QPointer<ViewController>(vc), covered = QPointer<ViewController>(covered), completion] {
        if (vc)
            vc->endAppearanceTransition();
        if (covered) {
            covered->endAppearanceTransition();
        }
        if (completion)
            completion();
    };
    const QPoint at = vc->pos();
    slideVertically(vc, animated, QPoint(at.x(), host->height()), at, QEasingCurve::OutCubic, vc, finish);
}

void ViewController::dismissViewController(bool animated, std::function<void()> completion)
{
    // Asked of the presented screen itself: its presenter dismisses it.
    if (!presented_ && presenting_) {
        // The presenter's presented_ is this screen, so the call made there reaches the dismissal
        // below.
        presenting_->dismissViewController(animated, std::move(completion));
        return;
    }
    // Asked of a screen inside a presented stack: the stack goes.
    if (!presented_ && !presenting_) {
        if (ViewController *nav = navigationController_.data(); nav && nav != this) {
            nav->dismissViewController(animated, std::move(completion));
            return;
        }
    }
    ViewController *vc = presented_;
    if (!vc)
        return;
    PresentationHost *win = PresentationHost::of(this);
    ViewController *uncovered = win ? win->rootViewController() : this;

    vc->beginAppearanceTransition(false, animated);
    if (uncovered)
        uncovered->beginAppearanceTransition(true, animated);

    // win is a plain pointer that can't tell when the window is gone; host tracks the window's
    // widget, so win is used only while that lives.
    auto finish = [this, vc = QPointer<ViewController>(vc), uncovered = QPointer<ViewController>(uncovered),
                   host = QPointer<QWidget>(win ? win->hostWidget() : nullptr), win, completion] {
        if (vc) {
            vc->hide();
            vc->endAppearanceTransition();
            if (host)
                win->popModal(vc);
            // Deferred because the dismissal may come from a click on a button inside this screen,
            // whose handler is still running.
            vc->deleteLater();
        }
        // Cleared before the callbacks below, so that viewDidAppear or completion can present
        // another screen.
        presented_ = nullptr;
        if (uncovered)
            uncovered->endAppearanceTransition();
        if (completion)
            completion();
    };
    slideVertically(vc, animated, vc->pos(),
                    QPoint(vc->x(), vc->parentWidget() ? vc->parentWidget()->height() : vc->height()),
                    QEasingCurve::InCubic, this, finish);
}
