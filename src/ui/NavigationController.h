/*
 * Declares a container screen that shows the last entry of its stack and forwards its own
 * appearance and size changes to its screens. Callers change the stack through push, pop or
 * replacement, and each of these first ends a transition still running.
 */
#pragma once

#include "ui/ViewController.h"

#include <QColor>
#include <QList>
#include <QPointer>

class NavigationBar;
class QParallelAnimationGroup;

// A stack of screens with a bar on top. Owns the screens on its stack;
// screens dropped from it are released.
class NavigationController : public ViewController {
    Q_OBJECT
public:
    explicit NavigationController(ViewController *root = nullptr, QWidget *parent = nullptr);
    ~NavigationController() override;

    QList<ViewController *> viewControllers() const;
    ViewController *topViewController() const;

    void pushViewController(ViewController *vc, bool animated);
    // Returns null when fewer than two screens are left; otherwise the returned screen is already
    // due for deletion.
    ViewController *popViewController(bool animated);
    // Replaces the whole stack; screens not in the new list are released.
    void setViewControllers(const QList<ViewController *> &vcs, bool animated);

    bool isNavigationBarHidden() const { return barHidden_; }
    void setNavigationBarHidden(bool hidden, bool animated);

    QColor tintColor() const { return tint_; }
    void setTintColor(const QColor &color);

    NavigationBar *navigationBar() const { return bar_; }
    bool isTransitioning() const { return transition_ != nullptr; }

protected:
    void viewWillAppear(bool animated) override;
    void viewDidAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;
    void viewDidDisappear(bool animated) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    enum class Direction { Forward, Backward };
    void transition(ViewController *from, ViewController *to, Direction dir, bool animated,
                    QList<ViewController *> released);
    // Jumps a running slide to its end; does nothing when none runs.
    void finishTransitionNow();
    void adopt(ViewController *vc);
    void layoutChildren();
    void updateBar();
    QRect contentRect() const;

    // Bottom to top; entries turn null when a screen is deleted from outside.
    QList<QPointer<ViewController>> stack_;
    NavigationBar *bar_ = nullptr;
    QWidget *content_ = nullptr;
    bool barHidden_ = false;
    QColor tint_ = Qt::white;
    // Set only while a slide runs; the group deletes itself when it stops.
    QParallelAnimationGroup *transition_ = nullptr;
};
