/*
 * Lays out the items of section 0 and keeps cells placed for those near the viewport, recycling
 * the rest through one pool per identifier. Changes to data, spacing or direction set a flag and
 * post a queued pass; layoutIfNeeded then reloads or just recomputes the layout, and
 * updateVisibleCells swaps cells in and out for the current offset_. Scrolling needs no new
 * layout: applyOffset stores the offset and refreshes the cells. inLayout_ blocks re-entry while a
 * pass is calling hooks such as listItemSize and listCellForItem.
 */
#include "platform/ui/FlowListView.h"

#include "platform/ui/ScrollIndicator.h"

#include <QPointer>
#include <QResizeEvent>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

FlowListView::FlowListView(QWidget *parent)
    : QAbstractScrollArea(parent)
    , gestures_(this, viewport(), this)
{
    // Transparent and frameless: the screen's background shows through,
    // and the list's width is its viewport's width.
    setFrameShape(QFrame::NoFrame);
    // The scroll position lives in offset_, not in the scroll bars, so both bars stay off and take
    // no room from the viewport.
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setAutoFillBackground(false);
    viewport()->setAutoFillBackground(false);
    setSizeAdjustPolicy(QAbstractScrollArea::AdjustIgnored);

    indicator_ = new ScrollIndicator(viewport());
}

FlowListView::~FlowListView() = default;

// ---- Data and layout -------------------------------------------------------

void FlowListView::reloadData()
{
    // A reload outranks a plain layout: layoutIfNeeded tests this flag first, and the reload
    // computes the layout as well.
    reloadPending_ = true;
    schedulePass();
}

void FlowListView::invalidateLayout()
{
    layoutDirty_ = true;
    schedulePass();
}

void FlowListView::dataSourceChanged()
{
    reloadData();
}

// Merges requests: ten changes in a row post one pass. The call is bound to this list, so it is
// dropped if the list is destroyed first.
void FlowListView::schedulePass()
{
    if (passPosted_)
        return;
    passPosted_ = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            // Cleared before the pass runs, so a change made during the pass can post another.
            passPosted_ = false;
            layoutIfNeeded();
        },
        Qt::QueuedConnection);
}

// Brings cells up to date now instead of waiting for the posted pass. With nothing pending and an
// unchanged viewport size it does nothing, so callers may use it freely before reading layout_.
void FlowListView::layoutIfNeeded()
{
    if (inLayout_)
        return;
    if (reloadPending_) {
        performReload();
    } else if (layoutDirty_ || laidOutViewport_ != viewport()->size()) {
        inLayout_ = true;
        computeLayout();
        inLayout_ = false;
        updateVisibleCells();
    }
}

void FlowListView::performReload()
{
    // Held while the hooks run, so a hook that scrolls or asks for layout cannot start a second
    // pass over half-updated state.
    inLayout_ = true;
    reloadPending_ = false;
    // Every shown cell goes back to the pool; the data source hands them
    // out again for what it shows now.
    for (CollectionViewCell *cell : std::as_const(visible_))
        enqueue(cell);
    visible_.clear();
    // A negative count is treated as empty; computeLayout uses count_ as a vector size.
    count_ = std::max(0, listItemCount());
    computeLayout();
    inLayout_ = false;
    updateVisibleCells();
}

Qt::Orientation FlowListView::scrollAxis() const
{
    return direction_ == ScrollDirection::Vertical ? Qt::Vertical : Qt::Horizontal;
}

void FlowListView::computeLayout()
{
    // Cleared before the hooks below are called, so an invalidateLayout made from one of them
    // survives for the next pass.
    layoutDirty_ = false;
    const QSize vp = viewport()->size();
    laidOutViewport_ = vp;
    FlowLayout::Metrics metrics;
    metrics.scrollAxis = scrollAxis();
    metrics.viewport = QSizeF(vp);
    metrics.inset = QMarginsF(listSectionInset());
    metrics.interitemSpacing = interitem_;
    metrics.lineSpacing = lineSpacing_;

    std::vector<QSizeF> sizes(static_cast<size_t>(count_));
    for (int i = 0; i < count_; ++i)
        sizes[size_t(i)] = listItemSize(IndexPath{0, i});
    layout_ = FlowLayout(metrics, std::move(sizes));

    // New content may be shorter than the old offset allows, so an idle list is clamped at once.
    // During a gesture or animation gestures_ is told instead, and the offset is not touched here.
    if (gestures_.isIdle())
        offset_ = clampOffset(offset_);
    else
        gestures_.contentChanged();
}

// The viewport's rectangle in content coordinates, widened by the margin at both ends of the
// scroll axis but not across it.
QRectF FlowListView::visibleContentRect(qreal margin) const
{
    QRectF r(offset_, QSizeF(viewport()->size()));
    if (direction_ == ScrollDirection::Vertical)
        return r.adjusted(0, -margin, 0, margin);
    return r.adjusted(-margin, 0, margin, 0);
}

// Makes visible_ match the wanted items in two steps: cells out of range are pooled first, so that
// the second step can reuse them for items coming in. Cells that stay are only moved.
void FlowListView::updateVisibleCells()
{
    if (inLayout_)
        return;
    inLayout_ = true;
    const qreal extent = FlowLayout::along(QSizeF(viewport()->size()), scrollAxis());
    // A little beyond the edges so cells are ready before they show.
    const std::vector<int> wanted = layout_.itemsIn(visibleContentRect(std::max<qreal>(32, extent / 4)));

    for (auto it = visible_.begin(); it != visible_.end();) {
        // The binary search needs itemsIn to return its indices in ascending order.
        if (!std::binary_search(wanted.begin(), wanted.end(), it.key())) {
            enqueue(it.value());
            it = visible_.erase(it);
        } else {
            ++it;
        }
    }

    bool added = false;
    QList<CollectionViewCell *> fresh;
    for (int k : wanted) {
        CollectionViewCell *cell = visible_.value(k);
        if (!cell) {
            // A null cell leaves the item blank; since it is not entered in visible_, the next
            // update asks for it again.
            cell = listCellForItem(IndexPath{0, k});
            if (!cell)
                continue;
            if (cell->parentWidget() != viewport())
                cell->setParent(viewport());
            // Set here too, because the hook may return a cell that did not come from
            // dequeueListCell.
            cell->indexPath_ = IndexPath{0, k};
            visible_.insert(k, cell);
            fresh.append(cell);
            added = true;
        }
        placeCell(cell, layout_.itemRect(k));
    }
    // A newly parented cell is stacked above its siblings and would cover the indicator.
    if (added && indicator_->isVisible())
        indicator_->raise();
    // Released before the nested lists run, as their layout may call back into this list.
    inLayout_ = false;

    // Lists inside new cells take their pending reload in this same pass,
    // so a reused row never paints what it showed before.
    for (CollectionViewCell *cell : std::as_const(fresh)) {
        const auto nested = cell->findChildren<FlowListView *>();
        for (FlowListView *list : nested)
            list->layoutIfNeeded();
    }
}

void FlowListView::placeCell(CollectionViewCell *cell, const QRectF &r) const
{
    // Edges are rounded in content space and the offset as a whole, so
    // scrolling moves cells without ever resizing them.
    const int x0 = qRound(r.left());
    const int y0 = qRound(r.top());
    // An item from 10.4 to 20.6 gets edges 10 and 21, so its height is 11 at any offset. With an
    // offset of 3.6, rounded to 4, it sits at 6. A neighbour starting at 20.6 also rounds to 21,
    // so no gap opens between them.
    const QRect g(x0 - qRound(offset_.x()), y0 - qRound(offset_.y()), qRound(r.right()) - x0, qRound(r.bottom()) - y0);
    if (cell->geometry() != g)
        cell->setGeometry(g);
    if (cell->isHidden())
        cell->show();
}

// Takes a cell out of use. The caller must also remove it from visible_, or the same cell could be
// handed out while still listed there.
void FlowListView::enqueue(CollectionViewCell *cell)
{
    cell->hide();
    if (cell->reuseIdentifier().isEmpty()) {
        // Not made from a registered factory: it cannot be handed out again.
        cell->deleteLater();
        return;
    }
    pool_[cell->reuseIdentifier()].append(cell);
}

void FlowListView::registerListCell(const QString &identifier, CellFactory factory)
{
    factories_.insert(identifier, std::move(factory));
}

// Hands out a pooled cell if there is one, otherwise makes one from the factory. The result is
// null for an unknown identifier, an empty factory or a factory that returns null.
CollectionViewCell *FlowListView::dequeueListCell(const QString &identifier, const IndexPath &ip)
{
    const auto factory = factories_.constFind(identifier);
    if (factory == factories_.constEnd() || !*factory)
        return nullptr;
    CollectionViewCell *cell = nullptr;
    QList<CollectionViewCell *> &free = pool_[identifier];
    if (!free.isEmpty()) {
        cell = free.takeLast();
        // Set before prepareForReuse, so an override already sees the path of the new item.
        cell->indexPath_ = ip;
        cell->prepareForReuse();
        return cell;
    }
    cell = (*factory)();
    if (!cell)
        return nullptr;
    // Without this identifier enqueue would delete the cell instead of pooling it.
    cell->reuseIdentifier_ = identifier;
    cell->indexPath_ = ip;
    cell->setParent(viewport());
    return cell;
}

// Null for an item without a placed cell. Cells in the margin just outside the viewport count as
// visible here.
CollectionViewCell *FlowListView::listCellForVisibleItem(const IndexPath &ip) const
{
    if (ip.section != 0)
        return nullptr;
    return visible_.value(ip.item);
}

QList<CollectionViewCell *> FlowListView::listVisibleCells() const
{
    QList<int> keys = visible_.keys();
    // Sorted so that the cells come back in item order.
    std::sort(keys.begin(), keys.end());
    QList<CollectionViewCell *> cells;
    cells.reserve(keys.size());
    for (int k : keys)
        cells.append(visible_.value(k));
    return cells;
}

QRectF FlowListView::listRectForItem(const IndexPath &ip) const
{
    if (ip.section != 0)
        return {};
    return layout_.itemRect(ip.item);
}

void FlowListView::setListScrollDirection(ScrollDirection direction)
{
    if (direction_ == direction)
        return;
    // An offset along the old axis means nothing on the new one, so the list returns to its start.
    direction_ = direction;
    offset_ = QPointF();
    invalidateLayout();
}

void FlowListView::setListSpacing(qreal interitem, qreal line)
{
    if (interitem_ == interitem && lineSpacing_ == line)
        return;
    interitem_ = interitem;
    lineSpacing_ = line;
    invalidateLayout();
}

void FlowListView::resizeEvent(QResizeEvent *event)
{
    QAbstractScrollArea::resizeEvent(event);
    // A paged list stays on its page.
    const Qt::Orientation axis = scrollAxis();
    // Read before computeLayout, which overwrites laidOutViewport_ with the new size. An offset of
    // 800 at an old extent of 400 is page 2; if the page extent is then 500, the offset becomes
    // 1000.
    const qreal oldExtent = FlowLayout::along(QSizeF(laidOutViewport_), axis);
    const qreal page
        = isPagingEnabled() && oldExtent > 0 ? std::round(FlowLayout::along(offset_, axis) / oldExtent) : -1;
    layoutDirty_ = true;
    // The pending reload computes the layout itself, so laying out the old items now would be
    // wasted.
    if (reloadPending_)
        return;
    inLayout_ = true;
    computeLayout();
    inLayout_ = false;
    if (page >= 0 && gestures_.isIdle())
        offset_ = clampOffset(FlowLayout::pointAlong(page * gestures_.pageExtent(), axis));
    updateVisibleCells();
}

void FlowListView::wheelEvent(QWheelEvent *event)
{
    // The base class would pass the wheel to its scroll bars. Ignoring the event lets it travel on
    // to the parent widget.
    event->ignore();
}

void FlowListView::showEvent(QShowEvent *event)
{
    QAbstractScrollArea::showEvent(event);
    // Runs pending work before the first paint rather than after it; a pass already posted then
    // finds nothing left to do.
    layoutIfNeeded();
}

bool FlowListView::viewportEvent(QEvent *event)
{
    // A value from gestures_ settles the event. Without one it goes to the base class, which
    // forwards events such as resize and wheel to the handlers above.
    if (const std::optional<bool> handled = gestures_.viewportEvent(event))
        return *handled;
    return QAbstractScrollArea::viewportEvent(event);
}

// ---- Offsets -----------------------------------------------------------------

QPointF FlowListView::maximumContentOffset() const
{
    const QSizeF vp(viewport()->size());
    const QSizeF content = layout_.contentSize();
    return QPointF(std::max<qreal>(0, content.width() - vp.width()),
                   std::max<qreal>(0, content.height() - vp.height()));
}

QPointF FlowListView::clampOffset(QPointF p) const
{
    const QPointF max = maximumContentOffset();
    return QPointF(std::clamp<qreal>(p.x(), 0, max.x()), std::clamp<qreal>(p.y(), 0, max.y()));
}

// Takes the offset as given, without clamping. An unchanged offset emits no didScroll; otherwise
// the signal comes last, when the cells already match the new offset.
void FlowListView::applyOffset(QPointF p)
{
    if (p == offset_)
        return;
    offset_ = p;
    updateVisibleCells();
    flashIndicator();
    Q_EMIT didScroll();
}

void FlowListView::setContentOffset(QPointF offset, bool animated)
{
    // The limits must come from the current data, so pending work is done before clamping.
    layoutIfNeeded();
    const QPointF target = clampOffset(offset);
    if (animated) {
        if (target != offset_)
            gestures_.scrollAnimated(target, false);
        return;
    }
    gestures_.stop();
    applyOffset(target);
}

// Works out a target along the scroll axis and leaves clamping to setContentOffset, so centring
// the first item simply stops at 0. An index out of range is ignored.
void FlowListView::scrollToListItem(const IndexPath &ip, bool animated, ScrollPosition position)
{
    layoutIfNeeded();
    if (ip.section != 0 || ip.item < 0 || ip.item >= count_)
        return;
    const Qt::Orientation axis = scrollAxis();
    const QRectF r = layout_.itemRect(ip.item);
    const qreal start = axis == Qt::Vertical ? r.top() : r.left();
    const qreal len = FlowLayout::along(r.size(), axis);
    const qreal extent = FlowLayout::along(QSizeF(viewport()->size()), axis);
    const qreal current = FlowLayout::along(offset_, axis);
    qreal target = current;
    switch (position) {
    case ScrollPosition::Start:
        target = start;
        break;
    case ScrollPosition::Center:
        // An item at 480 with length 80 in an extent of 400 gives 480 + 40 - 200 = 320.
        target = start + len / 2 - extent / 2;
        break;
    case ScrollPosition::End:
        target = start + len - extent;
        break;
    case ScrollPosition::Nearest:
        // Moves as little as possible. At offset 100 with extent 400, an item from 480 to 560 ends
        // past 500, so the target is 160; an item wholly in view leaves the offset alone.
        if (start < current)
            target = start;
        else if (start + len > current + extent)
            target = start + len - extent;
        break;
    }
    setContentOffset(FlowLayout::pointAlong(target, axis), animated);
}

void FlowListView::selectListItem(const IndexPath &ip)
{
    if (ip.section != 0 || ip.item < 0 || ip.item >= count_)
        return;
    listDidSelectItem(ip);
}

// ---- Scroll indicator and gesture outcomes ------------------------------------

void FlowListView::setShowsScrollIndicator(bool shows)
{
    showsIndicator_ = shows;
    if (!shows)
        indicator_->hide();
}

void FlowListView::flashIndicator()
{
    if (!showsIndicator_)
        return;
    const Qt::Orientation axis = scrollAxis();
    indicator_->flash(viewport()->size(), FlowLayout::along(layout_.contentSize(), axis),
                      FlowLayout::along(offset_, axis), axis);
}

void FlowListView::tapped(QPointF pressPos, QPointF releasePos)
{
    // Adding offset_ turns viewport positions into content positions. A press that hits no item,
    // or a release over a different one, selects nothing.
    const int pressed = layout_.itemAt(pressPos + offset_);
    if (pressed >= 0 && pressed == layout_.itemAt(releasePos + offset_))
        listDidSelectItem(IndexPath{0, pressed}); // may delete this list: last
}

void FlowListView::scrollAnimationEnded()
{
    Q_EMIT didEndScrollingAnimation();
}

void FlowListView::userScrollEnded()
{
    // A slot connected to the signal may delete this list, so the hook is called only if it still
    // exists.
    QPointer<FlowListView> self(this);
    Q_EMIT didEndDecelerating();
    if (self)
        listDidEndDecelerating();
}
