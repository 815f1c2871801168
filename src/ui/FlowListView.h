#pragma once

#include "ui/CollectionViewCell.h"
#include "flowlayout/FlowLayout.h"
#include "ui/IndexPath.h"
#include "ui/ScrollGestures.h"

#include <QAbstractScrollArea>
#include <QHash>
#include <QList>
#include <QMargins>
#include <QPointF>
#include <QRectF>
#include <QSizeF>

#include <functional>

class FlowListFocusRing;
class QKeyEvent;
class ScrollIndicator;

// The machinery CollectionView and TableView are made of: one section of
// items placed by a FlowLayout, cells made by factory and reused by
// identifier, only the visible ones (plus a small margin) alive as widgets,
// the content offset. How the user moves it is ScrollGestures'.
//
// The keyboard: the list takes focus (Tab or a click) and then has a current
// item, marked by a focus ring while the focus came from the keyboard.
// Arrows move it (along the scrolling axis from line to line, across it
// from item to item), Home and End go to the ends, Page Up and Down a
// viewport further; the list scrolls to keep it in view. Return and Space
// select it as a tap does. Up and Down that a control inside a row leaves
// alone move to the next row's like control. Tab leaves the list; the
// controls inside visible cells follow each other in item order.
class FlowListView : public QAbstractScrollArea, private ScrollGestures::Host {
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
    QSizeF contentSize() const { return layout_.contentSize(); }
    // The largest offset the content allows.
    QPointF maximumContentOffset() const;

    // Whole pages (the list's size): one page per swipe or wheel notch.
    void setPagingEnabled(bool enabled) { gestures_.setPagingEnabled(enabled); }
    bool isPagingEnabled() const { return gestures_.isPagingEnabled(); }
    void setBounces(bool bounces) { gestures_.setBounces(bounces); }
    bool bounces() const { return gestures_.bounces(); }
    void setShowsScrollIndicator(bool shows);
    bool showsScrollIndicator() const { return showsIndicator_; }

    // The user's finger (or mouse) is moving the content / it is still
    // moving after release.
    bool isDragging() const { return gestures_.isDragging(); }
    bool isDecelerating() const { return gestures_.isDecelerating(); }

    // Whether the focus ring shows now: the list has the keyboard's focus
    // and its current item is on screen.
    bool showsFocusRing() const;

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
    virtual void listDidEndDecelerating() { }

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
    // -1 when there is none. Setting it does not scroll.
    int listCurrentItem() const { return current_; }
    void setListCurrentItem(int item);

    bool event(QEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
    bool viewportEvent(QEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;
    // Wheel events the viewport left alone go to the parent, not to the
    // hidden scroll bars.
    void wheelEvent(QWheelEvent *event) override;

private:
    friend class FlowListAccessible;
    friend class FlowListCellAccessible;

    // What a key asks of the list.
    enum class KeyMove { None, Previous, Next, LineBefore, LineAfter, PageBefore, PageAfter, First, Last, Activate };
    KeyMove keyMoveFor(const QKeyEvent *event) const;
    // The item a move leads to from the current one (itself at an end);
    // -1 when the move means nothing in this list and the key goes on.
    int keyTarget(KeyMove move) const;
    int itemInLineNearest(int line, qreal across) const;
    // Moves the current item and brings it into view, as the keyboard does.
    void moveCurrent(int item, bool animated);
    // The visible cell holding w, or nullptr.
    CollectionViewCell *cellHolding(const QWidget *w) const;
    // Where focus goes in cell for a control like from.
    static QWidget *likeControl(const QWidget *from, CollectionViewCell *cell);
    // The controls Tab reaches in w, w first, nested lists' in item order.
    static void appendFocusChain(QWidget *w, QList<QWidget *> &out);
    // The first item wholly on screen, else the first partly on screen.
    int firstShownItem() const;
    void announceCurrent();
    void chainFocus();
    void updateFocusRing();

    // ScrollGestures::Host
    QPointF scrollOffset() const override { return offset_; }
    QPointF maximumScrollOffset() const override { return maximumContentOffset(); }
    void setScrollOffset(QPointF offset) override { applyOffset(offset); }
    Qt::Orientation scrollAxis() const override;
    void prepareForGesture() override { layoutIfNeeded(); }
    void tapped(QPointF pressPos, QPointF releasePos) override;
    void scrollAnimationEnded() override;
    void userScrollEnded() override;

    void schedulePass();
    void performReload();
    void computeLayout();
    void updateVisibleCells();
    void placeCell(CollectionViewCell *cell, const QRectF &contentRect) const;
    void enqueue(CollectionViewCell *cell);
    void applyOffset(QPointF offset);
    QPointF clampOffset(QPointF offset) const;
    QRectF visibleContentRect(qreal margin) const;
    void flashIndicator();

    ScrollDirection direction_ = ScrollDirection::Vertical;
    qreal interitem_ = 10;
    qreal lineSpacing_ = 10;
    bool showsIndicator_ = true;

    QHash<QString, CellFactory> factories_;
    QHash<QString, QList<CollectionViewCell *>> pool_;
    QHash<int, CollectionViewCell *> visible_;

    int count_ = 0;
    FlowLayout layout_;
    QPointF offset_;
    QSize laidOutViewport_;

    bool reloadPending_ = false;
    bool passPosted_ = false;
    bool layoutDirty_ = true;
    bool inLayout_ = false;

    ScrollGestures gestures_;
    ScrollIndicator *indicator_ = nullptr;

    int current_ = -1;
    // The ring shows: the focus came while the keyboard was in use, or a
    // key moved it since.
    bool focusVisible_ = false;
    FlowListFocusRing *ring_ = nullptr;
};
