/*
 * Shows a list of designs as a vertical grid and opens a preview of the one tapped. instantiate()
 * hands over the list and title, loadView() binds the widgets, and viewDidLoad() makes this object
 * the grid's data source and delegate. From then on the grid pulls counts, cells and sizes out of
 * items, so code that changes items must also reload the grid and call updateEmptyState().
 */
#include "screens/AllViewController.h"

#include "ui_AllViewController.h"

#include "charging/PreviewViewController.h"
#include "ui/NavigationController.h"
#include "ui/Storyboard.h"
#include "screens/DesignCell.h"

#include <QLabel>

AllViewController *AllViewController::instantiate(const QList<DesignModel> &designs,
                                                  const std::optional<QString> &title)
{
    auto *vc
        = Storyboard::named(QStringLiteral("Main")).instantiate<AllViewController>(QStringLiteral("AllViewController"));
    // The storyboard builds the object, so the data arrives through members afterwards.
    // viewDidLoad() reads both, so they must be set before the view loads.
    vc->items = designs;
    vc->titleStr = title;
    return vc;
}

AllViewController::AllViewController(QWidget *parent)
    : ViewController(parent)
{
    setObjectName(QStringLiteral("AllViewController"));
}

AllViewController::~AllViewController() = default;

void AllViewController::loadView()
{
    ui_ = std::make_unique<Ui::AllViewController>();
    ui_->setupUi(this);
    collectionView = ui_->collectionView;
    collectionView->setScrollDirection(CollectionView::ScrollDirection::Vertical);
    collectionView->setMinimumInteritemSpacing(10);
    collectionView->setMinimumLineSpacing(14);
    viewEmpty = ui_->viewEmpty;
    lbEmptyTitle = ui_->lbEmptyTitle;
    lbEmptyDetail = ui_->lbEmptyDetail;
    viewEmpty->hide();
}

void AllViewController::updateEmptyState()
{
    const bool empty = items.isEmpty();
    if (empty) {
        // The title doubles as the sign that this is the favourites list. Another title, or none,
        // gets the general wording without the hint.
        const bool favorites = titleStr == kFavoritesTitle;
        lbEmptyTitle->setText(favorites ? QStringLiteral("No favourites yet") : QStringLiteral("No designs here yet"));
        lbEmptyDetail->setText(favorites ? QStringLiteral("Open a design and tap the heart to keep it here.")
                                         : QString());
        lbEmptyDetail->setVisible(favorites);
    }
    viewEmpty->setVisible(empty);
    collectionView->setVisible(!empty);
}

void AllViewController::viewDidLoad()
{
    ViewController::viewDidLoad();
    // The cell factory is registered before the reload, which may already ask for cells under this
    // identifier.
    collectionView->registerCell(DesignCell::kReuseIdentifier, [] { return new DesignCell; });
    collectionView->setDataSource(this);
    collectionView->setDelegate(this);
    collectionView->setAccessibleName(titleStr.value_or(QString()));
    collectionView->reloadData();
    updateEmptyState();
}

void AllViewController::viewWillAppear(bool animated)
{
    ViewController::viewWillAppear(animated);
    setTitle(titleStr.value_or(QString()));
    updateEmptyState();
}

void AllViewController::viewWillDisappear(bool animated)
{
    ViewController::viewWillDisappear(animated);
    // The title is blanked to a single space while another screen is in front; viewWillAppear()
    // puts the real one back.
    setTitle(QStringLiteral(" "));
}

int AllViewController::collectionViewNumberOfItemsInSection(CollectionView *, int)
{
    return int(items.size());
}

CollectionViewCell *AllViewController::collectionViewCellForItemAt(CollectionView *cv, const IndexPath &ip)
{
    CollectionViewCell *dequeued = cv->dequeueReusableCell(DesignCell::kReuseIdentifier, ip);
    auto *cell = qobject_cast<DesignCell *>(dequeued);
    // A cell of another type goes back unconfigured and a null one is replaced by a blank cell, so
    // the grid gets a cell in every case.
    if (!cell)
        return dequeued ? dequeued : new CollectionViewCell;
    if (ip.row() < items.size())
        cell->configure(items.at(ip.row()).image, DesignCell::titleFor(items.at(ip.row())));
    return cell;
}

void AllViewController::collectionViewDidSelectItemAt(CollectionView *, const IndexPath &ip)
{
    NavigationController *nav = navigationController();
    // Without a navigation stack there is nowhere to push the preview, and a row past the end of
    // items has no design to show.
    if (!nav || ip.row() >= items.size())
        return;
    nav->pushViewController(PreviewViewController::instantiate(items.at(ip.row())), true);
}

QSizeF AllViewController::collectionViewSizeForItemAt(CollectionView *cv, const IndexPath &)
{
    // Three portrait covers across a phone-wide window, more as it widens.
    return CoverGeometry::gridItemSize(cv->width());
}

QMargins AllViewController::collectionViewInsetForSection(CollectionView *, int)
{
    return QMargins(15, 0, 15, 0);
}
