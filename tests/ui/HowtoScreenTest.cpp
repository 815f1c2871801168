// The automation guide: slides, "Continue", swipes and the page control.
#include "ScreenTestSupport.h"
#include "Wait.h"

#include "ui/ImageView.h"
#include "ui/NavigationBar.h"
#include "ui/NavigationController.h"
#include "ui/NavigationItem.h"
#include "ui/PageControl.h"
#include "ui/ViewProperties.h"
#include "ui/Window.h"
#include "screens/HowtoCell.h"
#include "screens/HowtoViewController.h"

#include <QLabel>
#include <QPushButton>
#include <QToolButton>

#include <gtest/gtest.h>

using ScreenTestSupport::eventNames;
using TestHelpers::waitUntil;

namespace {

// Each test starts with a bare host controller in a shown window and presents the guide over it,
// so closing the guide has something to return to.
class Howto : public ::testing::Test {
protected:
    void SetUp() override
    {
        ScreenTestSupport::freshApp(true);
        window = std::make_unique<Window>();
        host = new ViewController;
        window->setRootViewController(host);
        window->show();
        // A fatal failure in SetUp makes gtest skip the test body, so no guide is presented from a
        // host that has not appeared.
        ASSERT_TRUE(waitUntil([&] { return host->isAppeared(); }));
    }

    // Presents the guide without animation and returns the controller inside its navigation
    // controller. The checks are EXPECT because ASSERT cannot be used in a function that returns a
    // value. The final layout settles the list before a test scrolls or measures it.
    HowtoViewController *openGuide()
    {
        NavigationController *guideNav = HowtoViewController::instantiate();
        host->presentViewController(guideNav, false);
        auto *vc = qobject_cast<HowtoViewController *>(guideNav->topViewController());
        EXPECT_TRUE(waitUntil([&] { return vc && vc->isAppeared(); }));
        vc->slideCollectionView->layoutIfNeeded();
        return vc;
    }

    // The list comes to show slide (its scroll is animated).
    bool showsSlide(HowtoViewController *vc, int slide)
    {
        CollectionView *cv = vc->slideCollectionView;
        // Slide n starts n widths in: for a list 400 wide, slide 3 is shown at offset 1200, give
        // or take less than half a pixel.
        return waitUntil([&] { return qAbs(cv->contentOffset().x() - slide * cv->width()) < 0.5; });
    }

    std::unique_ptr<Window> window;
    ViewController *host = nullptr;
};

} // namespace

TEST_F(Howto, ElevenSlidesWithTheirStepsAndOwnBar)
{
    HowtoViewController *vc = openGuide();
    NavigationController *guideNav = vc->navigationController();
    EXPECT_EQ(guideNav->modalPresentationStyle(), ViewController::ModalPresentationStyle::FullScreen);
    EXPECT_EQ(guideNav->geometry(), window->rect());
    EXPECT_EQ(vc->title(), QStringLiteral("How to Use"));
    EXPECT_EQ(guideNav->tintColor(), QColor(Qt::white));
    const BarButtonItem *close = vc->navigationItem()->leftBarButtonItem();
    ASSERT_TRUE(close);
    EXPECT_EQ(close->imageName(), QStringLiteral("xmark"));
    EXPECT_EQ(close->symbolScale(), BarButtonItem::SymbolScale::Small);
    EXPECT_EQ(vc->nextButton->text(), QStringLiteral("Continue"));
    EXPECT_EQ(vc->pageControl->numberOfPages(), 11);
    // Fatal, since the lines below index slides 0 and 10.
    ASSERT_EQ(vc->slide.size(), 11);
    EXPECT_EQ(vc->slide[0].description, QStringLiteral("Type \"shortcuts\" in the search bar and open the app"));
    EXPECT_EQ(vc->slide[10].description, QStringLiteral("Select \"Don't Ask\" and \"Done\""));
    for (const Slide &s : vc->slide)
        EXPECT_FALSE(s.image.isNull()) << s.description.toStdString();

    // Each cell fills the list, reads "Step N" and rounds its picture.
    CollectionView *cv = vc->slideCollectionView;
    // First, middle and last slide, which read Step 1, Step 6 and Step 11. The jump is not
    // animated and the layout is forced, so the cell can be asked for straight away.
    for (int i : {0, 5, 10}) {
        cv->scrollToItem(IndexPath{0, i}, false);
        cv->layoutIfNeeded();
        auto *cell = qobject_cast<HowtoCell *>(cv->cellForItem(IndexPath{0, i}));
        ASSERT_TRUE(cell) << i;
        EXPECT_EQ(cell->lbTitle->text(), QStringLiteral("Step %1").arg(i + 1));
        EXPECT_EQ(cell->lbText->text(), vc->slide[i].description);
        EXPECT_EQ(cell->size(), cv->size());
        EXPECT_EQ(ViewProperties::cornerRadius(cell->slideImageView), 20);
    }

    // The close button dismisses the whole guide.
    QPointer<NavigationController> gone = guideNav;
    // The QPointer turns null only when the controller is destroyed, so the wait below proves that
    // the guide is deleted and not just hidden.
    guideNav->navigationBar()->leftButton()->click();
    EXPECT_TRUE(waitUntil([&] { return gone.isNull(); }));
    EXPECT_FALSE(host->presentedViewController());
}

TEST_F(Howto, ContinueStepsOnAndClosesAfterTheLastSlide)
{
    HowtoViewController *vc = openGuide();
    QPointer<NavigationController> guideNav = vc->navigationController();
    // Starting from slide 0, the press number is also the index of the slide it should lead to.
    // The page and the dots must be right as soon as click() returns; only the scroll is waited
    // for.
    for (int press = 1; press <= 10; ++press) {
        vc->nextButton->click();
        EXPECT_EQ(vc->currentPage, press);
        EXPECT_EQ(vc->pageControl->currentPage(), press) << press;
        EXPECT_TRUE(showsSlide(vc, press)) << press;
        EXPECT_EQ(vc->nextButton->text(), QStringLiteral("Continue"));
    }
    EXPECT_TRUE(guideNav) << "the tenth press shows the last slide";
    vc->nextButton->click();
    EXPECT_TRUE(waitUntil([&] { return guideNav.isNull(); })) << "the eleventh closes the guide";
}

TEST_F(Howto, ContinueGoesOnFromWhereASwipeCameToRest)
{
    HowtoViewController *vc = openGuide();
    CollectionView *cv = vc->slideCollectionView;
    // The list comes to rest on slide 6, a few pixels past its edge: the
    // page is the offset over the width, truncated.
    cv->setContentOffset(QPointF(5 * cv->width() + 3, 0));
    // Called by hand in place of a real swipe. With a width of 400 the offset is 2003, and 2003 /
    // 400 = 5.0075 gives page 5.
    vc->collectionViewDidEndDecelerating(cv);
    EXPECT_EQ(vc->currentPage, 5);
    EXPECT_EQ(vc->pageControl->currentPage(), 5);

    // Had the swipe not updated currentPage, this press would lead to slide 1 instead of 6.
    vc->nextButton->click();
    EXPECT_EQ(vc->currentPage, 6);
    EXPECT_EQ(vc->pageControl->currentPage(), 6) << "the seventh dot";
    EXPECT_TRUE(showsSlide(vc, 6));

    // With no width there is no page to tell: it stays.
    cv->resize(0, cv->height());
    // A division by this width would be a division by zero, so page 6 from the press above must
    // survive the call.
    vc->collectionViewDidEndDecelerating(cv);
    EXPECT_EQ(vc->currentPage, 6);
}

TEST_F(Howto, EachOpeningReportsTheView)
{
    for (int i = 0; i < 2; ++i) {
        HowtoViewController *vc = openGuide();
        EXPECT_EQ(vc->currentPage, 0) << "each opening starts at the first slide";
        vc->actionClose();
        // The first guide has to be gone before the next pass presents another from the same host.
        ASSERT_TRUE(waitUntil([&] { return !host->presentedViewController(); }));
    }
    // The whole list is compared, so an extra event from closing would fail here as much as a lost
    // one from opening.
    EXPECT_EQ(eventNames(), (QStringList{QStringLiteral("Onboarding-View"), QStringLiteral("Onboarding-View")}));
}
