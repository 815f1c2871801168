/*
 * Keeps a stack of screens in one content widget with a bar above it and moves between them. Push,
 * pop and whole-stack replacement follow the same order: end a running transition, read the old
 * top, change the stack, then, if the top changed, hand both screens to transition(). That routine
 * loads the new screen, tells both about appearing, updates the bar, and runs its finish step
 * either at once or when the slide ends. The pointer to the running slide is shared state: while
 * it is set, layout leaves the screens' geometry alone.
 */
#include "ui/NavigationController.h"

#include "ui/NavigationBar.h"

#include <QParallelAnimationGroup>
#include <QPropertyAnimation>
#include <QResizeEvent>

NavigationController::NavigationController(ViewController *root, QWidget *parent)
    : ViewController(parent)
    , bar_(new NavigationBar(this))
    , content_(new QWidget(this))
{
    setObjectName(QStringLiteral("navigationController"));
    content_->setObjectName(QStringLiteral("navigationContent"));
    connect(bar_, &NavigationBar::backRequested, this, [this] { popViewController(true); });
    if (root)
        setViewControllers({root}, false);
}

NavigationController::~NavigationController()
{
    // Runs the finish step while the members still exist, so released screens are still scheduled
    // for deletion.
    finishTransitionNow();
}

QList<ViewController *> NavigationController::viewControllers() const
{
    QList<ViewController *> out;
    // Entries are weak pointers: a screen deleted elsewhere leaves a null behind, which is skipped
    // and not counted.
    for (const auto &p : stack_) {
        if (p)
            out.append(p.data());
    }
    return out;
}

ViewController *NavigationController::topViewController() const
{
    for (auto it = stack_.crbegin(); it != stack_.crend(); ++it) {
        if (*it)
            return it->data();
    }
    return nullptr;
}

QRect NavigationController::contentRect() const
{
    // The whole widget, not the part below the bar: the bar covers the top 52 pixels of the
    // screens, and hiding it does not resize them.
    return rect();
}

void NavigationController::adopt(ViewController *vc)
{
    vc->setNavigationControllerInternal(this);
    // A screen already in content_ is left as it is, so one kept across setViewControllers() is
    // not hidden by being adopted again.
    if (vc->parentWidget() != content_) {
        vc->hide();
        vc->setParent(content_);
    }
}

void NavigationController::pushViewController(ViewController *vc, bool animated)
{
    if (!vc || stack_.contains(vc))
        return;
    // Has to precede the stack change, because the finish step compares the outgoing screen with
    // the current top.
    finishTransitionNow();
    ViewController *from = topViewController();
    adopt(vc);
    stack_.append(vc);
    transition(from, vc, Direction::Forward, animated, {});
}

ViewController *NavigationController::popViewController(bool animated)
{
    finishTransitionNow();
    // Counts live screens only; the last one is never popped.
    if (viewControllers().size() < 2)
        return nullptr;
    ViewController *from = topViewController();
    stack_.removeAll(from);
    ViewController *to = topViewController();
    transition(from, to, Direction::Backward, animated, {from});
    // The popped screen is deleted through deleteLater() once the transition finishes, so the
    // caller must not keep this pointer.
    return from;
}

void NavigationController::setViewControllers(const QList<ViewController *> &vcs, bool animated)
{
    finishTransitionNow();
    ViewController *from = topViewController();
    QList<ViewController *> released;
    // Collected before the stack is cleared. Going from [A, B, C] to [A, D] releases B and C,
    // keeps A, and slides from C to D.
    for (ViewController *old : viewControllers()) {
        if (!vcs.contains(old))
            released.append(old);
    }
    stack_.clear();
    for (ViewController *vc : vcs) {
        adopt(vc);
        stack_.append(vc);
    }
    ViewController *to = topViewController();
    // With the same top nothing slides, so the dropped screens are let go here. Going from [A, B]
    // to [B] releases A, and the bar update takes the back control away.
    if (from == to) {
        for (ViewController *vc : released) {
            vc->setNavigationControllerInternal(nullptr);
            vc->hide();
            vc->deleteLater();
        }
        updateBar();
        return;
    }
    transition(from, to, Direction::Forward, animated, released);
}

void NavigationController::transition(ViewController *from, ViewController *to, Direction dir, bool animated,
                                      QList<ViewController *> released)
{
    // Loading a screen may change the stack (home hands over to onboarding
    // while it loads); a transition that is no longer current stops here.
    if (to) {
        to->loadViewIfNeeded();
        if (topViewController() != to)
            return;
    }
    const bool animate = animated && from && to && isVisible();
    const QRect area = contentRect();

    // Screens below the top stay alive but hidden.
    for (ViewController *vc : viewControllers()) {
        if (vc != to && vc != from)
            vc->hide();
    }
    // Cut off before the appearance calls below, so a popped screen already gets null from
    // navigationController() while it disappears.
    for (ViewController *vc : released)
        vc->setNavigationControllerInternal(nullptr);

    // Before this controller has appeared, the screens are told nothing; viewWillAppear() and
    // viewDidAppear() reach the top one later.
    if (isAppeared()) {
        if (from)
            from->beginAppearanceTransition(false, animate);
        if (to)
            to->beginAppearanceTransition(true, animate);
    }
    if (to) {
        to->setGeometry(area);
        to->show();
        to->raise();
    }
    updateBar();

    auto finish = [this, from = QPointer<ViewController>(from), to = QPointer<ViewController>(to), released] {
        // Cleared first, as layoutChildren() at the end skips the screens while a transition is
        // set.
        transition_ = nullptr;
        if (from && from != topViewController())
            from->hide();
        if (to)
            to->move(0, 0);
        if (isAppeared()) {
            if (from)
                from->endAppearanceTransition();
            if (to)
                to->endAppearanceTransition();
        }
        for (ViewController *vc : released) {
            // Released screens go once the current event is done with them.
            if (vc) {
                vc->hide();
                vc->deleteLater();
            }
        }
        // Catches up with a resize that arrived during the slide.
        layoutChildren();
    };

    if (!animate) {
        finish();
        return;
    }

    auto *group = new QParallelAnimationGroup(this);
    const int w = area.width();
    auto *in = new QPropertyAnimation(to, "pos", group);
    auto *out = new QPropertyAnimation(from, "pos", group);
    in->setDuration(ViewController::kTransitionMs);
    out->setDuration(ViewController::kTransitionMs);
    in->setEasingCurve(QEasingCurve::OutCubic);
    out->setEasingCurve(QEasingCurve::OutCubic);
    // The covered screen moves a third as far as the covering one. At width 900, a push brings the
    // new screen from 900 to 0 while the old one goes from 0 to -300; a pop runs the same paths
    // backwards.
    if (dir == Direction::Forward) {
        in->setStartValue(QPoint(w, 0));
        out->setEndValue(QPoint(-w / 3, 0));
    } else {
        // The new top was raised above, but on a pop the leaving screen must slide away over it.
        from->raise();
        in->setStartValue(QPoint(-w / 3, 0));
        out->setEndValue(QPoint(w, 0));
    }
    in->setEndValue(QPoint(0, 0));
    out->setStartValue(QPoint(0, 0));
    group->addAnimation(in);
    group->addAnimation(out);
    transition_ = group;
    connect(group, &QParallelAnimationGroup::finished, this, finish);
    group->start(QAbstractAnimation::DeleteWhenStopped);
}

void NavigationController::finishTransitionNow()
{
    if (!transition_)
        return;
    // Kept in a local because the finish step sets transition_ to null during the jump.
    QParallelAnimationGroup *group = transition_;
    // Jumping to the end runs the finish step synchronously.
    group->setCurrentTime(group->totalDuration());
    if (transition_ == group)
        group->stop();
}

void NavigationController::setNavigationBarHidden(bool hidden, bool animated)
{
    Q_UNUSED(animated);
    barHidden_ = hidden;
    layoutChildren();
}

void NavigationController::setTintColor(const QColor &color)
{
    tint_ = color;
    bar_->setTintColor(color);
}

void NavigationController::updateBar()
{
    ViewController *top = topViewController();
    bar_->setItem(top ? top->navigationItem() : nullptr, viewControllers().size() > 1);
    layoutChildren();
}

void NavigationController::layoutChildren()
{
    content_->setGeometry(rect());
    bar_->setGeometry(0, 0, width(), NavigationBar::kHeight);
    bar_->setVisible(!barHidden_);
    bar_->raise();
    // Setting geometry now would overwrite the positions the animation is driving.
    if (transition_)
        return;
    for (ViewController *vc : viewControllers())
        vc->setGeometry(contentRect());
}

void NavigationController::resizeEvent(QResizeEvent *event)
{
    ViewController::resizeEvent(event);
    layoutChildren();
}

void NavigationController::viewWillAppear(bool animated)
{
    // These four hooks relay the controller's own appearance to the top screen; transition()
    // covers changes of top while it is shown.
    if (ViewController *top = topViewController())
        top->beginAppearanceTransition(true, animated);
}

void NavigationController::viewDidAppear(bool animated)
{
    Q_UNUSED(animated);
    if (ViewController *top = topViewController())
        top->endAppearanceTransition();
}

void NavigationController::viewWillDisappear(bool animated)
{
    if (ViewController *top = topViewController())
        top->beginAppearanceTransition(false, animated);
}

void NavigationController::viewDidDisappear(bool animated)
{
    Q_UNUSED(animated);
    if (ViewController *top = topViewController())
        top->endAppearanceTransition();
}

// The screen's side of the relation lives here, where the navigation
// controller's class is known.
NavigationController *ViewController::navigationController() const
{
    // The setter below accepts only a NavigationController, which is what makes the unchecked
    // downcast valid.
    return static_cast<NavigationController *>(navigationController_.data());
}

void ViewController::setNavigationControllerInternal(NavigationController *nav)
{
    navigationController_ = nav;
}
