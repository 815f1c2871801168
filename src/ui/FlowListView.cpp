/*
 * Scrolls a flow layout of reusable cells and makes it usable by touch, keyboard and assistive
 * technology. Changes to data, spacing or direction only set a flag and queue one pass; that pass
 * fetches count and sizes, rebuilds layout_, then asks for cells near the viewport and places them
 * relative to offset_. A new offset goes through applyOffset(), which refreshes the cells before
 * it emits didScroll(). visible_ maps item numbers to the cells in use, pool_ keeps the hidden
 * ones, and current_ is the item that keys, focus ring and accessibility classes share. inLayout_
 * keeps these steps from re-entering each other.
 */
#include "ui/FlowListView.h"

#include "ui/ScrollIndicator.h"
#include "ui/Theme.h"

#include <QAccessibleWidget>
#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QResizeEvent>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>
#include <vector>

// ---- Focus ring and assistive technology -----------------------------------

// Drawn over the current cell, so covers and rows alike show it: a band of
// the accent colour along the cell's edge with a dark line inside it that
// keeps it apart from light content.
class FlowListFocusRing : public QWidget {
public:
    explicit FlowListFocusRing(QWidget *viewport)
        : QWidget(viewport)
    {
        // The ring lies on top of the cell, so without this it would take the presses meant for
        // the cell.
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setFocusPolicy(Qt::NoFocus);
        hide();
    }

    void setRadius(qreal radius)
    {
        if (radius_ == radius)
            return;
        radius_ = radius;
        update();
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const qreal w = Theme::focusRingWidth;
        const QRectF outer(rect());
        // The radius shrinks with the inset so that inner and outer curves stay parallel: radius 8
        // at inset 3 becomes 5. A square ring (radius 0) stays square because of the lower bound.
        const auto rounded = [this](const QRectF &r, qreal inset) {
            QPainterPath path;
            const qreal radius = std::max<qreal>(0, radius_ - inset);
            path.addRoundedRect(r.adjusted(inset, inset, -inset, -inset), radius, radius);
            return path;
        };
        p.fillPath(rounded(outer, 0).subtracted(rounded(outer, w)), Theme::accent);
        QColor separator = Theme::background;
        separator.setAlpha(200);
        // One pixel wide, from w to w + 1 inside the edge, so it touches the accent band without
        // overlapping it.
        p.fillPath(rounded(outer, w).subtracted(rounded(outer, w + 1)), separator);
    }

private:
    qreal radius_ = 0;
};

// A list for assistive technology: its items are the cells on screen (not
// the viewport and its bars).
class FlowListAccessible : public QAccessibleWidget {
public:
    explicit FlowListAccessible(FlowListView *list)
        : QAccessibleWidget(list, QAccessible::List)
    {
    }

    FlowListView *list() const { return static_cast<FlowListView *>(widget()); }

    // childCount(), child() and indexOfChild() all use the item order of listVisibleCells(), so
    // their indexes agree. Cells prepared just beyond the edges count as children too.
    int childCount() const override { return int(list()->listVisibleCells().size()); }
    QAccessibleInterface *child(int index) const override
    {
        const QList<CollectionViewCell *> cells = list()->listVisibleCells();
        return index >= 0 && index < cells.size() ? QAccessible::queryAccessibleInterface(cells[index]) : nullptr;
    }
    int indexOfChild(const QAccessibleInterface *child) const override
    {
        if (!child)
            return -1;
        // An object that is no cell casts to null, which is not in the list, so the answer is -1
        // again.
        return int(list()->listVisibleCells().indexOf(qobject_cast<CollectionViewCell *>(child->object())));
    }
    // Widget focus stays on the list while arrows move current_, so the current cell is reported
    // in its place. When a control inside a cell has the focus, the base class finds it.
    QAccessibleInterface *focusChild() const override
    {
        FlowListView *l = list();
        if (l->hasFocus() && l->current_ >= 0) {
            if (CollectionViewCell *cell = l->visible_.value(l->current_))
                return QAccessible::queryAccessibleInterface(cell);
        }
        return QAccessibleWidget::focusChild();
    }
    QAccessibleInterface *childAt(int x, int y) const override
    {
        const QList<CollectionViewCell *> cells = list()->listVisibleCells();
        for (CollectionViewCell *cell : cells) {
            // Accessibility points are in screen coordinates, hence the mapping of the cell's
            // corner to global.
            if (cell->isVisible() && QRect(cell->mapToGlobal(QPoint(0, 0)), cell->size()).contains(x, y))
                return QAccessible::queryAccessibleInterface(cell);
        }
        return nullptr;
    }
};

// A cell as an item of its list: named by its accessible name or its first
// label, focused while it is the current item of a focused list, pressed as
// a tap selects it.
class FlowListCellAccessible : public QAccessibleWidget {
public:
    explicit FlowListCellAccessible(CollectionViewCell *cell)
        : QAccessibleWidget(cell, cell->accessibleRole())
    {
    }

    CollectionViewCell *cell() const { return static_cast<CollectionViewCell *>(widget()); }
    // A cell sits in the list's viewport, so the list is its grandparent. The viewport comparison
    // rejects a cell placed in some other child of a list; callers must expect null.
    FlowListView *list() const
    {
        QWidget *viewport = cell()->parentWidget();
        auto *l = viewport ? qobject_cast<FlowListView *>(viewport->parentWidget()) : nullptr;
        return l && l->viewport() == viewport ? l : nullptr;
    }

    // Skips the viewport, to match FlowListAccessible, which names the cells as its direct
    // children.
    QAccessibleInterface *parent() const override
    {
        if (FlowListView *l = list())
            return QAccessible::queryAccessibleInterface(l);
        return QAccessibleWidget::parent();
    }

    QString text(QAccessible::Text t) const override
    {
        // With no accessible name or description set, the first label gives the name and the
        // others the description. Labels "Song", "Band" and "Live" give the name "Song" and the
        // description "Band", newline, "Live". Without labels both are empty.
        if (t == QAccessible::Name && cell()->accessibleName().isEmpty())
            return labelTexts().value(0);
        if (t == QAccessible::Description && cell()->accessibleDescription().isEmpty())
            return labelTexts().mid(1).join(QLatin1Char('\n'));
        return QAccessibleWidget::text(t);
    }

    QAccessible::State state() const override
    {
        QAccessible::State s = QAccessibleWidget::state();
        FlowListView *l = list();
        s.focusable = l && l->focusPolicy() != Qt::NoFocus;
        // A pooled cell keeps its last index path, so an equal item number is not enough: visible_
        // must also hold this very cell for that item.
        s.focused
            = l && l->hasFocus() && l->current_ == cell()->indexPath().item && l->visible_.value(l->current_) == cell();
        s.selectable = true;
        s.selected = cell()->isSelected();
        return s;
    }

    QStringList actionNames() const override { return {QAccessibleActionInterface::pressAction()}; }
    void doAction(const QString &name) override
    {
        FlowListView *l = list();
        // The index path may be out of date by the time the action arrives; selectListItem()
        // checks its range.
        if (l && name == QAccessibleActionInterface::pressAction())
            l->selectListItem(cell()->indexPath());
    }
    QStringList keyBindingsForAction(const QString &) const override { return {}; }

private:
    // The texts the cell shows, in the order its labels were laid out.
    QStringList labelTexts() const
    {
        QStringList texts;
        const QList<QLabel *> labels = cell()->findChildren<QLabel *>();
        for (const QLabel *label : labels) {
            // Visibility is asked relative to the cell, so labels still count while the cell or
            // its window is hidden, but those the cell itself has hidden do not.
            if (label->isVisibleTo(cell()) && !label->text().isEmpty())
                texts.append(label->text());
        }
        return texts;
    }
};

namespace {

// Qt offers every object that needs an interface to the installed factories; null leaves the
// object to the others.
QAccessibleInterface *listAccessibleFactory(const QString &, QObject *object)
{
    if (auto *list = qobject_cast<FlowListView *>(object))
        return new FlowListAccessible(list);
    if (auto *cell = qobject_cast<CollectionViewCell *>(object))
        return new FlowListCellAccessible(cell);
    return nullptr;
}

} // namespace

FlowListView::FlowListView(QWidget *parent)
    : QAbstractScrollArea(parent)
    , gestures_(this, viewport(), this)
{
    // A static initialiser runs once per process, so the factory is installed once however many
    // lists are made.
    static const bool accessibleInstalled = [] {
        QAccessible::installFactory(listAccessibleFactory);
        return true;
    }();
    Q_UNUSED(accessibleInstalled);

    // Transparent and frameless: the screen's background shows through,
    // and the list's width is its viewport's width.
    setFrameShape(QFrame::NoFrame);
    // The scroll area's bars play no part: offset_ is the only scroll position, and indicator_
    // shows it.
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setAutoFillBackground(false);
    viewport()->setAutoFillBackground(false);
    setSizeAdjustPolicy(QAbstractScrollArea::AdjustIgnored);

    indicator_ = new ScrollIndicator(viewport());
    ring_ = new FlowListFocusRing(viewport());

    // Tab reaches the list; a click too, without showing the ring.
    setFocusPolicy(Qt::StrongFocus);
    // Whether keys or clicks came last is watched from now on.
    Theme::keyboardInUse();
}

FlowListView::~FlowListView() = default;

// ---- Data and layout -------------------------------------------------------

void FlowListView::reloadData()
{
    // Only marks the work, so several calls in a row cost one reload. Until the pass runs, cells
    // and count are still the old ones, unless a caller forces it with layoutIfNeeded().
    reloadPending_ = true;
    schedulePass();
}

// Keeps the cells and the item count; only sizes and positions are worked out again.
void FlowListView::invalidateLayout()
{
    layoutDirty_ = true;
    schedulePass();
}

// An item number from the former data source means nothing in the new one, so the current item is
// dropped rather than clamped.
void FlowListView::dataSourceChanged()
{
    current_ = -1;
    reloadData();
}

void FlowListView::schedulePass()
{
    if (passPosted_)
        return;
    passPosted_ = true;
    // With this list as the context object, Qt drops the queued call if the list is destroyed
    // first.
    QMetaObject::invokeMethod(
        this,
        [this] {
            // Cleared before the work, so that a request made during the pass can post another.
            passPosted_ = false;
            layoutIfNeeded();
        },
        Qt::QueuedConnection);
}

// Does pending work at once; methods that depend on positions call it first. A queued pass that
// comes later finds the flags cleared and does nothing. During a layout it returns and leaves the
// flags set.
void FlowListView::layoutIfNeeded()
{
    if (inLayout_)
        return;
    // A reload includes the layout, so it is tested first. Otherwise a viewport of another size
    // than the one laid out is reason enough, even with no flag set.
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
    // A control inside a cell keeps the focus when its item still has one.
    QPointer<QWidget> focused = QApplication::focusWidget();
    // Has to be found before the cells are pooled: cellHolding() looks in visible_, and enqueue()
    // takes the focus out of the cell.
    const CollectionViewCell *holder = cellHolding(focused);
    const int focusItem = holder ? holder->indexPath_.item : -1;
    const QString focusName = focused ? focused->objectName() : QString();
    const QMetaObject *focusClass = focused ? focused->metaObject() : nullptr;

    inLayout_ = true;
    // Cleared before the data source is asked, so a reloadData() from within those calls stays
    // pending for a later pass.
    reloadPending_ = false;
    // Every shown cell goes back to the pool; the data source hands them
    // out again for what it shows now.
    for (CollectionViewCell *cell : std::as_const(visible_))
        enqueue(cell);
    visible_.clear();
    // A negative count is taken as empty. The current item is then held in range: item 9 of a list
    // that shrinks to 5 becomes 4, and in an empty list it becomes -1.
    count_ = std::max(0, listItemCount());
    if (current_ >= count_)
        current_ = count_ - 1;
    computeLayout();
    inLayout_ = false;
    updateVisibleCells();

    // enqueue() left the focus with the list. If the list no longer has it, something else took it
    // meanwhile and it is not taken back.
    if (focusItem >= 0 && hasFocus()) {
        if (CollectionViewCell *cell = visible_.value(focusItem)) {
            QList<QWidget *> chain;
            appendFocusChain(cell, chain);
            for (QWidget *w : std::as_const(chain)) {
                // The item may have got a different cell from the pool, so the control is
                // recognised by object name and class, not by pointer. Without a match the list
                // keeps the focus.
                if (w->objectName() == focusName && w->metaObject() == focusClass) {
                    w->setFocus(Qt::OtherFocusReason);
                    break;
                }
            }
        }
    }
}

Qt::Orientation FlowListView::scrollAxis() const
{
    return direction_ == ScrollDirection::Vertical ? Qt::Vertical : Qt::Horizontal;
}

// Callers set inLayout_ around this and call updateVisibleCells() afterwards, as the cells still
// stand at their old places when it returns.
void FlowListView::computeLayout()
{
    // Cleared first, so an invalidation raised while sizes are being fetched is not lost.
    layoutDirty_ = false;
    const QSize vp = viewport()->size();
    laidOutViewport_ = vp;
    FlowLayout::Metrics metrics;
    metrics.scrollAxis = scrollAxis();
    metrics.viewport = QSizeF(vp);
    metrics.inset = QMarginsF(listSectionInset());
    metrics.interitemSpacing = interitem_;
    metrics.lineSpacing = lineSpacing_;

    // The size of every item is asked for, not just of those on screen, since positions and
    // content length depend on all that come before. listItemSize() therefore runs count_ times
    // per layout.
    std::vector<QSizeF> sizes(static_cast<size_t>(count_));
    for (int i = 0; i < count_; ++i)
        sizes[size_t(i)] = listItemSize(IndexPath{0, i});
    layout_ = FlowLayout(metrics, std::move(sizes));

    // The content may have become shorter than the old offset allows. While a gesture or animation
    // runs, gestures_ is told instead and offset_ is not touched here.
    if (gestures_.isIdle())
        offset_ = clampOffset(offset_);
    else
        gestures_.contentChanged();
}

// In content coordinates. The margin widens the rectangle along the scroll axis only, before and
// after the viewport.
QRectF FlowListView::visibleContentRect(qreal margin) const
{
    QRectF r(offset_, QSizeF(viewport()->size()));
    if (direction_ == ScrollDirection::Vertical)
        return r.adjusted(0, -margin, 0, margin);
    return r.adjusted(-margin, 0, margin, 0);
}

// Brings visible_ in line with offset_ and layout_. Cells that are no longer wanted go first, so
// that the same call can reuse them for the items coming in.
void FlowListView::updateVisibleCells()
{
    // Making a cell calls outside code that may come back here while visible_ is being changed.
    if (inLayout_)
        return;
    inLayout_ = true;
    // The margin is a quarter of the viewport but at least 32: a height of 800 gives 200, a height
    // of 100 gives 32 instead of 25.
    const qreal extent = FlowLayout::along(QSizeF(viewport()->size()), scrollAxis());
    // A little beyond the edges so cells are ready before they show.
    const std::vector<int> wanted = layout_.itemsIn(visibleContentRect(std::max<qreal>(32, extent / 4)));

    bool removed = false;
    for (auto it = visible_.begin(); it != visible_.end();) {
        // The binary search needs the item numbers from itemsIn() in ascending order.
        if (!std::binary_search(wanted.begin(), wanted.end(), it.key())) {
            enqueue(it.value());
            it = visible_.erase(it);
            removed = true;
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
            // An item without a cell leaves a gap and is asked for again on the next update.
            if (!cell)
                continue;
            // A cell that did not come from dequeueListCell() may have another parent. Setting the
            // parent hides a widget; placeCell() shows it again.
            if (cell->parentWidget() != viewport())
                cell->setParent(viewport());
            cell->indexPath_ = IndexPath{0, k};
            visible_.insert(k, cell);
            fresh.append(cell);
            added = true;
        }
        // Cells that stay are placed too, since the offset or their rectangle may have changed.
        placeCell(cell, layout_.itemRect(k));
    }
    // A newly parented cell is stacked above its siblings and would cover the indicator.
    if (added && indicator_->isVisible())
        indicator_->raise();
    inLayout_ = false;
    // The Tab chain depends on which cells are shown, not on where they stand, so plain movement
    // skips this.
    if (added || removed)
        chainFocus();
    updateFocusRing();

    // Lists inside new cells take their pending reload in this same pass,
    // so a reused row never paints what it showed before.
    for (CollectionViewCell *cell : std::as_const(fresh)) {
        // Also finds lists nested deeper in the cell; one with nothing pending returns at once.
        const auto nested = cell->findChildren<FlowListView *>();
        for (FlowListView *list : nested)
            list->layoutIfNeeded();
    }
}

// Takes a rectangle in content coordinates. For top 20.6, bottom 60.5 and offset 10.4 the cell
// gets y = 21 - 10 = 11 and height 61 - 21 = 40; at offset 10.6 only y changes, to 10. Items that
// share an edge round it alike, so no gap opens between them.
void FlowListView::placeCell(CollectionViewCell *cell, const QRectF &r) const
{
    // Edges are rounded in content space and the offset as a whole, so
    // scrolling moves cells without ever resizing them.
    const int x0 = qRound(r.left());
    const int y0 = qRound(r.top());
    const QRect g(x0 - qRound(offset_.x()), y0 - qRound(offset_.y()), qRound(r.right()) - x0, qRound(r.bottom()) - y0);
    if (cell->geometry() != g)
        cell->setGeometry(g);
    if (cell->isHidden())
        cell->show();
}

// Leaves visible_ alone: the caller has to remove the entry, or the cell would be both shown and
// free.
void FlowListView::enqueue(CollectionViewCell *cell)
{
    // Focus inside a cell that leaves the screen stays with the list
    // rather than jumping to whatever follows in the window.
    if (QWidget *focused = QApplication::focusWidget(); focused && cell->isAncestorOf(focused)) {
        if (focusPolicy() != Qt::NoFocus)
            setFocus(Qt::OtherFocusReason);
        else
            focused->clearFocus();
    }
    // Comes after the focus has moved, because Qt passes the focus on when it hides the widget
    // that has it. The cell remains a child of the viewport, ready for reuse.
    cell->hide();
    if (cell->reuseIdentifier().isEmpty()) {
        // Not made from a registered factory: it cannot be handed out again.
        cell->deleteLater();
        return;
    }
    pool_[cell->reuseIdentifier()].append(cell);
}

// Registering an identifier again replaces the factory for new cells; those already pooled under
// it are still handed out.
void FlowListView::registerListCell(const QString &identifier, CellFactory factory)
{
    factories_.insert(identifier, std::move(factory));
}

// Returns a free cell of this kind or makes one. It is null when the identifier is unknown, the
// factory is empty or the factory yields nothing. The cell comes back hidden and not yet in
// visible_; updateVisibleCells() enters and shows it.
CollectionViewCell *FlowListView::dequeueListCell(const QString &identifier, const IndexPath &ip)
{
    const auto factory = factories_.constFind(identifier);
    if (factory == factories_.constEnd() || !*factory)
        return nullptr;
    CollectionViewCell *cell = nullptr;
    QList<CollectionViewCell *> &free = pool_[identifier];
    if (!free.isEmpty()) {
        cell = free.takeLast();
        // Set before prepareForReuse(), so an override can already read the new item. selected_
        // keeps its last value, so whoever fills the cell must set it.
        cell->indexPath_ = ip;
        cell->prepareForReuse();
        return cell;
    }
    cell = (*factory)();
    if (!cell)
        return nullptr;
    // enqueue() pools a cell under this identifier; with an empty one the cell would be deleted
    // instead.
    cell->reuseIdentifier_ = identifier;
    cell->indexPath_ = ip;
    cell->setParent(viewport());
    return cell;
}

// There is a single section, 0. Null also means that the item is off screen and has no cell now.
CollectionViewCell *FlowListView::listCellForVisibleItem(const IndexPath &ip) const
{
    if (ip.section != 0)
        return nullptr;
    return visible_.value(ip.item);
}

QList<CollectionViewCell *> FlowListView::listVisibleCells() const
{
    // Sorted by item, as visible_ promises no order; accessibility indexes and the Tab chain rely
    // on it.
    QList<int> keys = visible_.keys();
    std::sort(keys.begin(), keys.end());
    QList<CollectionViewCell *> cells;
    cells.reserve(keys.size());
    for (int k : keys)
        cells.append(visible_.value(k));
    return cells;
}

// In content coordinates; subtract offset_ to get a place in the viewport.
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
    direction_ = direction;
    // An offset along the former axis has no meaning along the new one, so the list starts again
    // at its origin.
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
    const qreal oldExtent = FlowLayout::along(QSizeF(laidOutViewport_), axis);
    // laidOutViewport_ still holds the old size here, so the page has to be worked out before
    // computeLayout() overwrites it. Offset 800 at an old extent of 400 is page 2; with a page
    // extent of 500 the list then moves to 1000. -1 means that there is no page to keep.
    const qreal page
        = isPagingEnabled() && oldExtent > 0 ? std::round(FlowLayout::along(offset_, axis) / oldExtent) : -1;
    layoutDirty_ = true;
    // count_ may no longer fit the data, and a layout now could ask for items that are gone. The
    // pending reload lays out for the new size anyway.
    if (reloadPending_)
        return;
    inLayout_ = true;
    computeLayout();
    inLayout_ = false;
    // Clamped, as the new layout may end before that page.
    if (page >= 0 && gestures_.isIdle())
        offset_ = clampOffset(FlowLayout::pointAlong(page * gestures_.pageExtent(), axis));
    updateVisibleCells();
}

void FlowListView::wheelEvent(QWheelEvent *event)
{
    // The base class would pass the wheel to its hidden bars. Ignored, the event goes on to the
    // parent widget.
    event->ignore();
}

void FlowListView::showEvent(QShowEvent *event)
{
    QAbstractScrollArea::showEvent(event);
    // Does pending work before the first paint instead of waiting for the queued pass.
    layoutIfNeeded();
}

bool FlowListView::viewportEvent(QEvent *event)
{
    // Pressing the mouse hides the ring but leaves current_ and the focus alone, so the next key
    // that moves the list goes on from there.
    if (event->type() == QEvent::MouseButtonPress && focusVisible_) {
        focusVisible_ = false;
        updateFocusRing();
    }
    // An empty optional means that gestures_ has no interest in the event. A contained false is an
    // answer too and is returned as it is.
    if (const std::optional<bool> handled = gestures_.viewportEvent(event))
        return *handled;
    return QAbstractScrollArea::viewportEvent(event);
}

// ---- Offsets -----------------------------------------------------------------

QPointF FlowListView::maximumContentOffset() const
{
    // Content of 1000 in a viewport of 600 can scroll by 400; content of 300 gives 0 rather than
    // -300, which clampOffset() needs for a valid range.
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

// Takes the offset as given; clamping is up to the caller. An unchanged offset emits nothing, and
// didScroll() comes last, when cells and offset already agree.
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
    // Pending changes are laid out first, or the target would be clamped to the old content size.
    layoutIfNeeded();
    const QPointF target = clampOffset(offset);
    if (animated) {
        if (target != offset_)
            gestures_.scrollAnimated(target, false);
        return;
    }
    // A gesture or animation still running would move the content away from the target again.
    gestures_.stop();
    applyOffset(target);
}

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
    // With an item from 500 to 580, a viewport of 300 and offset 0, Start gives 500, Center 500 +
    // 40 - 150 = 390, and End 580 - 300 = 280. Nearest gives 280 as well, since the item lies past
    // the end; an item in full view leaves the offset as it is. setContentOffset() does the
    // clamping.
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
    setContentOffset(FlowLayout::pointAlong(target, axis), animated);
}

// Reports a selection without changing current_ or scrolling; an index out of range is ignored.
void FlowListView::selectListItem(const IndexPath &ip)
{
    if (ip.section != 0 || ip.item < 0 || ip.item >= count_)
        return;
    listDidSelectItem(ip);
}

// ---- Scroll indicator and gesture outcomes ------------------------------------

void FlowListView::setShowsScrollIndicator(bool shows)
{
    // Turning it on shows nothing yet; the indicator appears with the next change of offset.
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
    // Viewport positions plus offset_ give content positions. Press and release must hit the same
    // item; a gap between items gives a negative number and selects nothing.
    const int pressed = layout_.itemAt(pressPos + offset_);
    if (pressed >= 0 && pressed == layout_.itemAt(releasePos + offset_)) {
        setListCurrentItem(pressed);
        listDidSelectItem(IndexPath{0, pressed}); // may delete this list: last
    }
}

void FlowListView::scrollAnimationEnded()
{
    Q_EMIT didEndScrollingAnimation();
}

void FlowListView::userScrollEnded()
{
    // A slot connected to the signal may delete this list; the guarded pointer then becomes null
    // and the member call is skipped.
    QPointer<FlowListView> self(this);
    Q_EMIT didEndDecelerating();
    if (self)
        listDidEndDecelerating();
}

// ---- Keyboard and focus -------------------------------------------------------

void FlowListView::setListCurrentItem(int item)
{
    // A number out of range clears the current item. The content is not scrolled, unlike in
    // moveCurrent().
    current_ = item >= 0 && item < count_ ? item : -1;
    updateFocusRing();
    announceCurrent();
}

bool FlowListView::showsFocusRing() const
{
    // Asks for the ring's own hidden flag, so the answer does not depend on whether the window is
    // on screen.
    return !ring_->isHidden();
}

// Translates a key for the scroll direction: arrows along the scroll axis move by line, those
// across it by item. In a vertical list Down is LineAfter; in a horizontal one it is Next. event()
// and keyPressEvent() both ask here, so the keys claimed from shortcuts are the ones acted on.
FlowListView::KeyMove FlowListView::keyMoveFor(const QKeyEvent *event) const
{
    // Arrows on the numeric keypad carry this modifier and should count as plain keys.
    const Qt::KeyboardModifiers mods = event->modifiers() & ~Qt::KeypadModifier;
    const bool plain = mods == Qt::NoModifier;
    const bool vertical = direction_ == ScrollDirection::Vertical;
    switch (event->key()) {
    case Qt::Key_Home:
        return plain || mods == Qt::ControlModifier ? KeyMove::First : KeyMove::None;
    case Qt::Key_End:
        return plain || mods == Qt::ControlModifier ? KeyMove::Last : KeyMove::None;
    case Qt::Key_Up:
        return !plain ? KeyMove::None : vertical ? KeyMove::LineBefore : KeyMove::Previous;
    case Qt::Key_Down:
        return !plain ? KeyMove::None : vertical ? KeyMove::LineAfter : KeyMove::Next;
    case Qt::Key_Left:
        return !plain ? KeyMove::None : vertical ? KeyMove::Previous : KeyMove::LineBefore;
    case Qt::Key_Right:
        return !plain ? KeyMove::None : vertical ? KeyMove::Next : KeyMove::LineAfter;
    case Qt::Key_PageUp:
        return plain ? KeyMove::PageBefore : KeyMove::None;
    case Qt::Key_PageDown:
        return plain ? KeyMove::PageAfter : KeyMove::None;
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Space:
        return plain ? KeyMove::Activate : KeyMove::None;
    default:
        return KeyMove::None;
    }
}

// Keeps the column when moving between lines: across is the centre of the item left behind,
// measured across the scroll axis. With centres at 50, 150 and 250 and across at 180, the item at
// 150 wins. On a tie the earlier item does, as only a smaller distance replaces the best.
int FlowListView::itemInLineNearest(int line, qreal across) const
{
    const auto [first, n] = layout_.lineItems(line);
    const Qt::Orientation axis = scrollAxis();
    int best = first;
    qreal bestDistance = std::numeric_limits<qreal>::max();
    for (int k = first; k < first + n; ++k) {
        const QPointF c = layout_.itemRect(k).center();
        const qreal distance = std::abs((axis == Qt::Vertical ? c.x() : c.y()) - across);
        if (distance < bestDistance) {
            bestDistance = distance;
            best = k;
        }
    }
    return best;
}

// -1 means that the key is not for the list and goes on to others. The current item itself as the
// answer means that the key is used up although nothing can move, as at the first or last line.
int FlowListView::keyTarget(KeyMove move) const
{
    if (count_ <= 0)
        return -1;
    // Without a current item the move starts from item 0.
    const int c = current_ >= 0 && current_ < count_ ? current_ : 0;
    const Qt::Orientation axis = scrollAxis();
    const QPointF centre = layout_.itemRect(c).center();
    const qreal across = axis == Qt::Vertical ? centre.x() : centre.y();
    const int line = layout_.lineOf(c);
    switch (move) {
    case KeyMove::None:
    case KeyMove::Activate:
        return -1;
    case KeyMove::First:
        return 0;
    case KeyMove::Last:
        return count_ - 1;
    case KeyMove::Previous:
    case KeyMove::Next:
        // One item to a line (a table, a strip): the key is not the list's.
        if (layout_.lineCount() == count_)
            return -1;
        // Runs on across line ends and stops at both ends of the list: Next on item 9 of 10 stays
        // at 9.
        return std::clamp(c + (move == KeyMove::Next ? 1 : -1), 0, count_ - 1);
    case KeyMove::LineBefore:
        return line > 0 ? itemInLineNearest(line - 1, across) : c;
    case KeyMove::LineAfter:
        return line + 1 < layout_.lineCount() ? itemInLineNearest(line + 1, across) : c;
    case KeyMove::PageBefore:
    case KeyMove::PageAfter: {
        const bool after = move == KeyMove::PageAfter;
        const qreal extent = FlowLayout::along(QSizeF(viewport()->size()), axis);
        // A page is one viewport length from the item's centre: 350 in a viewport of 300 aims at
        // 650, and the line nearest to that is taken.
        const qreal along = FlowLayout::along(centre, axis) + (after ? extent : -extent);
        int target = layout_.lineNearest(along);
        // At least one line, however short the viewport.
        if (target == line)
            target = std::clamp(line + (after ? 1 : -1), 0, layout_.lineCount() - 1);
        return target == line ? c : itemInLineNearest(target, across);
    }
    }
    return -1;
}

// Needs a valid item and an up-to-date layout; it checks neither. Scrolls no further than it takes
// to show the item.
void FlowListView::moveCurrent(int item, bool animated)
{
    current_ = item;
    const Qt::Orientation axis = scrollAxis();
    const QRectF r = layout_.itemRect(item);
    const qreal start = axis == Qt::Vertical ? r.top() : r.left();
    const qreal len = FlowLayout::along(r.size(), axis);
    const qreal extent = FlowLayout::along(QSizeF(viewport()->size()), axis);
    const qreal now = FlowLayout::along(offset_, axis);
    qreal target = now;
    if (isPagingEnabled() && extent > 0) {
        // A paged list goes to the start of the page holding the item's start: 950 at an extent of
        // 400 gives floor(2.375) * 400 = 800.
        target = std::floor(start / extent) * extent;
    } else if (start < now) {
        target = start;
    } else if (start + len > now + extent) {
        target = start + len - extent;
    }
    const QPointF to = clampOffset(FlowLayout::pointAlong(target, axis));
    if (animated && to != offset_)
        // The user moved it: the delegate hears of the end as of a flick.
        gestures_.scrollAnimated(to, true);
    else if (to != offset_)
        setContentOffset(to, false);
    // During an animation the target may have no cell yet. The ring is then hidden until
    // updateVisibleCells() makes the cell and updates the ring again.
    updateFocusRing();
    announceCurrent();
}

void FlowListView::keyPressEvent(QKeyEvent *event)
{
    const KeyMove move = keyMoveFor(event);
    if (move == KeyMove::None) {
        // Not to the scroll area's own handling: its hidden bars would take
        // arrows with modifiers, Alt+Left among them.
        event->ignore();
        return;
    }
    // Keys act on the present data, so a pending reload must not leave count_ or current_ out of
    // date.
    layoutIfNeeded();
    // A key a control inside a cell left alone: the list moves that
    // control's row, nothing else.
    const bool fromInside = !hasFocus();
    if (fromInside
        && (move != KeyMove::LineBefore && move != KeyMove::LineAfter && move != KeyMove::PageBefore
            && move != KeyMove::PageAfter)) {
        event->ignore();
        return;
    }
    if (move == KeyMove::Activate) {
        if (current_ < 0 || current_ >= count_) {
            event->ignore();
            return;
        }
        event->accept();
        // Held down, it would open screen after screen.
        if (event->isAutoRepeat())
            return;
        // Using a key brings back the ring that a click had hidden.
        focusVisible_ = true;
        updateFocusRing();
        listDidSelectItem(IndexPath{0, current_}); // may delete this list: last
        return;
    }
    const int target = keyTarget(move);
    if (target < 0) {
        event->ignore();
        return;
    }
    event->accept();
    if (fromInside) {
        // Read before the move: scrolling may pool the control's cell, and enqueue() then gives
        // the focus to the list.
        QWidget *from = QApplication::focusWidget();
        current_ = target;
        // At once, so the row's cell is there to take the focus.
        moveCurrent(target, false);
        CollectionViewCell *cell = visible_.value(target);
        // Without a cell or a control to go to, the list takes the focus itself if its policy
        // allows.
        if (QWidget *to = cell ? likeControl(from, cell) : nullptr)
            to->setFocus(Qt::TabFocusReason);
        else if (focusPolicy() != Qt::NoFocus)
            setFocus(Qt::TabFocusReason);
        return;
    }
    focusVisible_ = true;
    moveCurrent(target, true);
}

bool FlowListView::event(QEvent *event)
{
    // A window's shortcut must not take the keys that move the list.
    if (event->type() == QEvent::ShortcutOverride && hasFocus()
        && keyMoveFor(static_cast<QKeyEvent *>(event)) != KeyMove::None) {
        event->accept();
        return true;
    }
    return QAbstractScrollArea::event(event);
}

// Prefers the first item in full view: with rows of 100 and offset 50, row 0 is cut off and row 1
// is chosen. If none fits, the first one partly shown is taken, and 0 if there is none.
int FlowListView::firstShownItem() const
{
    const QRectF shown = visibleContentRect(0);
    const std::vector<int> items = layout_.itemsIn(shown);
    for (int k : items) {
        if (shown.contains(layout_.itemRect(k)))
            return k;
    }
    return items.empty() ? 0 : items.front();
}

void FlowListView::focusInEvent(QFocusEvent *event)
{
    QAbstractScrollArea::focusInEvent(event);
    // A click shows the user where he is; focus that came any other way
    // shows while the keyboard is in use (a screen that goes away hands
    // the focus on as if by Tab, after a click as after a key).
    const Qt::FocusReason reason = event->reason();
    focusVisible_ = reason != Qt::MouseFocusReason && Theme::keyboardInUse();
    layoutIfNeeded();
    if (count_ > 0) {
        // The current item stays while on screen; else the first shown.
        if (current_ < 0 || current_ >= count_ || !layout_.itemRect(current_).intersects(visibleContentRect(0)))
            current_ = firstShownItem();
        const bool byKeyboard
            = reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason || reason == Qt::ShortcutFocusReason;
        // Only focus from the keyboard scrolls the item fully into view. During a layout this is
        // skipped, as updateVisibleCells() would return without placing anything.
        if (byKeyboard && !inLayout_)
            moveCurrent(current_, false);
    }
    updateFocusRing();
    announceCurrent();
}

void FlowListView::focusOutEvent(QFocusEvent *event)
{
    QAbstractScrollArea::focusOutEvent(event);
    // hasFocus() is false by now, which hides the ring; current_ stays for when the focus returns.
    updateFocusRing();
}

// Climbs from the widget to the direct child of this viewport. For a control in a nested list that
// is the outer cell, as inner cells have another viewport. Pooled cells are children of the
// viewport too, so only a cell that visible_ holds counts.
CollectionViewCell *FlowListView::cellHolding(const QWidget *w) const
{
    for (const QWidget *p = w; p && p != this; p = p->parentWidget()) {
        if (p->parentWidget() != viewport())
            continue;
        auto *cell = qobject_cast<CollectionViewCell *>(const_cast<QWidget *>(p));
        return cell && visible_.value(cell->indexPath_.item) == cell ? cell : nullptr;
    }
    return nullptr;
}

bool FlowListView::eventFilter(QObject *watched, QEvent *event)
{
    // A control inside a cell took the focus: its item is the current one,
    // and Tab brings it into view (a click leaves the content where the
    // user sees it).
    if (event->type() == QEvent::FocusIn) {
        // Filters stay installed on controls whose cells were pooled; cellHolding() gives null for
        // those, and current_ is left alone.
        if (CollectionViewCell *cell = cellHolding(qobject_cast<QWidget *>(watched))) {
            current_ = cell->indexPath_.item;
            const Qt::FocusReason reason = static_cast<QFocusEvent *>(event)->reason();
            if ((reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason || reason == Qt::ShortcutFocusReason)
                && !inLayout_)
                scrollToListItem(IndexPath{0, current_}, false, ScrollPosition::Nearest);
        }
    }
    // The event is only observed here; the control still gets it.
    return QAbstractScrollArea::eventFilter(watched, event);
}

// Collects the widgets Tab can stop at, parents before their children. A child that was never
// shown or hidden explicitly still counts, as it appears along with its parent; one hidden on
// purpose is left out with all it contains.
void FlowListView::appendFocusChain(QWidget *w, QList<QWidget *> &out)
{
    if (w->isWindow() || (w->isHidden() && w->testAttribute(Qt::WA_WState_ExplicitShowHide)))
        return;
    // A widget with a focus proxy hands its focus to another one, so it is no stop of its own.
    if ((w->focusPolicy() & Qt::TabFocus) && w->isEnabled() && !w->focusProxy())
        out.append(w);
    // A nested list is walked by item order through its shown cells; its plain child order would
    // mix in pooled ones.
    if (auto *list = qobject_cast<FlowListView *>(w)) {
        const QList<CollectionViewCell *> cells = list->listVisibleCells();
        for (CollectionViewCell *cell : cells)
            appendFocusChain(cell, out);
        return;
    }
    const QObjectList children = w->children();
    for (QObject *child : children) {
        if (auto *cw = qobject_cast<QWidget *>(child))
            appendFocusChain(cw, out);
    }
}

// Finds the counterpart of a control in another row, so that moving down from a row's button lands
// on the same button below. Without a name or a match it is the row's first control, and null if
// the row has none.
QWidget *FlowListView::likeControl(const QWidget *from, CollectionViewCell *cell)
{
    QList<QWidget *> chain;
    appendFocusChain(cell, chain);
    if (chain.isEmpty())
        return nullptr;
    if (from && !from->objectName().isEmpty()) {
        for (QWidget *w : std::as_const(chain)) {
            if (w->objectName() == from->objectName() && w->metaObject() == from->metaObject())
                return w;
        }
    }
    return chain.first();
}

void FlowListView::chainFocus()
{
    // Cells are made as they scroll in and reused in any order, so their
    // controls' place in the window's Tab chain is redone in item order.
    QList<QWidget *> chain;
    const QList<CollectionViewCell *> cells = listVisibleCells();
    for (CollectionViewCell *cell : cells)
        appendFocusChain(cell, chain);
    // A list that Tab cannot reach is no link in the chain; its first control then keeps its place
    // and only the later ones are lined up behind it.
    QWidget *previous = focusPolicy() & Qt::TabFocus ? this : nullptr;
    for (QWidget *w : std::as_const(chain)) {
        if (previous)
            QWidget::setTabOrder(previous, w);
        previous = w;
        // Installed once however often it is asked.
        w->installEventFilter(this);
    }
}

// The only place that shows or hides the ring after its construction. It needs a shown cell for
// the current item, the focus on the list itself and focusVisible_, so it has to be called after
// each change to one of these.
void FlowListView::updateFocusRing()
{
    CollectionViewCell *cell = current_ >= 0 ? visible_.value(current_) : nullptr;
    if (!cell || !focusVisible_ || !hasFocus() || cell->isHidden()) {
        ring_->hide();
        return;
    }
    ring_->setRadius(cell->focusRingRadius());
    // Ring and cell are both children of the viewport, so their geometries share one coordinate
    // system.
    if (ring_->geometry() != cell->geometry())
        ring_->setGeometry(cell->geometry());
    // The last child is stacked on top; raising only when needed avoids restacking on each scroll
    // step.
    if (viewport()->children().constLast() != ring_)
        ring_->raise();
    ring_->show();
}

// Keyboard focus stays on the list widget, so Qt reports nothing when current_ moves. This sends
// the focus event for the cell, in agreement with focusChild() and the cell's focused state.
void FlowListView::announceCurrent()
{
    if (!QAccessible::isActive() || !hasFocus() || current_ < 0)
        return;
    if (CollectionViewCell *cell = visible_.value(current_)) {
        QAccessibleEvent event(cell, QAccessible::Focus);
        QAccessible::updateAccessibility(&event);
    }
}
