#include "screens/CollectionCell.h"

#include "ui_CollectionCell.h"

#include "analytics/MixPanelHelper.h"
#include "charging/PreviewViewController.h"
#include "platform/ui/NavigationController.h"
#include "screens/DesignCell.h"
#include "screens/HomeViewController.h"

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

CollectionCell::~CollectionCell() = default;

void CollectionCell::configure(const std::optional<QString> &title, const QList<DesignModel> &designs,
                               HomeViewController *home)
{
    collectionView->registerCell(DesignCell::kReuseIdentifier, [] { return new DesignCell; });
    lbTitle->setText(title.value_or(QString()));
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
    return int(std::min<qsizetype>(kMaxStripItems, items ? items->size() : 0));
}

CollectionViewCell *CollectionCell::collectionViewCellForItemAt(CollectionView *cv, const IndexPath &ip)
{
    CollectionViewCell *dequeued = cv->dequeueReusableCell(DesignCell::kReuseIdentifier, ip);
    auto *cell = qobject_cast<DesignCell *>(dequeued);
    if (!cell)
        return dequeued ? dequeued : new CollectionViewCell;
    if (items && ip.row() < items->size())
        cell->configure(items->at(ip.row()).image);
    return cell;
}

void CollectionCell::collectionViewDidSelectItemAt(CollectionView *, const IndexPath &ip)
{
    MixPanelHelper::logEvent(QStringLiteral("Design-Click"), {});
    if (!homeVC || !items || ip.row() >= items->size())
        return;
    if (NavigationController *nav = homeVC->navigationController())
        nav->pushViewController(PreviewViewController::instantiate(items->at(ip.row())), true);
}

QSizeF CollectionCell::collectionViewSizeForItemAt(CollectionView *cv, const IndexPath &)
{
    return QSizeF(cv->width() / 3.0, 200);
}

QMargins CollectionCell::collectionViewInsetForSection(CollectionView *, int)
{
    return QMargins(15, 0, 0, 0);
}
