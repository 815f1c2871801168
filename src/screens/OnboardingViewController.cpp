/*
 * Runs a two-page introduction with a looping animation. The page control holds the only record of
 * the current page, and actionNext reads it to choose between swapping the texts and finishing.
 * Finishing stores the onboarding flag, replaces the navigation stack with a new home screen and
 * asks for a store review.
 */
#include "screens/OnboardingViewController.h"

#include "ui_OnboardingViewController.h"

#include "analytics/MixPanelHelper.h"
#include "core/UserDefaults.h"
#include "ui/AnimationView.h"
#include "ui/NavigationController.h"
#include "ui/PageControl.h"
#include "ui/StoreReview.h"
#include "ui/Storyboard.h"
#include "ui/Theme.h"
#include "config/Constants.h"

OnboardingViewController *OnboardingViewController::instantiate()
{
    return Storyboard::named(QStringLiteral("Main"))
        .instantiate<OnboardingViewController>(QStringLiteral("OnboardingViewController"));
}

OnboardingViewController::OnboardingViewController(QWidget *parent)
    : ViewController(parent)
{
    setObjectName(QStringLiteral("OnboardingViewController"));
}

OnboardingViewController::~OnboardingViewController() = default;

void OnboardingViewController::loadView()
{
    ui_ = std::make_unique<Ui::OnboardingViewController>();
    ui_->setupUi(this);
    viewBg = ui_->viewBg;
    pageControl = ui_->pageControl;
    lbTitle = ui_->lbTitle;
    lbSubtitle = ui_->lbSubtitle;
    connect(ui_->btnNext, &QPushButton::clicked, this, &OnboardingViewController::actionNext);
}

void OnboardingViewController::viewDidLoad()
{
    ViewController::viewDidLoad();
    MixPanelHelper::logEvent(QStringLiteral("Onboarding-View"), {});
    setupAnimation();
}

// Needs viewBg, so it can run only after loadView has set the outlets. The frame set here is
// repeated by eventFilter whenever the container is resized.
void OnboardingViewController::setupAnimation()
{
    animationView_ = AnimationView::named(QStringLiteral("onboarding-animation"), viewBg);
    animationView_->setGeometry(viewBg->rect());
    animationView_->setContentMode(AnimationView::ContentMode::ScaleAspectFit);
    animationView_->setLoopMode(AnimationView::LoopMode::Loop);
    animationView_->setAnimationSpeed(0.5);
    animationView_->setBackgroundColor(Theme::background);
    animationView_->show();
    animationView_->play();
    viewBg->installEventFilter(this);
}

// The animation pointer turns null if the view is destroyed, and a resize is then ignored. The
// event still goes to the base class after being handled here, so the container gets its own
// resize as usual.
bool OnboardingViewController::eventFilter(QObject *watched, QEvent *event)
{
    // The phone set the frame once; a desktop window is resized, so the
    // animation keeps filling its container.
    if (watched == viewBg && event->type() == QEvent::Resize && animationView_)
        animationView_->setGeometry(viewBg->rect());
    return ViewController::eventFilter(watched, event);
}

void OnboardingViewController::actionNext()
{
    // The first tap, on page 0, changes the texts and stays on this screen; a tap on page 1 goes
    // on to finish.
    if (pageControl->currentPage() == 0) {
        pageControl->setCurrentPage(1, true);
        lbTitle->setText(QStringLiteral("Customize your animations"));
        lbSubtitle->setText(QStringLiteral("Add sound to animations, colorize and change the style"));
        return;
    }
    // Stored before the navigation check, so the introduction counts as done even when there is no
    // navigation controller to show home in.
    UserDefaults::standard().setBool(true, Constants::UD::onboarding);
    if (NavigationController *nav = navigationController())
        // Home presents this screen: made by its identifier.
        nav->setViewControllers(
            {Storyboard::named(QStringLiteral("Main")).instantiate<ViewController>(QStringLiteral("HomeViewController"))},
            true);
    requestStoreReview();
}
