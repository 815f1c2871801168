/*
 * Lays out items in lines, shows them with recycled cells and scrolls them by drag, wheel or call.
 * Changes to data or layout mark the list dirty and post one pass; that pass computes all
 * rectangles, then fetches cells for those near the viewport. Input goes through viewportEvent()
 * to a QScroller, whose events come back there and end in applyOffset(), which moves the cells.
 * Nested lists pass a drag to whichever can scroll its way. CollectionView supplies the items by
 * forwarding the list's hooks to a data source and a delegate.
 */
#include "platform/ui/CollectionView.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>
#include <QScrollEvent>
#include <QScrollPrepareEvent>
#include <QScroller>
#include <QScrollerProperties>
#include <QStyleHints>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

namespace {

// Sizes that add up to the available width (w/3 * 3) must still fit.
constexpr qreal kFitTolerance = 0.01;
constexpr int kAnimationMs = 300;
// Quiet time after the last wheel step before wheelIdle() treats the gesture as finished.
constexpr int kWheelIdleMs = 160;
constexpr int kIndicatorHideMs = 700;
constexpr int kIndicatorThickness = 3;
constexpr int kIndicatorMinLength = 24;
// Metres per second, as QScroller measures.
constexpr qreal kFlickVelocity = 0.02;

// A thin bar over the content while it moves; not interactive.
class ScrollIndicator : public QWidget {
public:
    explicit ScrollIndicator(QWidget *parent)
        : QWidget(parent)
    {
        // Presses on the bar reach the viewport under it, so it never gets in the way of a drag or
        // tap.
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAttribute(Qt::WA_NoSystemBackground);
        setFocusPolicy(Qt::NoFocus);
        hide();
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(255, 255, 255, 110));
        // Half the thinner side makes the ends round: a bar 3 thick gets a radius of 1.5.
        const qreal r = std::min(width(), height()) / 2.0;
        p.drawRoundedRect(QRectF(rect()), r, r);
    }
};

// Main is the axis the list scrolls along, cross the one at right angles to it. With these helpers
// the layout and scrolling code is written once for both directions.
qreal mainOf(QPointF p, bool vertical) { return vertical ? p.y() : p.x(); }
qreal mainOf(QSizeF s, bool vertical) { return vertical ? s.height() : s.width(); }
qreal crossOf(QSizeF s, bool vertical) { return vertical ? s.width() : s.height(); }
QPointF alongMain(qreal v, bool vertical) { return vertical ? QPointF(0, v) : QPointF(v, 0); }

} // namespace

FlowListView::FlowListView(QWidget *parent)
    : QAbstractScrollArea(parent)
{
    // Transparent and frameless: the screen's background shows through,
    // and the list's width is its viewport's width.
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setAutoFillBackground(false);
    viewport()->setAutoFillBackground(false);
    setSizeAdjustPolicy(QAbstractScrollArea::AdjustIgnored);

    // The scroller is bound to the viewport, so its ScrollPrepare and Scroll events arrive in
    // viewportEvent(). No gesture is grabbed here; the drag methods feed it by hand.
    scroller_ = QScroller::scroller(viewport());
    QScrollerProperties props = scroller_->scrollerProperties();
    // Drags are recognised here (tap or drag, which list takes it), so the
    // scroller starts moving as soon as it is fed one.
    props.setScrollMetric(QScrollerProperties::DragStartDistance, 0.0005);
    props.setScrollMetric(QScrollerProperties::OvershootDragResistanceFactor, 0.4);
    props.setScrollMetric(QScrollerProperties::OvershootDragDistanceFactor, 0.15);
    props.setScrollMetric(QScrollerProperties::OvershootScrollDistanceFactor, 0.08);
    props.setScrollMetric(QScrollerProperties::OvershootScrollTime, 0.35);
    props.setScrollMetric(QScrollerProperties::FrameRate, QScrollerProperties::Fps60);
    // Content that fits the viewport does not bounce.
    props.setScrollMetric(QScrollerProperties::HorizontalOvershootPolicy, QScrollerProperties::OvershootWhenScrollable);
    props.setScrollMetric(QScrollerProperties::VerticalOvershootPolicy, QScrollerProperties::OvershootWhenScrollable);
    scroller_->setScrollerProperties(props);
    connect(scroller_, &QScroller::stateChanged, this, [this](QScroller::State s) { scrollerStateChanged(int(s)); });

    wheelIdle_.setSingleShot(true);
    wheelIdle_.setInterval(kWheelIdleMs);
    connect(&wheelIdle_, &QTimer::timeout, this, &FlowListView::wheelIdle);

    indicator_ = new ScrollIndicator(viewport());
    indicatorHide_.setSingleShot(true);
    indicatorHide_.setInterval(kIndicatorHideMs);
    connect(&indicatorHide_, &QTimer::timeout, indicator_, &QWidget::hide);
}

FlowListView::~FlowListView() = default;

// ---- Data and layout -------------------------------------------------------

void FlowListView::reloadData()
{
    // Only marks the work. Several changes before the event loop runs again share one pass, and
    // whoever needs the result sooner calls layoutIfNeeded().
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

void FlowListView::schedulePass()
{
    if (passPosted_)
        return;
    passPosted_ = true;
    // With this as the context object, a posted pass is dropped if the list is deleted first.
    QMetaObject::invokeMethod(
        this,
        [this] {
            // Cleared before the work, so that a change made during the pass can post another one.
            passPosted_ = false;
            layoutIfNeeded();
        },
        Qt::QueuedConnection);
}

// Does the pending work now, and nothing if there is none. A reload includes a layout, so it is
// looked at first. inLayout_ turns away calls that data source or delegate callbacks make while a
// pass is running.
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
    inLayout_ = true;
    // Cleared before any callback runs, so a reload asked for by the data source stays pending
    // instead of being lost.
    reloadPending_ = false;
    // Every shown cell goes back to the pool; the data source hands them
    // out again for what it shows now.
    for (CollectionViewCell *cell : std::as_const(visible_))
        enqueue(cell);
    visible_.clear();
    count_ = std::max(0, listItemCount());
    computeLayout();
    // Has to be cleared first, as updateVisibleCells() returns at once while it is set.
    inLayout_ = false;
    updateVisibleCells();
}

// Fills rects_, lines_ and contentSize_ in content coordinates. With 320 available, spacing 5 and
// five items 100 wide, three fit (310 used, a fourth needs 415). The 10 left over widen the two
// gaps to 10, placing items at 0, 110 and 220. The last line holds two and takes over that
// spacing, so its items stand at 0 and 110, under the columns above.
void FlowListView::computeLayout()
{
    layoutDirty_ = false;
    const bool vertical = direction_ == ScrollDirection::Vertical;
    const QSize vp = viewport()->size();
    // Remembered so that layoutIfNeeded() can notice a new size and resizeEvent() can work out the
    // page shown before it.
    laidOutViewport_ = vp;
    const QMargins in = listSectionInset();
    const qreal crossStart = vertical ? in.left() : in.top();
    const qreal crossEnd = vertical ? in.right() : in.bottom();
    const qreal mainStart = vertical ? in.top() : in.left();
    const qreal mainEnd = vertical ? in.bottom() : in.right();
    const qreal avail = (vertical ? vp.width() : vp.height()) - crossStart - crossEnd;

    std::vector<QSizeF> sizes(static_cast<size_t>(count_));
    for (int i = 0; i < count_; ++i) {
        const QSizeF s = listItemSize(IndexPath{0, i});
        // Negative sizes count as 0, so an item cannot move the line backwards.
        sizes[size_t(i)] = QSizeF(std::max<qreal>(0, s.width()), std::max<qreal>(0, s.height()));
    }

    rects_.assign(size_t(count_), QRectF());
    lines_.clear();
    qreal m = mainStart;
    qreal previousSpacing = -1; // spacing of the full lines above
    int i = 0;
    while (i < count_) {
        const int first = i;
        // The first item is taken without a width test. An item wider than the viewport so gets a
        // line to itself, and the loop moves on.
        qreal used = crossOf(sizes[size_t(i)], vertical);
        qreal lineMain = mainOf(sizes[size_t(i)], vertical);
        ++i;
        while (i < count_ && used + interitem_ + crossOf(sizes[size_t(i)], vertical) <= avail + kFitTolerance) {
            used += interitem_ + crossOf(sizes[size_t(i)], vertical);
            lineMain = std::max(lineMain, mainOf(sizes[size_t(i)], vertical));
            ++i;
        }
        const int n = i - first;
        // Full means that more items follow, not that the line reaches the far edge.
        const bool full = i < count_;

        qreal c = crossStart;
        qreal spacing = interitem_;
        // A lone item is centred: 100 wide in 320 starts 110 in. The exception is a last item
        // below justified lines, which keeps to the first column. previousSpacing stays -1 until a
        // full line of two or more has set it.
        if (n == 1 && (full || previousSpacing < 0)) {
            c = crossStart + (avail - crossOf(sizes[size_t(first)], vertical)) / 2;
        } else if (full) {
            // n is at least 2 here, since a full line of one item took the branch above.
            spacing = interitem_ + (avail - used) / (n - 1);
            previousSpacing = spacing;
        } else if (previousSpacing >= 0) {
            spacing = previousSpacing;
        }
        for (int k = first; k < i; ++k) {
            const QSizeF s = sizes[size_t(k)];
            // Items lower than the tallest in their line are centred on it.
            const qreal itemMain = m + (lineMain - mainOf(s, vertical)) / 2;
            rects_[size_t(k)] = vertical ? QRectF(c, itemMain, s.width(), s.height())
                                         : QRectF(itemMain, c, s.width(), s.height());
            c += crossOf(s, vertical) + spacing;
        }
        // Lines go in by rising position, which the binary searches in updateVisibleCells() and
        // itemAt() depend on.
        lines_.push_back(Line{m, m + lineMain, first, n});
        m += lineMain + lineSpacing_;
    }
    // Takes back the spacing added after the last line. Insets of 10 with two lines of 50 spaced 8
    // apart leave m at 126, and the total is 126 - 8 + 10 = 128.
    const qreal mainTotal = (count_ > 0 ? m - lineSpacing_ : mainStart) + mainEnd;
    contentSize_ = vertical ? QSizeF(vp.width(), mainTotal) : QSizeF(mainTotal, vp.height());

    // At rest the offset is simply brought back into range. In motion the scroller owns the
    // position, possibly past an end, so it is made to ask for the new range through ScrollPrepare
    // instead.
    if (scroller_->state() == QScroller::Inactive)
        offset_ = clampOffset(offset_);
    else
        scroller_->resendPrepareEvent();
}

QRectF FlowListView::visibleContentRect(qreal margin) const
{
    QRectF r(offset_, QSizeF(viewport()->size()));
    if (direction_ == ScrollDirection::Vertical)
        return r.adjusted(0, -margin, 0, margin);
    return r.adjusted(-margin, 0, margin, 0);
}

// Brings the shown cells in line with the offset: finds the wanted items, recycles the cells that
// left, fetches the missing ones and places them all. Recycling comes before fetching so a cell
// that just left can serve an item that just came in. The margin is a quarter of the viewport but
// at least 32: 150 for a length of 600, 32 for 100.
void FlowListView::updateVisibleCells()
{
    if (inLayout_)
        return;
    inLayout_ = true;
    const bool vertical = direction_ == ScrollDirection::Vertical;
    const qreal extent = mainOf(QSizeF(viewport()->size()), vertical);
    // A little beyond the edges so cells are ready before they show.
    const QRectF area = visibleContentRect(std::max<qreal>(32, extent / 4));
    const qreal lo = vertical ? area.top() : area.left();
    const qreal hi = vertical ? area.bottom() : area.right();

    std::vector<int> wanted;
    // Finds the first line that ends at or after the start of the area; the loop stops at the
    // first that begins beyond it, so long lists cost little per scroll step.
    auto line = std::lower_bound(lines_.begin(), lines_.end(), lo,
                                 [](const Line &l, qreal v) { return l.mainEnd < v; });
    for (; line != lines_.end() && line->mainStart <= hi; ++line) {
        for (int k = line->first; k < line->first + line->count; ++k) {
            // An empty rectangle intersects nothing, so items of zero size are let in explicitly
            // and still get a cell.
            if (rects_[size_t(k)].intersects(area) || rects_[size_t(k)].isEmpty())
                wanted.push_back(k);
        }
    }

    for (auto it = visible_.begin(); it != visible_.end();) {
        // wanted is in rising order because lines and their items are walked in order, which the
        // binary search needs.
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
            cell = listCellForItem(IndexPath{0, k});
            // An item without a cell stays blank and is asked for again at the next update.
            if (!cell)
                continue;
            if (cell->parentWidget() != viewport())
                cell->setParent(viewport());
            // Set here as well, because the data source may return a cell that did not come from
            // dequeueListCell().
            cell->indexPath_ = IndexPath{0, k};
            visible_.insert(k, cell);
            fresh.append(cell);
            added = true;
        }
        // Cells that stay are placed too, since the offset may have changed under them.
        placeCell(cell, rects_[size_t(k)]);
    }
    // Cells newly added to the viewport would otherwise be stacked over the bar.
    if (added && indicator_->isVisible())
        indicator_->raise();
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
    // An item from 10.4 to 20.6 runs from 10 to 21 and is 11 wide at every offset. Neighbours that
    // share an edge round it alike, so no gap opens between them.
    const QRect g(x0 - qRound(offset_.x()), y0 - qRound(offset_.y()), qRound(r.right()) - x0,
                  qRound(r.bottom()) - y0);
    if (cell->geometry() != g)
        cell->setGeometry(g);
    if (cell->isHidden())
        cell->show();
}

// Pooled cells stay hidden children of the viewport. Callers have to take the cell out of visible_
// themselves, or it would be both shown and free.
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

// Registering an identifier again replaces the factory but leaves cells already pooled under it in
// use.
void FlowListView::registerListCell(const QString &identifier, CellFactory factory)
{
    factories_.insert(identifier, std::move(factory));
}

// Hands out a pooled cell if there is one, else a new one from the factory; null when the
// identifier has no usable factory. The cell has left the pool by then, so the data source should
// return it for the item: otherwise neither visible_ nor the pool knows of it.
CollectionViewCell *FlowListView::dequeueListCell(const QString &identifier, const IndexPath &ip)
{
    const auto factory = factories_.constFind(identifier);
    if (factory == factories_.constEnd() || !*factory)
        return nullptr;
    CollectionViewCell *cell = nullptr;
    QList<CollectionViewCell *> &free = pool_[identifier];
    if (!free.isEmpty()) {
        cell = free.takeLast();
        // Set before prepareForReuse(), so the cell can already see which item it is for.
        cell->indexPath_ = ip;
        cell->prepareForReuse();
        return cell;
    }
    cell = (*factory)();
    if (!cell)
        return nullptr;
    // Without the identifier enqueue() would delete the cell instead of pooling it.
    cell->reuseIdentifier_ = identifier;
    cell->indexPath_ = ip;
    cell->setParent(viewport());
    return cell;
}

CollectionViewCell *FlowListView::listCellForVisibleItem(const IndexPath &ip) const
{
    if (ip.section != 0)
        return nullptr;
    return visible_.value(ip.item);
}

// In item order, and including the cells kept ready in the margin just outside the viewport.
QList<CollectionViewCell *> FlowListView::listVisibleCells() const
{
    QList<int> keys = visible_.keys();
    std::sort(keys.begin(), keys.end());
    QList<CollectionViewCell *> cells;
    cells.reserve(keys.size());
    for (int k : keys)
        cells.append(visible_.value(k));
    return cells;
}

// In content coordinates, as of the last layout; an index out of range gives an empty rectangle.
QRectF FlowListView::listRectForItem(const IndexPath &ip) const
{
    if (ip.section != 0 || ip.item < 0 || size_t(ip.item) >= rects_.size())
        return {};
    return rects_[size_t(ip.item)];
}

// Takes a point in content coordinates, so callers add the offset to a viewport position. A point
// in a gap between lines or items gives -1.
int FlowListView::itemAt(QPointF p) const
{
    const bool vertical = direction_ == ScrollDirection::Vertical;
    const qreal v = mainOf(p, vertical);
    auto line = std::lower_bound(lines_.begin(), lines_.end(), v,
                                 [](const Line &l, qreal x) { return l.mainEnd < x; });
    if (line == lines_.end() || line->mainStart > v)
        return -1;
    for (int k = line->first; k < line->first + line->count; ++k) {
        if (rects_[size_t(k)].contains(p))
            return k;
    }
    return -1;
}

void FlowListView::setListScrollDirection(ScrollDirection direction)
{
    if (direction_ == direction)
        return;
    direction_ = direction;
    // The old offset ran along the other axis and means nothing in the new direction.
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
    const qreal oldExtent = mainOf(QSizeF(laidOutViewport_), direction_ == ScrollDirection::Vertical);
    // Worked out before computeLayout() overwrites laidOutViewport_. At width 400 an offset of 800
    // is page 2; after a resize to 500 that page is at 1000. -1 stands for not paged.
    const qreal page = paging_ && oldExtent > 0
                           ? std::round(mainOf(offset_, direction_ == ScrollDirection::Vertical) / oldExtent)
                           : -1;
    layoutDirty_ = true;
    // The pending reload lays everything out for the new size anyway.
    if (reloadPending_)
        return;
    inLayout_ = true;
    computeLayout();
    inLayout_ = false;
    if (page >= 0 && scroller_->state() == QScroller::Inactive)
        offset_ = clampOffset(alongMain(page * pageExtent(), direction_ == ScrollDirection::Vertical));
    updateVisibleCells();
}

void FlowListView::wheelEvent(QWheelEvent *event)
{
    // The viewport's wheel events are dealt with in handleWheel(). One that reaches this point was
    // declined there, and ignoring it lets it travel on to the parent.
    event->ignore();
}

void FlowListView::showEvent(QShowEvent *event)
{
    QAbstractScrollArea::showEvent(event);
    // Does pending work before the first paint instead of waiting for the posted pass.
    layoutIfNeeded();
}

// ---- Offsets -----------------------------------------------------------------

QPointF FlowListView::maximumContentOffset() const
{
    // Zero along an axis where the content is smaller than the viewport, so clampOffset() has a
    // proper range there.
    const QSizeF vp(viewport()->size());
    return QPointF(std::max<qreal>(0, contentSize_.width() - vp.width()),
                   std::max<qreal>(0, contentSize_.height() - vp.height()));
}

QPointF FlowListView::clampOffset(QPointF p) const
{
    const QPointF max = maximumContentOffset();
    return QPointF(std::clamp<qreal>(p.x(), 0, max.x()), std::clamp<qreal>(p.y(), 0, max.y()));
}

// Moves the content and tells listeners, last of all. It takes the offset unclamped: a bounce has
// to get past the ends, so the other callers clamp first.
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
    // The target has to be clamped against the content as it is now, not as it was before a
    // pending reload.
    layoutIfNeeded();
    const QPointF target = clampOffset(offset);
    if (animated) {
        // With nowhere to go no animation starts, and so didEndScrollingAnimation is not emitted
        // either.
        if (target != offset_)
            scrollAnimated(target, false);
        return;
    }
    // A scroller still moving would overwrite the new offset with its next Scroll event.
    if (scroller_->state() != QScroller::Inactive)
        scroller_->stop();
    applyOffset(target);
}

// The flags are set before scrollTo(), because scrollerStateChanged() reads them to decide which
// end to report: didEndScrollingAnimation for a call from code, endUserScroll() for a gesture. The
// target is kept for handleWheel(), which counts further pages from it.
void FlowListView::scrollAnimated(QPointF target, bool userInitiated)
{
    animatingProgrammatic_ = !userInitiated;
    userScrolling_ = userInitiated;
    animationTarget_ = target;
    scroller_->scrollTo(target, kAnimationMs);
}

void FlowListView::scrollToListItem(const IndexPath &ip, bool animated, ScrollPosition position)
{
    layoutIfNeeded();
    if (ip.section != 0 || ip.item < 0 || ip.item >= count_)
        return;
    const bool vertical = direction_ == ScrollDirection::Vertical;
    const QRectF r = rects_[size_t(ip.item)];
    const qreal start = vertical ? r.top() : r.left();
    const qreal len = mainOf(r.size(), vertical);
    const qreal extent = mainOf(QSizeF(viewport()->size()), vertical);
    const qreal current = mainOf(offset_, vertical);
    qreal target = current;
    // Nearest moves just far enough: with offset 100 and extent 300, an item from 380 to 430 ends
    // past 400, so the target is 430 - 300 = 130. An item already in full view leaves the offset
    // alone. Results outside the content are clamped by setContentOffset().
    switch (position) {
    case ScrollPosition::Start:
        target = start;
        break;
    case ScrollPosition::Center:
        target = start + len / 2 - extent / 2;
        break;
    case ScrollPosition::End:
        target = start + len - extent;
        break;
    case ScrollPosition::Nearest:
        if (start < current)
            target = start;
        else if (start + len > current + extent)
            target = start + len - extent;
        break;
    }
    setContentOffset(alongMain(target, vertical), animated);
}

// Reports the item just as a tap on it would; an index out of range is ignored.
void FlowListView::selectListItem(const IndexPath &ip)
{
    if (ip.section != 0 || ip.item < 0 || ip.item >= count_)
        return;
    listDidSelectItem(ip);
}

void FlowListView::setPagingEnabled(bool enabled)
{
    // Does not move the list; the next drag release or wheel step is the first to follow it.
    paging_ = enabled;
}

// Works in two places: the scroller's policy here, and bounces_ in viewportEvent(), which leaves
// any overshoot out of the offset.
void FlowListView::setBounces(bool bounces)
{
    bounces_ = bounces;
    QScrollerProperties props = scroller_->scrollerProperties();
    const QVariant policy = bounces ? QScrollerProperties::OvershootWhenScrollable : QScrollerProperties::OvershootAlwaysOff;
    props.setScrollMetric(QScrollerProperties::HorizontalOvershootPolicy, policy);
    props.setScrollMetric(QScrollerProperties::VerticalOvershootPolicy, policy);
    scroller_->setScrollerProperties(props);
}

void FlowListView::setShowsScrollIndicator(bool shows)
{
    showsIndicator_ = shows;
    if (!shows)
        indicator_->hide();
}

// A page is one viewport length. It is 0 for an empty viewport, which beginDrag() and endDrag()
// test for before a page number is worked out.
qreal FlowListView::pageExtent() const
{
    return mainOf(QSizeF(viewport()->size()), direction_ == ScrollDirection::Vertical);
}

bool FlowListView::isDragging() const
{
    return scroller_->state() == QScroller::Dragging;
}

bool FlowListView::isDecelerating() const
{
    // The scroller is also in the Scrolling state during animations. Those started by code are
    // left out, while a page settling after a gesture counts.
    return scroller_->state() == QScroller::Scrolling && !animatingProgrammatic_;
}

void FlowListView::flashIndicator()
{
    if (!showsIndicator_)
        return;
    const bool vertical = direction_ == ScrollDirection::Vertical;
    const QSize vp = viewport()->size();
    const qreal content = mainOf(contentSize_, vertical);
    const qreal extent = mainOf(QSizeF(vp), vertical);
    // Returning here also keeps the divisions below from zero, as max is more than 0.5 afterwards.
    if (content <= extent + 0.5 || extent <= 0) {
        indicator_->hide();
        return;
    }
    // For a viewport of 404 and content of 1616 the track is 400 and the bar 400 * 404 / 1616 =
    // 100 long. Halfway, at offset 606 of 1212, it starts at 2 + 300 * 0.5 = 152. Pulled 30 past
    // an end it shrinks to 70, and never below kIndicatorMinLength.
    const qreal track = extent - 4;
    const qreal max = content - extent;
    const qreal pos = mainOf(offset_, vertical);
    // Shrinks while the content is pulled past an end.
    const qreal over = pos < 0 ? -pos : (pos > max ? pos - max : 0);
    const qreal len = std::max<qreal>(kIndicatorMinLength, track * extent / content - over);
    const qreal at = 2 + (track - len) * std::clamp<qreal>(pos / max, 0, 1);
    if (vertical)
        indicator_->setGeometry(vp.width() - kIndicatorThickness - 2, qRound(at), kIndicatorThickness, qRound(len));
    else
        indicator_->setGeometry(qRound(at), vp.height() - kIndicatorThickness - 2, qRound(len), kIndicatorThickness);
    if (indicator_->isHidden()) {
        indicator_->show();
        indicator_->raise();
    }
    // Each movement restarts the timer, so the bar goes away only after the list has been still
    // for a while.
    indicatorHide_.start();
}

// ---- Scroller, mouse, wheel -------------------------------------------------

qint64 FlowListView::now()
{
    // One monotonic clock for all lists: a press timed by one list may be handed to another as the
    // start of its drag.
    static QElapsedTimer clock = [] {
        QElapsedTimer t;
        t.start();
        return t;
    }();
    return clock.elapsed();
}

// Acts when the scroller comes to rest. The offset is settled first, so that listeners to the end
// signals see the final position.
void FlowListView::scrollerStateChanged(int state)
{
    if (state != QScroller::Inactive)
        return;
    const QPointF settled = clampOffset(offset_);
    if (settled != offset_)
        applyOffset(settled);
    if (animatingProgrammatic_) {
        animatingProgrammatic_ = false;
        Q_EMIT didEndScrollingAnimation();
    }
    // The end is held back while wheel steps may still follow, as wheelIdle() will report it, and
    // during the release in releasePaged(), which goes on to a page and ends the gesture itself.
    if (userScrolling_ && !wheelIdle_.isActive() && !settlingPage_)
        endUserScroll();
}

void FlowListView::endUserScroll()
{
    // Cleared first, so a gesture is reported as ended once even if a slot starts or stops a
    // scroll.
    userScrolling_ = false;
    // A slot may delete the list, and then the hook must not be called.
    QPointer<FlowListView> self(this);
    Q_EMIT didEndDecelerating();
    if (self)
        listDidEndDecelerating();
}

FlowListView *FlowListView::ancestorList() const
{
    for (QWidget *w = parentWidget(); w; w = w->parentWidget()) {
        if (auto *list = qobject_cast<FlowListView *>(w))
            return list;
    }
    return nullptr;
}

bool FlowListView::canScrollAlong(Qt::Orientation o) const
{
    const QPointF max = maximumContentOffset();
    // An excess of half a pixel or less comes from rounding and does not count as scrollable.
    return (o == Qt::Horizontal ? max.x() : max.y()) > 0.5;
}

bool FlowListView::ancestorCanScrollAlong(Qt::Orientation o) const
{
    for (QWidget *w = parentWidget(); w; w = w->parentWidget()) {
        // Tested before the general scroll area, which a FlowListView is too: its scroll bars are
        // off, so its content decides, while other areas are judged by the range of their bars.
        if (auto *list = qobject_cast<FlowListView *>(w)) {
            if (list->canScrollAlong(o))
                return true;
        } else if (auto *area = qobject_cast<QAbstractScrollArea *>(w)) {
            const QScrollBar *bar = o == Qt::Horizontal ? area->horizontalScrollBar() : area->verticalScrollBar();
            if (bar->maximum() > bar->minimum())
                return true;
        }
    }
    return false;
}

// The nearest list, starting with this one, that can scroll along the drag. A vertical drag on a
// horizontal row inside a vertical list so moves the outer list. If none can, this list takes it.
FlowListView *FlowListView::dragTargetFor(Qt::Orientation o)
{
    for (FlowListView *list = this; list; list = list->ancestorList()) {
        if (list->canScrollAlong(o))
            return list;
    }
    return this;
}

// Position and time are those of the original press, in this list's viewport coordinates, so the
// scroller counts the whole movement. Clearing animatingProgrammatic_ means an animation caught by
// the drag is not reported as finished. The starting page limits how far releasePaged() may go.
void FlowListView::beginDrag(QPointF pos, qint64 time)
{
    layoutIfNeeded();
    const qreal page = pageExtent();
    dragStartPage_ = page > 0 ? std::round(mainOf(offset_, direction_ == ScrollDirection::Vertical) / page) : 0;
    userScrolling_ = true;
    animatingProgrammatic_ = false;
    scroller_->handleInput(QScroller::InputPress, pos, time);
}

void FlowListView::moveDrag(QPointF pos, qint64 time)
{
    scroller_->handleInput(QScroller::InputMove, pos, time);
}

void FlowListView::endDrag(QPointF pos, qint64 time)
{
    if (paging_ && pageExtent() > 0) {
        releasePaged(pos, time);
        return;
    }
    scroller_->handleInput(QScroller::InputRelease, pos, time);
    // Released without moving and nothing to settle: the scroller may
    // already be at rest without passing through a state change.
    if (scroller_->state() == QScroller::Inactive && userScrolling_)
        endUserScroll();
}

void FlowListView::releasePaged(QPointF pos, qint64 time)
{
    // One page per swipe: the nearest page, or the next one in the
    // direction of a flick, never more than one from where the drag began.
    const bool vertical = direction_ == ScrollDirection::Vertical;
    // Read before the release, which changes what the scroller is doing.
    const qreal velocity = mainOf(scroller_->velocity(), vertical);
    settlingPage_ = true;
    scroller_->handleInput(QScroller::InputRelease, pos, time);
    settlingPage_ = false;

    const qreal page = pageExtent();
    const qreal current = mainOf(offset_, vertical);
    qreal target = std::round(current / page);
    // The step is added only if rounding went back against the flick. With pages of 400 and a drag
    // from page 1, a release at 520 rounds to page 1; a forward flick makes it 2 and goes to 800,
    // a slow release returns to 400. At 650 rounding gives 2 already and nothing is added.
    if (velocity > kFlickVelocity && target * page < current - 0.5)
        target += 1;
    else if (velocity < -kFlickVelocity && target * page > current + 0.5)
        target -= 1;
    target = std::clamp(target, dragStartPage_ - 1, dragStartPage_ + 1);
    const QPointF to = clampOffset(alongMain(target * page, vertical));
    // Without any movement no state change would follow, so the gesture is ended directly.
    if (to != offset_ || scroller_->state() != QScroller::Inactive)
        scrollAnimated(to, true);
    else
        endUserScroll();
}

// Begins a tap or a drag, to be decided by the moves that follow. Buttons other than the left are
// ignored and left to the parent. A double click comes here as well, so the second of two quick
// clicks is an ordinary press.
bool FlowListView::handleMousePress(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton) {
        event->ignore();
        return false;
    }
    layoutIfNeeded();
    pressed_ = true;
    pressPos_ = event->position();
    pressGlobal_ = event->globalPosition();
    pressTime_ = now();
    dragTarget_ = nullptr;
    pressMayTap_ = true;
    // A press on moving content catches it (this list or one above), and
    // is then no tap.
    for (FlowListView *list = this; list; list = list->ancestorList()) {
        if (list->scroller_->state() == QScroller::Scrolling) {
            pressMayTap_ = false;
            dragTarget_ = list;
            list->beginDrag(list->viewport()->mapFromGlobal(pressGlobal_), pressTime_);
            break;
        }
    }
    event->accept();
    return true;
}

bool FlowListView::handleMouseMove(QMouseEvent *event)
{
    if (!pressed_ || !(event->buttons() & Qt::LeftButton)) {
        event->ignore();
        return false;
    }
    const QPointF global = event->globalPosition();
    const qint64 t = now();
    if (!dragTarget_) {
        const QPointF d = global - pressGlobal_;
        // Until the pointer has gone far enough the press remains a possible tap, and the event is
        // consumed without moving anything.
        if (std::abs(d.x()) + std::abs(d.y()) < QGuiApplication::styleHints()->startDragDistance()) {
            event->accept();
            return true;
        }
        pressMayTap_ = false;
        // The direction is settled once, at this moment: 7 across and 5 down makes a horizontal
        // drag. The list chosen keeps the drag until release, even if the pointer then turns.
        const Qt::Orientation o = std::abs(d.x()) >= std::abs(d.y()) ? Qt::Horizontal : Qt::Vertical;
        dragTarget_ = dragTargetFor(o);
        dragTarget_->beginDrag(dragTarget_->viewport()->mapFromGlobal(pressGlobal_), pressTime_);
    }
    // Mapped from the global position, because the target may be another list and this one may be
    // moving inside it.
    dragTarget_->moveDrag(dragTarget_->viewport()->mapFromGlobal(global), t);
    event->accept();
    return true;
}

bool FlowListView::handleMouseRelease(QMouseEvent *event)
{
    if (!pressed_ || event->button() != Qt::LeftButton) {
        event->ignore();
        return false;
    }
    pressed_ = false;
    event->accept();
    if (dragTarget_) {
        // The press state is cleared before endDrag(), which can run slots and hooks that start
        // something new or delete a list.
        QPointer<FlowListView> target = dragTarget_;
        dragTarget_ = nullptr;
        target->endDrag(target->viewport()->mapFromGlobal(event->globalPosition()), now());
        return true;
    }
    if (!pressMayTap_)
        return true;
    pressMayTap_ = false;
    // Adding the offset turns viewport positions into content positions. Press and release have to
    // fall on the same item, so sliding off it or into a gap selects nothing.
    const int pressed = itemAt(pressPos_ + offset_);
    if (pressed >= 0 && pressed == itemAt(event->position() + offset_))
        listDidSelectItem(IndexPath{0, pressed}); // may delete this list: last
    return true;
}

// Returns false, with the event ignored, when the step is not for this list, so that one around it
// can take it. Pixel deltas are used as they are. Otherwise one notch is 120 units: with 3 lines
// per notch it moves 3 * 20 = 60 pixels. The sign is turned because rolling up lowers the offset.
bool FlowListView::handleWheel(QWheelEvent *event)
{
    layoutIfNeeded();
    const bool vertical = direction_ == ScrollDirection::Vertical;
    const bool precise = !event->pixelDelta().isNull();
    QPointF delta = precise ? -QPointF(event->pixelDelta())
                            : -QPointF(event->angleDelta()) / 120.0 * (QApplication::wheelScrollLines() * 20);
    const bool sideways = std::abs(delta.x()) > std::abs(delta.y());

    qreal along = 0;
    if (vertical) {
        if (sideways || !canScrollAlong(Qt::Vertical)) {
            event->ignore();
            return false;
        }
        along = delta.y();
    } else if (sideways) {
        if (!canScrollAlong(Qt::Horizontal)) {
            event->ignore();
            return false;
        }
        along = delta.x();
    } else {
        // A vertical wheel moves a horizontal list, unless a list or scroll
        // area around it scrolls vertically: then it is meant for that one.
        if (!canScrollAlong(Qt::Horizontal) || ancestorCanScrollAlong(Qt::Vertical)) {
            event->ignore();
            return false;
        }
        along = delta.y();
    }
    event->accept();
    // A step without movement is still consumed, so it does not scroll something further out.
    if (qFuzzyIsNull(along))
        return true;

    if (paging_ && !precise) {
        // A notch turns one page.
        const qreal page = pageExtent();
        const bool animating = scroller_->state() == QScroller::Scrolling;
        // Counting from the running animation's target lets quick notches add up. With pages of
        // 400, a second notch at offset 120 starts from 400 and goes on to 800, where the offset
        // itself would give 400 again.
        const qreal from = mainOf(animating ? animationTarget_ : offset_, vertical);
        const qreal next = (std::round(from / page) + (along > 0 ? 1 : -1)) * page;
        scrollAnimated(clampOffset(alongMain(next, vertical)), true);
        return true;
    }
    if (scroller_->state() != QScroller::Inactive)
        scroller_->stop();
    // Set after stop(), whose state change may end the previous gesture and clear the flag.
    userScrolling_ = true;
    // Restarted by every step, so wheelIdle() runs once, after the last.
    wheelIdle_.start();
    applyOffset(clampOffset(offset_ + alongMain(along, vertical)));
    return true;
}

void FlowListView::wheelIdle()
{
    // The scroller's own state change will end the gesture when it comes to rest.
    if (scroller_->state() != QScroller::Inactive)
        return;
    if (paging_) {
        const bool vertical = direction_ == ScrollDirection::Vertical;
        const qreal page = pageExtent();
        // Fine wheel steps can leave a paged list between pages. With pages of 400, 520 goes back
        // to 400 and 610 goes on to 800. The animation then ends the gesture, so this returns
        // without doing so.
        const QPointF snapped = clampOffset(alongMain(std::round(mainOf(offset_, vertical) / page) * page, vertical));
        if (snapped != offset_) {
            scrollAnimated(snapped, true);
            return;
        }
    }
    if (userScrolling_)
        endUserScroll();
}

bool FlowListView::viewportEvent(QEvent *event)
{
    switch (event->type()) {
    case QEvent::ScrollPrepare: {
        auto *se = static_cast<QScrollPrepareEvent *>(event);
        if (!inLayout_)
            layoutIfNeeded();
        const QPointF max = maximumContentOffset();
        se->setViewportSize(QSizeF(viewport()->size()));
        // The range is that of the offset, not of the content: content 1600 long in a viewport of
        // 400 gives 0 to 1200.
        se->setContentPosRange(QRectF(0, 0, max.x(), max.y()));
        se->setContentPos(clampOffset(offset_));
        se->accept();
        return true;
    }
    case QEvent::Scroll: {
        auto *se = static_cast<QScrollEvent *>(event);
        // contentPos() stays within the range and the overshoot comes separately; adding them
        // carries the offset past the end, for instance 1200 + 30 = 1230.
        applyOffset(se->contentPos() + (bounces_ ? se->overshootDistance() : QPointF()));
        return true;
    }
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
        return handleMousePress(static_cast<QMouseEvent *>(event));
    case QEvent::MouseMove:
        return handleMouseMove(static_cast<QMouseEvent *>(event));
    case QEvent::MouseButtonRelease:
        return handleMouseRelease(static_cast<QMouseEvent *>(event));
    case QEvent::Wheel:
        return handleWheel(static_cast<QWheelEvent *>(event));
    default:
        return QAbstractScrollArea::viewportEvent(event);
    }
}

// ---- CollectionView ---------------------------------------------------------

QSizeF CollectionViewDelegate::collectionViewSizeForItemAt(CollectionView *cv, const IndexPath &)
{
    // A delegate that does not override this leaves the view's common item size in force; the
    // inset below works the same way.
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

// Any number other than that of Horizontal means vertical.
void CollectionView::setScrollDirection(int direction)
{
    setListScrollDirection(direction == int(ScrollDirection::Horizontal) ? ScrollDirection::Horizontal
                                                                          : ScrollDirection::Vertical);
}

void CollectionView::setMinimumInteritemSpacing(qreal spacing)
{
    // Both spacings are set together, so the other one is passed back unchanged.
    setListSpacing(spacing, listLineSpacing());
}

void CollectionView::setMinimumLineSpacing(qreal spacing)
{
    setListSpacing(listInteritemSpacing(), spacing);
}

void CollectionView::setItemSize(QSizeF size)
{
    // Used where there is no delegate or the delegate keeps its default.
    itemSize_ = size;
    invalidateLayout();
}

void CollectionView::setSectionInset(QMargins inset)
{
    sectionInset_ = inset;
    invalidateLayout();
}

// The source is not owned. If it is a QObject, its destruction shows in dataSourceObject_ and the
// view turns empty at its next reload. Any other source has to outlive the view or be replaced
// first.
void CollectionView::setDataSource(CollectionViewDataSource *dataSource)
{
    dataSource_ = dataSource;
    dataSourceObject_ = dataSource ? dynamic_cast<QObject *>(dataSource) : nullptr;
    dataSourceIsObject_ = dataSourceObject_ != nullptr;
    dataSourceChanged();
}

CollectionViewDataSource *CollectionView::dataSource() const
{
    return liveDataSource();
}

void CollectionView::setDelegate(CollectionViewDelegate *delegate)
{
    delegate_ = delegate;
    delegateObject_ = delegate ? dynamic_cast<QObject *>(delegate) : nullptr;
    delegateIsObject_ = delegateObject_ != nullptr;
    // The delegate gives sizes and insets but no cells, so a new layout is enough and no reload is
    // needed.
    invalidateLayout();
}

CollectionViewDelegate *CollectionView::delegate() const
{
    return liveDelegate();
}

CollectionViewDataSource *CollectionView::liveDataSource() const
{
    // An object that was there and is now null has been destroyed, so the plain pointer beside it
    // must not be used. The delegate is looked up by the same rule.
    return dataSourceIsObject_ && !dataSourceObject_ ? nullptr : dataSource_;
}

CollectionViewDelegate *CollectionView::liveDelegate() const
{
    return delegateIsObject_ && !delegateObject_ ? nullptr : delegate_;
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

// The view has a single section, number 0. Without a live data source it is empty.
int CollectionView::listItemCount()
{
    CollectionViewDataSource *ds = liveDataSource();
    return ds ? ds->collectionViewNumberOfItemsInSection(this, 0) : 0;
}

CollectionViewCell *CollectionView::listCellForItem(const IndexPath &ip)
{
    CollectionViewDataSource *ds = liveDataSource();
    return ds ? ds->collectionViewCellForItemAt(this, ip) : nullptr;
}

QSizeF CollectionView::listItemSize(const IndexPath &ip)
{
    CollectionViewDelegate *d = liveDelegate();
    return d ? d->collectionViewSizeForItemAt(this, ip) : itemSize_;
}

QMargins CollectionView::listSectionInset()
{
    CollectionViewDelegate *d = liveDelegate();
    return d ? d->collectionViewInsetForSection(this, 0) : sectionInset_;
}

void CollectionView::listDidSelectItem(const IndexPath &ip)
{
    // The delegate is looked up at the moment of the call, since it may have gone since the last
    // layout.
    if (CollectionViewDelegate *d = liveDelegate())
        d->collectionViewDidSelectItemAt(this, ip);
}

void CollectionView::listDidEndDecelerating()
{
    if (CollectionViewDelegate *d = liveDelegate())
        d->collectionViewDidEndDecelerating(this);
}
