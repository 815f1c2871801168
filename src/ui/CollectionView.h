#pragma once

#include "ui/FlowListView.h"
#include "ui/WeakRef.h"

#include <QMargins>
#include <QSizeF>

class CollectionView;

class CollectionViewDataSource {
public:
    virtual ~CollectionViewDataSource() = default;
    virtual int collectionViewNumberOfItemsInSection(CollectionView *cv, int section) = 0;
    virtual CollectionViewCell *collectionViewCellForItemAt(CollectionView *cv, const IndexPath &ip) = 0;
};

// The flow layout asks the delegate for sizes and insets too.
class CollectionViewDelegate {
public:
    virtual ~CollectionViewDelegate() = default;
    virtual void collectionViewDidSelectItemAt(CollectionView *cv, const IndexPath &ip)
    {
        Q_UNUSED(cv);
        Q_UNUSED(ip);
    }
    // Default: cv->itemSize().
    virtual QSizeF collectionViewSizeForItemAt(CollectionView *cv, const IndexPath &ip);
    // Default: cv->sectionInset().
    virtual QMargins collectionViewInsetForSection(CollectionView *cv, int section);
    virtual void collectionViewDidEndDecelerating(CollectionView *cv) { Q_UNUSED(cv); }
};

// One section in a flow layout (FlowLayout): items fill a line across the
// scrolling axis, then the next line. Full lines are spread to the edges;
// the last line keeps the spacing of the lines above it; a lone item is
// centred across.
//
// The data source and delegate are not owned. When they are QObjects the
// list notices their destruction; otherwise the owner must outlive the
// list or clear them (setDataSource(nullptr)).
class CollectionView : public FlowListView {
    Q_OBJECT
    // 0 vertical, 1 horizontal (for .ui files: stdset="0" or <number>).
    Q_PROPERTY(int scrollDirection READ scrollDirectionIndex WRITE setScrollDirection)
    Q_PROPERTY(qreal minimumInteritemSpacing READ minimumInteritemSpacing WRITE setMinimumInteritemSpacing)
    Q_PROPERTY(qreal minimumLineSpacing READ minimumLineSpacing WRITE setMinimumLineSpacing)
    Q_PROPERTY(QSizeF itemSize READ itemSize WRITE setItemSize)
    Q_PROPERTY(QMargins sectionInset READ sectionInset WRITE setSectionInset)
public:
    using FlowListView::CellFactory;

    explicit CollectionView(QWidget *parent = nullptr);
    ~CollectionView() override;

    void setScrollDirection(ScrollDirection direction);
    void setScrollDirection(int direction);
    ScrollDirection scrollDirection() const { return listScrollDirection(); }
    int scrollDirectionIndex() const { return int(listScrollDirection()); }

    void setMinimumInteritemSpacing(qreal spacing);
    qreal minimumInteritemSpacing() const { return listInteritemSpacing(); }
    void setMinimumLineSpacing(qreal spacing);
    qreal minimumLineSpacing() const { return listLineSpacing(); }
    void setItemSize(QSizeF size);
    QSizeF itemSize() const { return itemSize_; }
    void setSectionInset(QMargins inset);
    QMargins sectionInset() const { return sectionInset_; }

    void setDataSource(CollectionViewDataSource *dataSource);
    CollectionViewDataSource *dataSource() const { return dataSource_.get(); }
    void setDelegate(CollectionViewDelegate *delegate);
    CollectionViewDelegate *delegate() const { return delegate_.get(); }

    // Stands for registering a cell nib under a reuse identifier.
    void registerCell(const QString &identifier, CellFactory factory);
    // A free cell of that identifier, or a new one; nullptr for an unknown
    // identifier. A reused cell gets prepareForReuse() first.
    CollectionViewCell *dequeueReusableCell(const QString &identifier, const IndexPath &ip);

    int numberOfItems() const { return listNumberOfItems(); }
    CollectionViewCell *cellForItem(const IndexPath &ip) const { return listCellForVisibleItem(ip); }
    QList<CollectionViewCell *> visibleCells() const { return listVisibleCells(); }
    QRectF layoutRectForItem(const IndexPath &ip) const { return listRectForItem(ip); }

    void scrollToItem(const IndexPath &ip, bool animated, ScrollPosition position = ScrollPosition::Center);
    // As a tap: the delegate's didSelect.
    void selectItem(const IndexPath &ip) { selectListItem(ip); }
    // The item the keyboard is on (section 0, item -1 when none); setting
    // it does not scroll.
    IndexPath currentItem() const { return IndexPath{0, listCurrentItem()}; }
    void setCurrentItem(const IndexPath &ip) { setListCurrentItem(ip.section == 0 ? ip.item : -1); }

protected:
    int listItemCount() override;
    CollectionViewCell *listCellForItem(const IndexPath &ip) override;
    QSizeF listItemSize(const IndexPath &ip) override;
    QMargins listSectionInset() override;
    void listDidSelectItem(const IndexPath &ip) override;
    void listDidEndDecelerating() override;

private:
    QSizeF itemSize_{50, 50};
    QMargins sectionInset_;
    WeakRef<CollectionViewDataSource> dataSource_;
    WeakRef<CollectionViewDelegate> delegate_;
};
