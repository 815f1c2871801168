/*
 * Declares a screen whose widgets come from a generated form and whose animation view is created
 * in code. The outlets stay null until loadView fills them, and the animation is added after that,
 * in viewDidLoad.
 */
#pragma once

#include "ui/ViewController.h"

#include <QPointer>

namespace Ui {
class OnboardingViewController;
}
#include "ui/AnimationView.h"
class PageControl;
class QLabel;

// The first-run introduction: two pages, then a fresh home screen.
class OnboardingViewController : public ViewController {
    Q_OBJECT
public:
    static OnboardingViewController *instantiate();

    explicit OnboardingViewController(QWidget *parent = nullptr);
    ~OnboardingViewController() override;

    // Outlets.
    QWidget *viewBg = nullptr;
    PageControl *pageControl = nullptr;
    QLabel *lbTitle = nullptr;
    QLabel *lbSubtitle = nullptr;

    AnimationView *animationView() const { return animationView_; }

public Q_SLOTS:
    void actionNext();

protected:
    void loadView() override;
    void viewDidLoad() override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void setupAnimation();

    std::unique_ptr<Ui::OnboardingViewController> ui_;
    // A weak pointer: it reads as null once the animation view is destroyed, so check it before
    // use.
    QPointer<AnimationView> animationView_;
};
