#pragma once

#include "platform/ui/CollectionViewCell.h"
#include "platform/ui/IndexPath.h"

#include <QAbstractScrollArea>
#include <QHash>
#include <QList>
#include <QMargins>
#include <QPointF>
#include <QPointer>
#include <QRectF>
#include <QSizeF>
#include <QTimer>

#include <functional>
#include <vector>

class QScroller;
class CollectionView;

// The machinery CollectionView and TableView are made of: one section of
// items in a flow layout, cells made by factory and reused by identifier,
// only the visible ones (plus a small margin) alive as widgets, kinetic
// scrolling through QScroller, wheel and touchpad, taps, paging.
class FlowListView : public QAbstractScrollArea {
    Q_OBJECT
    Q_PROPERTY(bool pagingEnabled READ isPagingEnabled WRITE setPagingEnabled)
    Q_PROPERTY(bool bounces READ bounces WRITE setBounces)
    Q_PROPERTY(bool showsScrollIndicator READ showsScrollIndicator WRITE setShowsScrollIndicator)
public:
    enum class ScrollDirection { Vertical, Horizontal };
    Q_ENUM(ScrollDirection)
    // Where scrollToItem puts the item along the scrolling axis.
    enum class ScrollPosition { Start, Center, End, Nearest };
    Q_ENUM(ScrollPosition)

    using CellFactory = std::function<CollectionViewCell *()>;

    explicit FlowListView(QWidget *parent = nullptr);
    ~FlowListView() override;

    // Asks the data source again at the next layout pass (posted); several
    // calls before it coalesce. Until then the old count and cells stay.
    void reloadData();
    // Performs a pending reload or layout now.
    void layoutIfNeeded();

    // Content coordinates: (0,0) is the top-left of the content.
    QPointF contentOffset() const { return offset_; }
    // Clamped to the content; animated moves end with didEndScrollingAnimation.
    void setContentOffset(QPointF offset, bool animated = false);
    QSizeF contentSize() const { return contentSize_; }
    // The largest offset the content allows.
    QPointF maximumContentOffset() const;

    // Whole pages (the list's size): one page per swipe or wheel notch.
    void setPagingEnabled(bool enabled);
    bool isPagingEnabled() const { return paging_; }
    void setBounces(bool bounces);
    bool bounces() const { return bounces_; }
    void setShowsScrollIndicator(bool shows);
    bool showsScrollIndicator() const { return showsIndicator_; }

    // The user's finger (or mouse) is moving the content / it is still
    // moving after release.
    bool isDragging() const;
    bool isDecelerating() const;

Q_SIGNALS:
    void didScroll();
    // A scroll the user started (drag, flick, wheel) has come to rest.
    void didEndDecelerating();
    // A programmatic animated scroll has finished.
    void didEndScrollingAnimation();

protected:
    // What the concrete list answers; called during layout passes only.
    virtual int listItemCount() = 0;
    virtual CollectionViewCell *listCellForItem(const IndexPath &ip) = 0;
    virtual QSizeF listItemSize(const IndexPath &ip) = 0;
    virtual QMargins listSectionInset() = 0;
    virtual void listDidSelectItem(const IndexPath &ip) = 0;
    virtual void listDidEndDecelerating() {}

    // The data source of the concrete list changed: forget the cells.
    void dataSourceChanged();

    void setListScrollDirection(ScrollDirection direction);
    ScrollDirection listScrollDirection() const { return direction_; }
    void setListSpacing(qreal interitem, qreal line);
    qreal listInteritemSpacing() const { return interitem_; }
    qreal listLineSpacing() const { return lineSpacing_; }
    void invalidateLayout();

    void registerListCell(const QString &identifier, CellFactory factory);
    CollectionViewCell *dequeueListCell(const QString &identifier, const IndexPath &ip);
    int listNumberOfItems() const { return count_; }
    CollectionViewCell *listCellForVisibleItem(const IndexPath &ip) const;
    QList<CollectionViewCell *> listVisibleCells() const;
    QRectF listRectForItem(const IndexPath &ip) const;
    void scrollToListItem(const IndexPath &ip, bool animated, ScrollPosition position);
    void selectListItem(const IndexPath &ip);

    bool viewportEvent(QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;
    // Wheel events the viewport left alone go to the parent, not to the
    // hidden scroll bars.
    void wheelEvent(QWheelEvent *event) override;

private:
    struct Line {
        qreal mainStart = 0;
        qreal mainEnd = 0;
        int first = 0;
        int count = 0;
    };

    void schedulePass();
    void performReload();
    void computeLayout();
    void updateVisibleCells();
    void placeCell(CollectionViewCell *cell, const QRectF &contentRect) const;
    void enqueue(CollectionViewCell *cell);
    void applyOffset(QPointF offset);
    QPointF clampOffset(QPointF offset) const;
    QRectF visibleContentRect(qreal margin) const;
    int itemAt(QPointF contentPos) const;
    qreal pageExtent() const;
    void flashIndicator();
    void scrollerStateChanged(int state);
    void endUserScroll();
    void wheelIdle();
    void scrollAnimated(QPointF target, bool userInitiated);

    // Drags: a press stays a possible tap until it moves; a drag along an
    // axis this list cannot scroll goes to the nearest list above that can.
    FlowListView *ancestorList() const;
    bool canScrollAlong(Qt::Orientation o) const;
    bool ancestorCanScrollAlong(Qt::Orientation o) const;
    FlowListView *dragTargetFor(Qt::Orientation o);
    void beginDrag(QPointF viewportPos, qint64 time);
    void moveDrag(QPointF viewportPos, qint64 time);
    void endDrag(QPointF viewportPos, qint64 time);
    void releasePaged(QPointF viewportPos, qint64 time);
    bool handleMousePress(QMouseEvent *event);
    bool handleMouseMove(QMouseEvent *event);
    bool handleMouseRelease(QMouseEvent *event);
    bool handleWheel(QWheelEvent *event);
    static qint64 now();

    ScrollDirection direction_ = ScrollDirection::Vertical;
    qreal interitem_ = 10;
    qreal lineSpacing_ = 10;
    bool paging_ = false;
    bool bounces_ = true;
    bool showsIndicator_ = true;

    QHash<QString, CellFactory> factories_;
    QHash<QString, QList<CollectionViewCell *>> pool_;
    QHash<int, CollectionViewCell *> visible_;

    int count_ = 0;
    std::vector<QRectF> rects_;
    std::vector<Line> lines_;
    QSizeF contentSize_;
    QPointF offset_;
    QSize laidOutViewport_;

    bool reloadPending_ = false;
    bool passPosted_ = false;
    bool layoutDirty_ = true;
    bool inLayout_ = false;

    QScroller *scroller_ = nullptr;
    bool userScrolling_ = false;
    bool animatingProgrammatic_ = false;
    QPointF animationTarget_;
    qreal dragStartPage_ = 0;
    bool settlingPage_ = false;

    bool pressed_ = false;
    bool pressMayTap_ = false;
    QPointF pressPos_;
    QPointF pressGlobal_;
    qint64 pressTime_ = 0;
    QPointer<FlowListView> dragTarget_;

    QTimer wheelIdle_;

    QWidget *indicator_ = nullptr;
    QTimer indicatorHide_;
};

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

// One section, flow layout: items fill a line across the scrolling axis,
// then the next line. Full lines are spread to the edges; the last line
// keeps the spacing of the lines above it; a lone item is centred across.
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
    CollectionViewDataSource *dataSource() const;
    void setDelegate(CollectionViewDelegate *delegate);
    CollectionViewDelegate *delegate() const;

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

protected:
    int listItemCount() override;
    CollectionViewCell *listCellForItem(const IndexPath &ip) override;
    QSizeF listItemSize(const IndexPath &ip) override;
    QMargins listSectionInset() override;
    void listDidSelectItem(const IndexPath &ip) override;
    void listDidEndDecelerating() override;

private:
    CollectionViewDataSource *liveDataSource() const;
    CollectionViewDelegate *liveDelegate() const;

    QSizeF itemSize_{50, 50};
    QMargins sectionInset_;
    CollectionViewDataSource *dataSource_ = nullptr;
    CollectionViewDelegate *delegate_ = nullptr;
    // Set when they are QObjects, to notice their destruction.
    QPointer<QObject> dataSourceObject_;
    QPointer<QObject> delegateObject_;
    bool dataSourceIsObject_ = false;
    bool delegateIsObject_ = false;
};
