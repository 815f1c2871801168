/*
 * Puts a data source and a delegate in front of FlowListView, which does the layout, scrolling and
 * cell reuse. Setters pass values down or mark the layout stale; in the other direction the base
 * class asks for counts, cells, sizes and insets through the list... overrides, which put the
 * question to the data source or delegate. There is one section, so section 0 is passed
 * throughout.
 */
#include "ui/CollectionView.h"

QSizeF CollectionViewDelegate::collectionViewSizeForItemAt(CollectionView *cv, const IndexPath &)
{
    // Falls back on the view's own value, as the inset default does, so a delegate that does not
    // override this gives the same layout as no delegate.
    return cv->itemSize();
}

QMargins CollectionViewDelegate::collectionViewInsetForSection(CollectionView *cv, int)
{
    return cv->sectionInset();
}

CollectionView::CollectionView(QWidget *parent)
    : FlowListView(parent)
{
}

CollectionView::~CollectionView() = default;

void CollectionView::setScrollDirection(ScrollDirection direction)
{
    setListScrollDirection(direction);
}

void CollectionView::setScrollDirection(int direction)
{
    // Any number other than the horizontal one means vertical, so a stray value from a .ui file
    // still gives a valid direction.
    setListScrollDirection(direction == int(ScrollDirection::Horizontal) ? ScrollDirection::Horizontal
                                                                         : ScrollDirection::Vertical);
}

void CollectionView::setMinimumInteritemSpacing(qreal spacing)
{
    // The base class takes both spacings together, so the one not being changed is read back and
    // passed along.
    setListSpacing(spacing, listLineSpacing());
}

void CollectionView::setMinimumLineSpacing(qreal spacing)
{
    setListSpacing(listInteritemSpacing(), spacing);
}

void CollectionView::setItemSize(QSizeF size)
{
    itemSize_ = size;
    invalidateLayout();
}

void CollectionView::setSectionInset(QMargins inset)
{
    sectionInset_ = inset;
    invalidateLayout();
}

void CollectionView::setDataSource(CollectionViewDataSource *dataSource)
{
    // Replaced before the base class is told, so that what it asks from then on is answered by the
    // new source.
    dataSource_.reset(dataSource);
    dataSourceChanged();
}

void CollectionView::setDelegate(CollectionViewDelegate *delegate)
{
    delegate_.reset(delegate);
    // The delegate decides sizes and insets, so changing or clearing it can move every item.
    invalidateLayout();
}

void CollectionView::registerCell(const QString &identifier, CellFactory factory)
{
    registerListCell(identifier, std::move(factory));
}

CollectionViewCell *CollectionView::dequeueReusableCell(const QString &identifier, const IndexPath &ip)
{
    return dequeueListCell(identifier, ip);
}

void CollectionView::scrollToItem(const IndexPath &ip, bool animated, ScrollPosition position)
{
    scrollToListItem(ip, animated, position);
}

int CollectionView::listItemCount()
{
    CollectionViewDataSource *ds = dataSource_.get();
    // Without a data source the list is simply empty.
    return ds ? ds->collectionViewNumberOfItemsInSection(this, 0) : 0;
}

CollectionViewCell *CollectionView::listCellForItem(const IndexPath &ip)
{
    CollectionViewDataSource *ds = dataSource_.get();
    return ds ? ds->collectionViewCellForItemAt(this, ip) : nullptr;
}

QSizeF CollectionView::listItemSize(const IndexPath &ip)
{
    CollectionViewDelegate *d = delegate_.get();
    // A delegate, when set, has the final say; itemSize_ is read directly only when there is none.
    return d ? d->collectionViewSizeForItemAt(this, ip) : itemSize_;
}

QMargins CollectionView::listSectionInset()
{
    CollectionViewDelegate *d = delegate_.get();
    return d ? d->collectionViewInsetForSection(this, 0) : sectionInset_;
}

void CollectionView::listDidSelectItem(const IndexPath &ip)
{
    // Looked up afresh at each event rather than held, so a delegate that has been cleared is
    // skipped.
    if (CollectionViewDelegate *d = delegate_.get())
        d->collectionViewDidSelectItemAt(this, ip);
}

void CollectionView::listDidEndDecelerating()
{
    if (CollectionViewDelegate *d = delegate_.get())
        d->collectionViewDidEndDecelerating(this);
}
