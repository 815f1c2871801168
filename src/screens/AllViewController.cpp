#include "screens/AllViewController.h"

#include "ui_AllViewController.h"

#include "charging/PreviewViewController.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/Storyboard.h"
#include "screens/DesignCell.h"

AllViewController *AllViewController::instantiate(const QList<DesignModel> &designs,
                                                  const std::optional<QString> &title)
{
    auto *vc
        = Storyboard::named(QStringLiteral("Main")).instantiate<AllViewController>(QStringLiteral("AllViewController"));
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
}

void AllViewController::viewDidLoad()
{
    ViewController::viewDidLoad();
    collectionView->registerCell(DesignCell::kReuseIdentifier, [] { return new DesignCell; });
    collectionView->setDataSource(this);
    collectionView->setDelegate(this);
    collectionView->reloadData();
}

void AllViewController::viewWillAppear(bool animated)
{
    ViewController::viewWillAppear(animated);
    setTitle(titleStr.value_or(QString()));
}

void AllViewController::viewWillDisappear(bool animated)
{
    ViewController::viewWillDisappear(animated);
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
    if (!cell)
        return dequeued ? dequeued : new CollectionViewCell;
    if (ip.row() < items.size())
        cell->configure(items.at(ip.row()).image);
    return cell;
}

void AllViewController::collectionViewDidSelectItemAt(CollectionView *, const IndexPath &ip)
{
    NavigationController *nav = navigationController();
    if (!nav || ip.row() >= items.size())
        return;
    nav->pushViewController(PreviewViewController::instantiate(items.at(ip.row())), true);
}

QSizeF AllViewController::collectionViewSizeForItemAt(CollectionView *cv, const IndexPath &)
{
    return QSizeF(cv->width() / 3.0 - 20, 200);
}

QMargins AllViewController::collectionViewInsetForSection(CollectionView *, int)
{
    return QMargins(15, 0, 15, 0);
}
