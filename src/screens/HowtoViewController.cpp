/*
 * Shows a fixed list of illustrated steps as full-size pages in a horizontal collection view. The
 * slides are built once the view has loaded, and only then is the controller attached as data
 * source and delegate. The current page is reached by two routes: the button advances it and
 * scrolls to match, while a finished swipe works it out from the scroll offset. Both routes also
 * update the page control, so index, dots and scroll position have to be changed together.
 */
#include "screens/HowtoViewController.h"

#include "ui_HowtoViewController.h"

#include "analytics/MixPanelHelper.h"
#include "ui/Images.h"
#include "ui/NavigationController.h"
#include "ui/NavigationItem.h"
#include "ui/PageControl.h"
#include "ui/Storyboard.h"
#include "screens/HowtoCell.h"

#include <QPushButton>

#include <cmath>

namespace {
// Pictures are drawn at this size and scaled down to the slide.
const QSize kSlideImageSize(600, 900);
} // namespace

NavigationController *HowtoViewController::instantiate()
{
    auto *vc = Storyboard::named(QStringLiteral("Main"))
                   .instantiate<HowtoViewController>(QStringLiteral("HowtoViewController"));
    auto *nav = new NavigationController(vc);
    nav->setModalPresentationStyle(ModalPresentationStyle::FullScreen);
    return nav;
}

HowtoViewController::HowtoViewController(QWidget *parent)
    : ViewController(parent)
{
    setObjectName(QStringLiteral("HowtoViewController"));
}

HowtoViewController::~HowtoViewController() = default;

void HowtoViewController::loadView()
{
    ui_ = std::make_unique<Ui::HowtoViewController>();
    ui_->setupUi(this);
    slideCollectionView = ui_->slideCollectionView;
    nextButton = ui_->nextButton;
    pageControl = ui_->pageControl;

    slideCollectionView->setScrollDirection(CollectionView::ScrollDirection::Horizontal);
    // Zero spacing, together with items the size of the view, makes one page exactly one item
    // wide. The page arithmetic in collectionViewDidEndDecelerating relies on that.
    slideCollectionView->setMinimumInteritemSpacing(0);
    slideCollectionView->setMinimumLineSpacing(0);
    slideCollectionView->setPagingEnabled(true);
    slideCollectionView->setShowsScrollIndicator(false);
    slideCollectionView->registerCell(HowtoCell::kReuseIdentifier, [] { return new HowtoCell; });
    connect(nextButton, &QPushButton::clicked, this, [this] { nextButtonTapped(nextButton); });
}

void HowtoViewController::viewDidLoad()
{
    ViewController::viewDidLoad();
    MixPanelHelper::logEvent(QStringLiteral("Onboarding-View"), {});
    // Comes first because the page count below and the data source both read the size of the slide
    // list.
    setupSlides();
    pageControl->setNumberOfPages(int(slide.size()));
    slideCollectionView->setDataSource(this);
    slideCollectionView->setDelegate(this);
}

void HowtoViewController::setupSlides()
{
    auto *close = new BarButtonItem(QStringLiteral("xmark"), BarButtonItem::Style::Plain, [this] { actionClose(); });
    close->setToolTip(tr("Close (Esc)"));
    close->setSymbolScale(BarButtonItem::SymbolScale::Small);
    navigationItem()->setLeftBarButtonItem(close);
    if (NavigationController *nav = navigationController())
        nav->setTintColor(Qt::white);
    setTitle(QStringLiteral("How to Use"));

    // Order matters: each text is paired by position with a numbered picture, so inserting a step
    // in the middle means renumbering the pictures after it.
    static const char *const descriptions[] = {
        "Type \"shortcuts\" in the search bar and open the app",
        "Tap the Automation button",
        "Select \"Create Personal Animation\"",
        "Click \"Charger\"",
        "Select \"Is Connected\"",
        "Click to \"Add Action\" Button",
        "Select apps and click the app icon",
        "Select \"Animations\"",
        "Click Next button",
        "Turn off \"Ask before running\"",
        "Select \"Don't Ask\" and \"Done\"",
    };
    // Emptied first, so that another call would rebuild the list and not append the steps twice.
    slide.clear();
    int n = 1;
    // The counter starts at 1 and rises after each use: the first text gets "onboarding1", the
    // eleventh and last "onboarding11".
    for (const char *text : descriptions) {
        slide.append(
            Slide{Images::image(QStringLiteral("onboarding%1").arg(n++), kSlideImageSize), QString::fromUtf8(text)});
    }
    nextButton->setText(QStringLiteral("Continue"));
}

void HowtoViewController::actionClose()
{
    dismissViewController(true);
}

void HowtoViewController::nextButtonTapped(QObject *)
{
    // With eleven slides the last index is 10: a tap on page 9 moves to page 10, and a tap there
    // closes the guide.
    if (currentPage == slide.size() - 1) {
        dismissViewController(true);
        return;
    }
    // The index changes before the animated scroll starts, so another tap during the scroll counts
    // from the target page.
    ++currentPage;
    pageControl->setCurrentPage(currentPage);
    slideCollectionView->scrollToItem(IndexPath{0, currentPage}, true, CollectionView::ScrollPosition::Center);
}

int HowtoViewController::collectionViewNumberOfItemsInSection(CollectionView *, int)
{
    return int(slide.size());
}

CollectionViewCell *HowtoViewController::collectionViewCellForItemAt(CollectionView *cv, const IndexPath &ip)
{
    CollectionViewCell *dequeued = cv->dequeueReusableCell(HowtoCell::kReuseIdentifier, ip);
    auto *cell = qobject_cast<HowtoCell *>(dequeued);
    // A cell of another type is passed on unconfigured, and a plain one stands in when nothing was
    // dequeued, so the collection view gets a cell in either case.
    if (!cell)
        return dequeued ? dequeued : new CollectionViewCell;
    // Rows count from zero and steps from one, so row 0 reads "Step 1".
    if (ip.row() < slide.size())
        cell->configure(slide.at(ip.row()).image, slide.at(ip.row()).description, ip.row() + 1);
    return cell;
}

QSizeF HowtoViewController::collectionViewSizeForItemAt(CollectionView *cv, const IndexPath &)
{
    return QSizeF(cv->width(), cv->height());
}

QMargins HowtoViewController::collectionViewInsetForSection(CollectionView *, int)
{
    return {};
}

void HowtoViewController::collectionViewDidEndDecelerating(CollectionView *cv)
{
    // No width, no page to tell: the page stays as it is.
    if (cv->width() <= 0)
        return;
    // The page is the number of whole widths scrolled: in a view 400 wide, an offset of 800 gives
    // page 2. This also brings the index back in line after a swipe, so the next button tap
    // continues from the page on show.
    const int page = int(std::trunc(cv->contentOffset().x() / cv->width()));
    pageControl->setCurrentPage(page);
    currentPage = page;
}
