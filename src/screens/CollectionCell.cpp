/*
 * Shows one collection as a table row with a title, a button and a horizontal strip of covers.
 * configure() fills the row, and the strip then asks this object for counts, cells and sizes taken
 * from items. A tapped cover is pushed onto the navigation stack of homeVC. rowHeightForWidth()
 * and fitStrip() derive their heights from the same cover geometry and must stay in step, or
 * covers shrink or leave a gap.
 */
#include "screens/CollectionCell.h"

#include "ui_CollectionCell.h"

#include "analytics/MixPanelHelper.h"
#include "charging/PreviewViewController.h"
#include "ui/NavigationController.h"
#include "screens/DesignCell.h"

#include <cmath>

CollectionCell::CollectionCell(QWidget *parent)
    : TableViewCell(parent)
    , ui_(std::make_unique<Ui::CollectionCell>())
{
    ui_->setupUi(this);
    lbTitle = ui_->lbTitle;
    btnAll = ui_->btnAll;
    collectionView = ui_->collectionView;
    collectionView->setScrollDirection(CollectionView::ScrollDirection::Horizontal);
    collectionView->setMinimumInteritemSpacing(10);
    collectionView->setMinimumLineSpacing(10);
    connect(btnAll, &QPushButton::clicked, this, &CollectionCell::actionAll);
}

int CollectionCell::rowHeightForWidth(int tableWidth)
{
    // Rounded up so that a fractional cover height is not cut: 200.4 would take 201, and the row
    // 251.
    return kHeaderHeight + int(std::ceil(CoverGeometry::stripItemSize(tableWidth).height()));
}

void CollectionCell::resizeEvent(QResizeEvent *event)
{
    TableViewCell::resizeEvent(event);
    fitStrip();
}

void CollectionCell::fitStrip()
{
    // The strip spans the row, so the row's width sizes its covers.
    const int wanted = int(std::ceil(CoverGeometry::stripItemSize(width()).height()));
    const int room = std::max(0, height() - kHeaderHeight);
    // With covers wanting 200, a row of 250 gives the strip 200 and a row of 180 gives it 130. A
    // row without a height yet takes the full wanted size.
    const int h = height() > 0 ? std::min(wanted, room) : wanted;
    // Fixing the height triggers a new layout, so it is skipped when both values already match.
    if (collectionView->height() != h || collectionView->minimumHeight() != h)
        collectionView->setFixedHeight(h);
}

CollectionCell::~CollectionCell() = default;

// A reused row still carries its former collection, so a missing title must clear the label too.
// actionAllTapped is not touched here; the caller sets it for each collection.
void CollectionCell::configure(const std::optional<QString> &title, const QList<DesignModel> &designs,
                               ViewController *home)
{
    collectionView->registerCell(DesignCell::kReuseIdentifier, [] { return new DesignCell; });
    lbTitle->setText(title.value_or(QString()));
    // "All" alone says nothing to someone who cannot see the row.
    const QString allName
        = title && !title->isEmpty() ? QStringLiteral("All designs in %1").arg(*title) : QStringLiteral("All designs");
    btnAll->setAccessibleName(allName);
    btnAll->setToolTip(allName);
    collectionView->setAccessibleName(title.value_or(QString()));
    items = designs;
    collectionView->reloadData();
    homeVC = home;
    collectionView->setDelegate(this);
    collectionView->setDataSource(this);
    collectionView->reloadData();
}

void CollectionCell::actionAll()
{
    if (actionAllTapped)
        actionAllTapped();
}

int CollectionCell::collectionViewNumberOfItemsInSection(CollectionView *, int)
{
    // Three designs give 3 and twelve give 5; before configure() has run, items is unset and the
    // count is 0.
    return int(std::min<qsizetype>(kMaxStripItems, items ? items->size() : 0));
}

CollectionViewCell *CollectionCell::collectionViewCellForItemAt(CollectionView *cv, const IndexPath &ip)
{
    CollectionViewCell *dequeued = cv->dequeueReusableCell(DesignCell::kReuseIdentifier, ip);
    auto *cell = qobject_cast<DesignCell *>(dequeued);
    if (!cell)
        return dequeued ? dequeued : new CollectionViewCell;
    if (items && ip.row() < items->size())
        cell->configure(items->at(ip.row()).image, DesignCell::titleFor(items->at(ip.row())));
    return cell;
}

void CollectionCell::collectionViewDidSelectItemAt(CollectionView *, const IndexPath &ip)
{
    // Logged ahead of the checks, so a tap that opens nothing is counted as well.
    MixPanelHelper::logEvent(QStringLiteral("Design-Click"), {});
    if (!homeVC || !items || ip.row() >= items->size())
        return;
    if (NavigationController *nav = homeVC->navigationController())
        nav->pushViewController(PreviewViewController::instantiate(items->at(ip.row())), true);
}

QSizeF CollectionCell::collectionViewSizeForItemAt(CollectionView *cv, const IndexPath &)
{
    // A row shorter than its covers want (a table that keeps one height)
    // gets smaller covers, still whole and portrait.
    return CoverGeometry::stripItemSize(cv->width(), cv->height());
}

QMargins CollectionCell::collectionViewInsetForSection(CollectionView *, int)
{
    // With no right margin, the covers can run up to the row's edge.
    return QMargins(15, 0, 0, 0);
}
