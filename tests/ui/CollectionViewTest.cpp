// CollectionView: deferred reloads, cell reuse, the flow layout, taps,
// drags, wheel, scrolling to items, paging, and a strip nested in a table.
#include "Wait.h"

#include "ui/CollectionView.h"
#include "ui/TableView.h"

#include <QApplication>
#include <QMouseEvent>
#include <QPointer>
#include <QPushButton>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

using TestHelpers::waitUntil;

// QEvent names this class its friend for marking events as coming from the
// window system (Qt Test does the same); Qt only lets such wheel events
// travel up to the parents.
class QSpontaneKeyEvent {
public:
    static void setSpontaneous(QEvent *event) { event->setSpontaneous(); }
};

// Input as the window system delivers it: to the deepest widget under the
// pointer, moves and release to the widget that took the press, unhandled
// events travelling up to the parents. Shared with the table tests.
namespace ListInput {

namespace {
// The widget that took the last press, held until the release. QPointer turns null if that widget
// is destroyed in between, so move() and release() then send nothing instead of touching a dead
// receiver.
QPointer<QWidget> grabber;

// Takes the position in global coordinates and maps it into the receiver, since the receiver is
// often a nested child with an origin of its own. For a press, buttons includes the button; for a
// release it no longer does; for a move, button is NoButton while buttons still holds the left
// one.
void sendMouse(QEvent::Type type, QWidget *receiver, QPointF global, Qt::MouseButton button, Qt::MouseButtons buttons)
{
    QMouseEvent event(type, receiver->mapFromGlobal(global), global, button, buttons, Qt::NoModifier);
    QApplication::sendEvent(receiver, &event);
}
} // namespace

// childAt() returns null where no child covers the point, and the widget itself is then the
// receiver. pos is in the coordinates of in.
QWidget *widgetAt(QWidget *in, QPoint pos)
{
    QWidget *child = in->childAt(pos);
    return child ? child : in;
}

// Starts a gesture and fixes its receiver: later moves and the release go to this widget even when
// the pointer has left it. Each press needs a matching release, which clears the grabber.
void press(QWidget *in, QPoint pos)
{
    grabber = widgetAt(in, pos);
    sendMouse(QEvent::MouseButtonPress, grabber, in->mapToGlobal(QPointF(pos)), Qt::LeftButton, Qt::LeftButton);
}

// pos may lie outside the widget that was pressed; it is still given in the coordinates of in, the
// same widget passed to press(). Without a press before it, the call does nothing.
void move(QWidget *in, QPoint pos)
{
    if (grabber)
        sendMouse(QEvent::MouseMove, grabber, in->mapToGlobal(QPointF(pos)), Qt::NoButton, Qt::LeftButton);
}

void release(QWidget *in, QPoint pos)
{
    if (grabber)
        sendMouse(QEvent::MouseButtonRelease, grabber, in->mapToGlobal(QPointF(pos)), Qt::LeftButton, Qt::NoButton);
    grabber = nullptr;
}

// Press and release follow each other without running the event loop, so no timer can fire between
// them.
void tap(QWidget *in, QPoint pos)
{
    press(in, pos);
    release(in, pos);
}

// Moves come a frame apart, as from a hand: the scroller applies them on
// its frame timer and measures the speed from them.
void drag(QWidget *in, QPoint from, QPoint to, int steps)
{
    press(in, from);
    for (int i = 1; i <= steps; ++i) {
        TestHelpers::spin(17);
        // Multiplies before dividing to keep the steps even: for a way of -150 in 6 steps the
        // moves land at -25, -50 and so on to -150, so the last move is already at the end point.
        move(in, from + (to - from) * i / steps);
    }
    // One more frame passes before the release, so the last move can be applied while the press is
    // still held.
    TestHelpers::spin(17);
    release(in, to);
}

// angleDelta in eighths of a degree (120 = one notch); pixelDelta for touchpads.
bool wheel(QWidget *in, QPoint pos, QPoint angleDelta, QPoint pixelDelta)
{
    QWidget *receiver = widgetAt(in, pos);
    const QPointF global = in->mapToGlobal(QPointF(pos));
    QWheelEvent event(receiver->mapFromGlobal(global), global, pixelDelta, angleDelta, Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    // sendEvent() would clear the mark; Qt Test hands such events to notify().
    QSpontaneKeyEvent::setSpontaneous(&event);
    QApplication::instance()->notify(receiver, &event);
    // True if the receiver or one of its parents took the event, so it does not tell which of them
    // did. Tests that care look at the offsets or at a WheelCatcher as well.
    return event.isAccepted();
}

} // namespace ListInput

namespace {

// A cell that remembers what it was asked to show; a button inside it.
class NumberCell : public CollectionViewCell {
    Q_OBJECT
public:
    // The counter belongs to whoever registered the cell and must outlive the constructor call
    // only. It counts widgets built, not cells shown, which is how the tests tell reuse from
    // creation.
    explicit NumberCell(int *made)
    {
        ++*made;
        button = new QPushButton(QStringLiteral("+"), this);
        button->setGeometry(2, 2, 20, 20);
        connect(button, &QPushButton::clicked, this, [this] { ++buttonClicks; });
    }
    // Leaves shown as it was. A reused cell that the data source failed to fill again would keep
    // its former number, and expectCellsConsistent() would notice.
    void prepareForReuse() override { ++prepared; }

    int shown = -1;
    int prepared = 0;
    int buttonClicks = 0;
    QPushButton *button = nullptr;
};

const QString kCell = QStringLiteral("NumberCell");

// Data source and delegate with answers set by each test.
class Items : public QObject, public CollectionViewDataSource, public CollectionViewDelegate {
    Q_OBJECT
public:
    int count = 0;
    // Left empty, each item is 100 by 100. The function gets the view so that a size can follow
    // the view's current width.
    std::function<QSizeF(CollectionView *, int)> size;
    QMargins inset;
    int countAsked = 0;
    int made = 0;
    QList<int> selected;
    int endedDecelerating = 0;

    // The factory captures this object to count into made, so the list must not build cells once
    // this object is gone. The cell has to be registered before the first layout pass, because
    // that pass dequeues by kCell.
    void attach(CollectionView *cv)
    {
        cv->registerCell(kCell, [this] { return new NumberCell(&made); });
        cv->setDataSource(this);
        cv->setDelegate(this);
    }

    int collectionViewNumberOfItemsInSection(CollectionView *, int) override
    {
        // The list asks this once for a layout pass that reloads, so the counter stands for the
        // number of reloads performed.
        ++countAsked;
        return count;
    }
    CollectionViewCell *collectionViewCellForItemAt(CollectionView *cv, const IndexPath &ip) override
    {
        // The cast holds because attach() registers a factory under kCell that makes nothing but
        // NumberCell. The cell may be new or used before, so shown is set each time.
        auto *cell = static_cast<NumberCell *>(cv->dequeueReusableCell(kCell, ip));
        cell->shown = ip.item;
        return cell;
    }
    QSizeF collectionViewSizeForItemAt(CollectionView *cv, const IndexPath &ip) override
    {
        return size ? size(cv, ip.item) : QSizeF(100, 100);
    }
    QMargins collectionViewInsetForSection(CollectionView *, int) override { return inset; }
    void collectionViewDidSelectItemAt(CollectionView *, const IndexPath &ip) override { selected.append(ip.item); }
    void collectionViewDidEndDecelerating(CollectionView *) override { ++endedDecelerating; }
};

// Stands for whatever holds a list: counts the wheel events left to it.
class WheelCatcher : public QWidget {
public:
    int caught = 0;

protected:
    void wheelEvent(QWheelEvent *event) override
    {
        ++caught;
        event->accept();
    }
};

// A list on screen with its first load done. Members are destroyed in reverse order, so items goes
// before cv: the list outlives its data source in each test that uses this.
struct Shown {
    std::unique_ptr<CollectionView> cv = std::make_unique<CollectionView>();
    Items items;

    // Setting the data source is enough to make a load pending; layoutIfNeeded() carries it out at
    // once, so a test can look at cells right after construction without running the event loop.
    Shown(QSize size, CollectionView::ScrollDirection direction, int count)
    {
        cv->setScrollDirection(direction);
        cv->resize(size);
        items.count = count;
        items.attach(cv.get());
        cv->show();
        cv->layoutIfNeeded();
    }
    QWidget *viewport() const { return cv->viewport(); }
    // Where an item is on screen now, in viewport coordinates.
    QPoint centreOf(int item) const
    {
        // Layout rectangles are in content coordinates, so the offset is taken off. With the
        // default cells in a list 360 wide, item 7 has its centre at content y 270; scrolled by
        // 150 it is tapped at 120. The result is only valid until the next scroll.
        return (cv->layoutRectForItem(IndexPath{0, item}).center() - cv->contentOffset()).toPoint();
    }
};

// Every visible cell shows its own item, sits where the layout put it, and
// no two share an item.
void expectCellsConsistent(CollectionView *cv)
{
    QSet<int> seen;
    for (CollectionViewCell *cell : cv->visibleCells()) {
        auto *n = static_cast<NumberCell *>(cell);
        EXPECT_EQ(n->shown, cell->indexPath().item);
        EXPECT_FALSE(seen.contains(n->shown)) << "item shown twice: " << n->shown;
        seen.insert(n->shown);
        // Cells are placed relative to the viewport, so the layout rectangle moves by minus the
        // offset. Widgets sit on whole pixels while the layout and the offset are fractional,
        // hence the tolerance of one pixel.
        const QRectF expected = cv->layoutRectForItem(cell->indexPath()).translated(-cv->contentOffset());
        EXPECT_NEAR(cell->geometry().x(), expected.x(), 1.0);
        EXPECT_NEAR(cell->geometry().y(), expected.y(), 1.0);
        EXPECT_TRUE(cell->isVisible());
        // Checks the reverse lookup too: the index path of a visible cell must lead back to that
        // very cell.
        EXPECT_EQ(cv->cellForItem(cell->indexPath()), cell);
    }
}

} // namespace

TEST(CollectionView, ReloadTakesEffectAtTheNextLayoutPassAndCoalesces)
{
    Shown s({360, 400}, CollectionView::ScrollDirection::Vertical, 5);
    EXPECT_EQ(s.cv->numberOfItems(), 5);
    EXPECT_EQ(s.cv->visibleCells().size(), 5);
    // The constructor's pass has already asked for the count, so the test compares against this
    // value instead of zero.
    const int askedBefore = s.items.countAsked;

    s.items.count = 9;
    s.cv->reloadData();
    s.cv->reloadData();
    s.cv->reloadData();
    // Until the pass runs, the list still shows the old data.
    EXPECT_EQ(s.cv->numberOfItems(), 5);
    EXPECT_EQ(s.cv->visibleCells().size(), 5);
    // Shows that reloadData() only marks the list: the data source is not even asked before the
    // pass.
    EXPECT_EQ(s.items.countAsked, askedBefore);

    ASSERT_TRUE(waitUntil([&] { return s.cv->numberOfItems() == 9; }));
    // Here the wait is meant to run out: 50 ms of event loop give a second pass the chance to show
    // up, and the test fails if one does.
    EXPECT_FALSE(waitUntil([&] { return s.items.countAsked > askedBefore + 1; }, 50)) << "one pass for three reloads";
    EXPECT_EQ(s.items.countAsked, askedBefore + 1);
    EXPECT_EQ(s.cv->visibleCells().size(), 9);
    expectCellsConsistent(s.cv.get());

    // layoutIfNeeded performs a pending reload at once.
    s.items.count = 2;
    s.cv->reloadData();
    // Item 5 existed among the nine, so the lookup below also proves that cells beyond the new
    // count were taken out.
    s.cv->layoutIfNeeded();
    EXPECT_EQ(s.cv->numberOfItems(), 2);
    EXPECT_EQ(s.cv->visibleCells().size(), 2);
    EXPECT_EQ(s.cv->cellForItem(IndexPath{0, 5}), nullptr);
}

TEST(CollectionView, KeepsOnlyVisibleCellsAndReusesThemWhileScrolling)
{
    // 3 items of 100 a line, lines 110 apart, 400 high: about 4 lines show.
    Shown s({360, 400}, CollectionView::ScrollDirection::Vertical, 1000);
    const int madeAtStart = s.items.made;
    EXPECT_GT(madeAtStart, 9);
    EXPECT_LT(madeAtStart, 30);
    expectCellsConsistent(s.cv.get());

    // A thousand items in lines of three make 334 lines, so the content is 334 * 110 - 10 = 36730
    // high and the last offset is 36330.
    const qreal max = s.cv->contentSize().height() - 400;
    // Steps of 37 are shorter than a line, so each line passes through the view and cells are
    // exchanged a few at a time, as in real scrolling.
    for (qreal y = 0; y <= max; y += 37) {
        s.cv->setContentOffset(QPointF(0, y));
        ASSERT_LT(s.cv->visibleCells().size(), 30);
    }
    // The loop can stop short of the end, since max need not be a multiple of 37. This step goes
    // to the exact end, where item 999 must be showing.
    s.cv->setContentOffset(QPointF(0, max));
    expectCellsConsistent(s.cv.get());
    // Relies on visibleCells() being ordered so that the highest item comes last.
    EXPECT_EQ(static_cast<NumberCell *>(s.cv->visibleCells().last())->shown, 999);
    // Scrolling through a thousand items made only a few more widgets.
    EXPECT_LE(s.items.made, madeAtStart + 6);
    EXPECT_LE(s.cv->viewport()->findChildren<CollectionViewCell *>().size(), madeAtStart + 6);

    int prepared = 0;
    for (CollectionViewCell *cell : s.cv->viewport()->findChildren<CollectionViewCell *>())
        prepared += static_cast<NumberCell *>(cell)->prepared;
    // The widgets are few but the items a thousand, so nearly every item must have come from a
    // reused cell, each time with a call to prepareForReuse().
    EXPECT_GT(prepared, 900);

    // Cells that left the screen are hidden, not destroyed.
    int hidden = 0;
    for (CollectionViewCell *cell : s.cv->viewport()->findChildren<CollectionViewCell *>())
        hidden += cell->isHidden() ? 1 : 0;
    // Each cell widget under the viewport is either visible and listed or hidden and waiting; a
    // cell that is in neither state would break this sum.
    EXPECT_EQ(hidden + s.cv->visibleCells().size(), s.cv->viewport()->findChildren<CollectionViewCell *>().size());
}

TEST(CollectionView, UnknownIdentifierDequeuesNothing)
{
    CollectionView cv;
    // The data sources in these tests use the result without checking it, so an identifier must be
    // registered before it is dequeued.
    EXPECT_EQ(cv.dequeueReusableCell(QStringLiteral("nope"), IndexPath{}), nullptr);
}

namespace {
// One layout to compute and the rectangles to find in it. expected names only the telling items by
// index; the rest are not compared. Rectangles are in content coordinates, insets included.
struct LayoutCase {
    const char *name;
    CollectionView::ScrollDirection direction;
    QSize viewport;
    std::function<QSizeF(CollectionView *, int)> size;
    QMargins inset; // left, top, right, bottom
    int count;
    QList<std::pair<int, QRectF>> expected;
    QSizeF contentSize;
};
} // namespace

TEST(CollectionView, FlowLayoutPlacesItemsFromDelegateSizesAndInsets)
{
    using D = CollectionView::ScrollDirection;
    // Spacing is 10 by default, and space left in a full line widens its gaps. In the grid, 360
    // less insets of 30 leaves 330; three items of 100 leave 30 for two gaps, so they start at 15,
    // 130 and 245. A fourth would need 430. Three lines of 150 with two gaps of 10 are 470 high.
    // In the home strip each item is a column of its own: 15 + 5 * 120 + 4 * 10 = 655.
    const LayoutCase cases[] = {
        {"home strip: width/3 by 200, left inset 15",
         D::Horizontal,
         {360, 200},
         [](CollectionView *cv, int) { return QSizeF(cv->width() / 3.0, 200); },
         QMargins(15, 0, 0, 0),
         5,
         {{0, QRectF(15, 0, 120, 200)}, {1, QRectF(145, 0, 120, 200)}, {4, QRectF(535, 0, 120, 200)}},
         QSizeF(655, 200)},
        {"grid: width/3-20, insets 15 both sides, 3 a line",
         D::Vertical,
         {360, 600},
         [](CollectionView *cv, int) { return QSizeF(cv->width() / 3.0 - 20, 150); },
         QMargins(15, 0, 15, 0),
         7,
         {{0, QRectF(15, 0, 100, 150)},
          {1, QRectF(130, 0, 100, 150)},
          {2, QRectF(245, 0, 100, 150)},
          {3, QRectF(15, 160, 100, 150)},
          {6, QRectF(15, 320, 100, 150)}},
         QSizeF(360, 470)},
        {"last line keeps the columns of the lines above",
         D::Vertical,
         {360, 600},
         [](CollectionView *, int) { return QSizeF(100, 100); },
         QMargins(),
         5,
         {{3, QRectF(0, 110, 100, 100)}, {4, QRectF(130, 110, 100, 100)}},
         QSizeF(360, 210)},
        {"a lone item in a line is centred across",
         D::Vertical,
         {360, 600},
         [](CollectionView *, int) { return QSizeF(200, 50); },
         QMargins(0, 5, 0, 5),
         2,
         {{0, QRectF(80, 5, 200, 50)}, {1, QRectF(80, 65, 200, 50)}},
         QSizeF(360, 120)},
        {"horizontal grid: two 60x60 a column, 64 high option row",
         D::Horizontal,
         {300, 130},
         [](CollectionView *, int) { return QSizeF(60, 60); },
         QMargins(),
         4,
         {{0, QRectF(0, 0, 60, 60)}, {1, QRectF(0, 70, 60, 60)}, {2, QRectF(70, 0, 60, 60)}},
         QSizeF(130, 130)},
        {"option row: 60x60 in a 64 high strip",
         D::Horizontal,
         {300, 64},
         [](CollectionView *, int) { return QSizeF(60, 60); },
         QMargins(10, 0, 10, 0),
         3,
         {{0, QRectF(10, 2, 60, 60)}, {2, QRectF(150, 2, 60, 60)}},
         QSizeF(220, 64)},
    };
    for (const LayoutCase &c : cases) {
        SCOPED_TRACE(c.name);
        // Starts with no items, so that size and inset are in place before the first item is laid
        // out; the reload below then brings in the real count.
        Shown s(c.viewport, c.direction, 0);
        s.items.size = c.size;
        s.items.inset = c.inset;
        s.items.count = c.count;
        s.cv->reloadData();
        s.cv->layoutIfNeeded();
        for (const auto &[item, rect] : c.expected) {
            // Asks the layout and not a cell, so items outside the viewport can be compared as
            // well, such as item 4 of the home strip at x 535 in a view 360 wide.
            const QRectF got = s.cv->layoutRectForItem(IndexPath{0, item});
            EXPECT_NEAR(got.x(), rect.x(), 0.01) << "item " << item;
            EXPECT_NEAR(got.y(), rect.y(), 0.01) << "item " << item;
            EXPECT_NEAR(got.width(), rect.width(), 0.01) << "item " << item;
            EXPECT_NEAR(got.height(), rect.height(), 0.01) << "item " << item;
        }
        EXPECT_NEAR(s.cv->contentSize().width(), c.contentSize.width(), 0.01);
        EXPECT_NEAR(s.cv->contentSize().height(), c.contentSize.height(), 0.01);
        expectCellsConsistent(s.cv.get());
    }
}

TEST(CollectionView, ResizeAsksSizesAgainAndRelaysOut)
{
    Shown s({360, 200}, CollectionView::ScrollDirection::Horizontal, 5);
    s.items.size = [](CollectionView *cv, int) { return QSizeF(cv->width() / 3.0, 200); };
    s.cv->reloadData();
    s.cv->layoutIfNeeded();
    EXPECT_NEAR(s.cv->layoutRectForItem(IndexPath{0, 1}).width(), 120, 0.01);
    // No reload and no explicit layout call follows: the new width must reach the delegate's sizes
    // by the resize alone. 600 / 3 gives 200, and item 1 starts at 200 + 10 = 210.
    s.cv->resize(600, 200);
    EXPECT_NEAR(s.cv->layoutRectForItem(IndexPath{0, 1}).width(), 200, 0.01);
    EXPECT_NEAR(s.cv->layoutRectForItem(IndexPath{0, 1}).x(), 210, 0.01);
    EXPECT_EQ(s.cv->cellForItem(IndexPath{0, 1})->width(), 200);

    // Shrinking the content pulls an offset past the end back in.
    s.cv->setContentOffset(QPointF(440, 0));
    EXPECT_EQ(s.cv->contentOffset(), QPointF(440, 0));
    s.cv->resize(360, 200);
    EXPECT_EQ(s.cv->contentOffset(), QPointF(s.cv->contentSize().width() - 360, 0));
}

TEST(CollectionView, TapsReportTheItemUnderThePointerOnly)
{
    // With side insets of 15 the gaps become 15 wide, and eleven items fill four lines, the last
    // holding items 9 and 10. The content is 20 + 4 * 100 + 3 * 10 = 450 high, 50 more than the
    // view.
    Shown s({360, 400}, CollectionView::ScrollDirection::Vertical, 11);
    s.items.inset = QMargins(15, 20, 15, 0);
    s.cv->reloadData();
    s.cv->layoutIfNeeded();
    QWidget *vp = s.viewport();

    ListInput::tap(vp, s.centreOf(4));
    ListInput::tap(vp, s.centreOf(0));
    EXPECT_EQ(s.items.selected, (QList<int>{4, 0}));

    // The inset, the gap between items, and the space below the last line.
    const QRectF r0 = s.cv->layoutRectForItem(IndexPath{0, 0});
    const QRectF r1 = s.cv->layoutRectForItem(IndexPath{0, 1});
    ListInput::tap(vp, QPoint(5, 100));
    // Item 0 ends at x 115 and item 1 starts at 130, so this lands at 122, inside the gap.
    ListInput::tap(vp, QPoint(int((r0.right() + r1.left()) / 2), int(r0.center().y())));
    ListInput::tap(vp, QPoint(180, 10));
    // Asks for an offset of 450, far past the end; the list stops at 50, which puts the last line
    // at the bottom edge.
    s.cv->setContentOffset(QPointF(0, s.cv->contentSize().height()));
    ListInput::tap(vp, QPoint(300, 395)); // beside the last line's two items
    EXPECT_EQ(s.items.selected, (QList<int>{4, 0}));

    // Pressing one item and letting go over another is no tap.
    s.cv->setContentOffset(QPointF());
    ListInput::press(vp, s.centreOf(0));
    // A movement of one pixel between press and release still counts as a tap, which adds the
    // second 0 to the list.
    ListInput::release(vp, s.centreOf(0) + QPoint(1, 1));
    ListInput::press(vp, s.centreOf(1));
    ListInput::release(vp, s.centreOf(2));
    EXPECT_EQ(s.items.selected, (QList<int>{4, 0, 0}));

    // selectItem acts as a tap; items beyond the count are ignored.
    s.cv->selectItem(IndexPath{0, 7});
    // Eleven items have indexes 0 to 10, so 11 is the first one out of range.
    s.cv->selectItem(IndexPath{0, 11});
    EXPECT_EQ(s.items.selected, (QList<int>{4, 0, 0, 7}));
}

TEST(CollectionView, ButtonsInsideCellsGetTheirClicksWithoutSelecting)
{
    Shown s({360, 400}, CollectionView::ScrollDirection::Vertical, 6);
    auto *cell = static_cast<NumberCell *>(s.cv->cellForItem(IndexPath{0, 3}));
    ASSERT_NE(cell, nullptr);
    // The button covers only a corner of the cell. Mapping its centre to the viewport makes
    // childAt() find the button, which takes the press itself and so keeps it from becoming a
    // selection.
    const QPoint onButton = cell->button->mapTo(s.viewport(), cell->button->rect().center());
    ListInput::tap(s.viewport(), onButton);
    EXPECT_EQ(cell->buttonClicks, 1);
    EXPECT_TRUE(s.items.selected.isEmpty());
}

TEST(CollectionView, DragScrollsAndIsNoTap)
{
    Shown s({360, 400}, CollectionView::ScrollDirection::Vertical, 60);
    const QPoint start = s.centreOf(7);
    // The finger moves up by 150, which moves the content forward. Six steps of 25 pixels give the
    // scroller moves to measure a speed from.
    ListInput::drag(s.viewport(), start, start - QPoint(0, 150), 6);
    EXPECT_TRUE(s.items.selected.isEmpty());
    // The list may run on after the release, so offsets are read only once it is neither dragged
    // nor decelerating. The bound of 140 leaves some room below the 150 of the hand.
    ASSERT_TRUE(waitUntil([&] { return !s.cv->isDecelerating() && !s.cv->isDragging(); }));
    EXPECT_GT(s.cv->contentOffset().y(), 140);
    EXPECT_GE(s.cv->contentOffset().y(), 0);
    EXPECT_LE(s.cv->contentOffset().y(), s.cv->contentSize().height() - 400);
    ASSERT_TRUE(waitUntil([&] { return s.items.endedDecelerating == 1; }));
    expectCellsConsistent(s.cv.get());

    // A horizontal drag on a vertical list does not move it sideways, and
    // is no tap either.
    const QPointF before = s.cv->contentOffset();
    ListInput::drag(s.viewport(), s.centreOf(9), s.centreOf(9) + QPoint(60, 0), 4);
    ASSERT_TRUE(waitUntil([&] { return !s.cv->isDecelerating() && !s.cv->isDragging(); }));
    EXPECT_EQ(s.cv->contentOffset().x(), 0);
    EXPECT_EQ(s.cv->contentOffset().y(), before.y());
    EXPECT_TRUE(s.items.selected.isEmpty());
}

TEST(CollectionView, WheelAndTouchpadScroll)
{
    {
        SCOPED_TRACE("vertical list, wheel notches");
        Shown s({360, 400}, CollectionView::ScrollDirection::Vertical, 60);
        int scrolled = 0;
        QObject::connect(s.cv.get(), &FlowListView::didScroll, [&] { ++scrolled; });
        // A negative delta scrolls forward. The offset is read right after the call, so a notch
        // must take effect at once and not on a later frame.
        EXPECT_TRUE(ListInput::wheel(s.viewport(), {100, 100}, {0, -120}, {}));
        const qreal oneNotch = s.cv->contentOffset().y();
        EXPECT_GT(oneNotch, 0);
        EXPECT_EQ(scrolled, 1);
        // Two notches in one event count double: after the first notch this makes three, and the
        // one back leaves two.
        ListInput::wheel(s.viewport(), {100, 100}, {0, -240}, {});
        EXPECT_NEAR(s.cv->contentOffset().y(), 3 * oneNotch, 0.01);
        ListInput::wheel(s.viewport(), {100, 100}, {0, 120}, {});
        EXPECT_NEAR(s.cv->contentOffset().y(), 2 * oneNotch, 0.01);
        for (int i = 0; i < 200; ++i)
            ListInput::wheel(s.viewport(), {100, 100}, {0, -120}, {});
        EXPECT_EQ(s.cv->contentOffset().y(), s.cv->contentSize().height() - 400);
        // A count that had already gone past 1 could never satisfy this wait, so the many notches
        // above must not each have reported an end of scrolling.
        ASSERT_TRUE(waitUntil([&] { return s.items.endedDecelerating == 1; }));
    }
    {
        SCOPED_TRACE("vertical list, touchpad pixels");
        Shown s({360, 400}, CollectionView::ScrollDirection::Vertical, 60);
        // Both deltas are given and differ, to show that the pixel delta is applied one to one and
        // the angle is left aside: 37, not something worked out from 30.
        ListInput::wheel(s.viewport(), {100, 100}, {0, -30}, {0, -37});
        EXPECT_EQ(s.cv->contentOffset(), QPointF(0, 37));
        // Sideways on a list that only scrolls vertically: left to the parent.
        WheelCatcher parent;
        s.cv->setParent(&parent);
        parent.show();
        ListInput::wheel(s.viewport(), {100, 100}, {-120, 0}, {});
        EXPECT_EQ(parent.caught, 1);
        EXPECT_EQ(s.cv->contentOffset(), QPointF(0, 37));
        // The list is owned by s, but a parent widget deletes its children. parent is destroyed
        // before s, so the list must be taken out first or it would be deleted twice.
        s.cv->setParent(nullptr);
    }
    {
        SCOPED_TRACE("horizontal strip on its own takes the vertical wheel");
        Shown s({360, 200}, CollectionView::ScrollDirection::Horizontal, 20);
        EXPECT_TRUE(ListInput::wheel(s.viewport(), {100, 100}, {0, -120}, {}));
        EXPECT_GT(s.cv->contentOffset().x(), 0);
        EXPECT_EQ(s.cv->contentOffset().y(), 0);
        // Kept because the size of a notch is not fixed here; the touchpad step is measured from
        // wherever the notch led.
        const qreal x = s.cv->contentOffset().x();
        ListInput::wheel(s.viewport(), {100, 100}, {-20, 0}, {-25, 0});
        EXPECT_EQ(s.cv->contentOffset().x(), x + 25);
    }
    {
        SCOPED_TRACE("nothing to scroll: the wheel is left to the parent");
        Shown s({360, 400}, CollectionView::ScrollDirection::Vertical, 3);
        WheelCatcher parent;
        s.cv->setParent(&parent);
        parent.show();
        ListInput::wheel(s.viewport(), {100, 100}, {0, -120}, {});
        EXPECT_EQ(parent.caught, 1);
        EXPECT_EQ(s.cv->contentOffset(), QPointF());
        // Takes the list back from parent before parent is destroyed, since s still owns it.
        s.cv->setParent(nullptr);
    }
}

TEST(CollectionView, ScrollToItemPutsItWhereAsked)
{
    using P = CollectionView::ScrollPosition;
    Shown s({360, 400}, CollectionView::ScrollDirection::Vertical, 300);
    const QRectF r = s.cv->layoutRectForItem(IndexPath{0, 150});
    const qreal max = s.cv->contentSize().height() - 400;
    const struct {
        P position;
        qreal from;
        qreal expected;
    } cases[] = {
        {P::Start, 0, r.top()},        {P::Center, 0, r.center().y() - 200},
        {P::End, 0, r.bottom() - 400}, {P::Nearest, 0, r.bottom() - 400},
        {P::Nearest, max, r.top()},    {P::Nearest, r.top() - 50, r.top() - 50}, // already in view: stays
    };
    for (const auto &c : cases) {
        s.cv->setContentOffset(QPointF(0, c.from));
        s.cv->scrollToItem(IndexPath{0, 150}, false, c.position);
        EXPECT_NEAR(s.cv->contentOffset().y(), c.expected, 0.01) << int(c.position) << " from " << c.from;
        // No layout call comes before this, so the cell must exist as soon as the jump returns.
        ASSERT_NE(s.cv->cellForItem(IndexPath{0, 150}), nullptr);
    }
    // Clamped to the content at the ends.
    s.cv->scrollToItem(IndexPath{0, 299}, false, P::Start);
    EXPECT_EQ(s.cv->contentOffset().y(), max);
    s.cv->scrollToItem(IndexPath{0, 0}, false, P::End);
    EXPECT_EQ(s.cv->contentOffset().y(), 0);

    // Animated: arrives, then reports the end of the animation.
    int ended = 0;
    QObject::connect(s.cv.get(), &FlowListView::didEndScrollingAnimation, [&] { ++ended; });
    s.cv->scrollToItem(IndexPath{0, 150}, true, P::Start);
    ASSERT_TRUE(waitUntil([&] { return ended == 1; }));
    EXPECT_NEAR(s.cv->contentOffset().y(), r.top(), 0.5);
    // An animated scroll reports its end through its own signal and must not count as a
    // deceleration.
    EXPECT_EQ(s.items.endedDecelerating, 0);
    expectCellsConsistent(s.cv.get());
}

TEST(CollectionView, PagingMovesOnePagePerSwipe)
{
    Shown s({300, 400}, CollectionView::ScrollDirection::Horizontal, 6);
    // Each item fills the view, and without line spacing item n starts at 300 * n, the same as
    // page n. The default spacing would put items 310 apart and out of step with the pages.
    s.items.size = [](CollectionView *cv, int) { return QSizeF(cv->size()); };
    s.cv->setMinimumLineSpacing(0);
    s.cv->setPagingEnabled(true);
    s.cv->reloadData();
    s.cv->layoutIfNeeded();
    QWidget *vp = s.viewport();
    // Waits for the exact number of reports, so calls has to count those from earlier swipes in
    // the test too.
    auto settled = [&](int calls) {
        return waitUntil([&] { return s.items.endedDecelerating == calls && !s.cv->isDecelerating(); });
    };

    // Past half a page: the next page.
    ListInput::drag(vp, {250, 200}, {70, 200}, 6);
    ASSERT_TRUE(settled(1));
    EXPECT_NEAR(s.cv->contentOffset().x(), 300, 0.5);

    // A long swipe over more than two pages still turns one.
    ListInput::drag(vp, {290, 200}, {10, 200}, 3);
    // Each swipe covers 280 of the 300 pixels of a page. The second press catches the list on its
    // way, so it may finish the same turn or add another: from page 1 the list ends on 2 or 3, but
    // never between pages.
    ListInput::drag(vp, {290, 200}, {10, 200}, 3); // lands while settling
    ASSERT_TRUE(waitUntil([&] { return !s.cv->isDecelerating() && !s.cv->isDragging(); }));
    const qreal page = s.cv->contentOffset().x() / 300;
    EXPECT_NEAR(page, std::round(page), 0.002);
    EXPECT_LE(page, 3);
    EXPECT_GE(page, 2);

    // Wheel notches turn pages too.
    s.cv->setContentOffset(QPointF());
    // Read after the jump back to the start, because the swipes above have already added to the
    // counter.
    const int calls = s.items.endedDecelerating;
    ListInput::wheel(vp, {100, 100}, {0, -120}, {});
    ASSERT_TRUE(settled(calls + 1));
    EXPECT_NEAR(s.cv->contentOffset().x(), 300, 0.5);
    EXPECT_TRUE(s.items.selected.isEmpty());
}

TEST(CollectionView, DataSourceDestroyedFirstLeavesAnEmptyList)
{
    CollectionView cv;
    cv.resize(300, 300);
    auto items = std::make_unique<Items>();
    items->count = 4;
    items->attach(&cv);
    cv.show();
    cv.layoutIfNeeded();
    EXPECT_EQ(cv.numberOfItems(), 4);
    // Items is a QObject, so the list can learn of its end. Both roles must be dropped, and the
    // next pass must not reach the dead object or its cell factory.
    items.reset();
    EXPECT_EQ(cv.dataSource(), nullptr);
    EXPECT_EQ(cv.delegate(), nullptr);
    cv.reloadData();
    cv.layoutIfNeeded();
    EXPECT_EQ(cv.numberOfItems(), 0);
    EXPECT_TRUE(cv.visibleCells().isEmpty());
}

// Not QObjects: nothing tells the list they are gone, so it keeps them as
// given until they are replaced.
TEST(ListDataSource, PlainOnesAreKeptUntilCleared)
{
    // One object in all four roles, none of them a QObject. It registers no identifier and returns
    // a new cell for each request, so it also shows that a data source need not dequeue. Being
    // declared before the views, it outlives them.
    struct Plain : CollectionViewDataSource, CollectionViewDelegate, TableViewDataSource, TableViewDelegate {
        int collectionViewNumberOfItemsInSection(CollectionView *, int) override { return 3; }
        CollectionViewCell *collectionViewCellForItemAt(CollectionView *, const IndexPath &) override
        {
            return new CollectionViewCell;
        }
        int tableViewNumberOfRowsInSection(TableView *, int) override { return 4; }
        TableViewCell *tableViewCellForRowAt(TableView *, const IndexPath &) override { return new TableViewCell; }
    } plain;

    CollectionView cv;
    cv.resize(300, 300);
    cv.setDataSource(&plain);
    cv.setDelegate(&plain);
    TableView tv;
    tv.resize(300, 300);
    tv.setDataSource(&plain);
    tv.setDelegate(&plain);
    cv.show();
    tv.show();
    cv.layoutIfNeeded();
    tv.layoutIfNeeded();
    EXPECT_EQ(cv.dataSource(), &plain);
    EXPECT_EQ(cv.delegate(), &plain);
    EXPECT_EQ(tv.dataSource(), &plain);
    EXPECT_EQ(tv.delegate(), &plain);
    EXPECT_EQ(cv.numberOfItems(), 3);
    EXPECT_EQ(tv.numberOfRows(), 4);

    // Clearing the data source leaves nothing to ask, so the next pass must bring both lists down
    // to zero.
    cv.setDataSource(nullptr);
    cv.setDelegate(nullptr);
    tv.setDataSource(nullptr);
    tv.setDelegate(nullptr);
    EXPECT_EQ(cv.dataSource(), nullptr);
    EXPECT_EQ(cv.delegate(), nullptr);
    EXPECT_EQ(tv.dataSource(), nullptr);
    EXPECT_EQ(tv.delegate(), nullptr);
    cv.layoutIfNeeded();
    tv.layoutIfNeeded();
    EXPECT_EQ(cv.numberOfItems(), 0);
    EXPECT_EQ(tv.numberOfRows(), 0);
}

// ---- A horizontal strip in each row of a table ------------------------------

namespace {

// A table row that is data source and delegate of its own strip. Items are numbered row * 100 +
// item, so item 2 in row 1 shows 102 and an item left over from another row is easy to tell.
class StripRow : public TableViewCell, public CollectionViewDataSource, public CollectionViewDelegate {
    Q_OBJECT
public:
    StripRow()
    {
        all = new QPushButton(QStringLiteral("All"), this);
        all->setGeometry(300, 0, 60, 30);
        connect(all, &QPushButton::clicked, this, [this] { ++allClicks; });
        strip = new CollectionView(this);
        strip->setScrollDirection(CollectionView::ScrollDirection::Horizontal);
        strip->registerCell(kCell, [this] { return new NumberCell(&made); });
    }
    // Runs each time the table hands out the row, new or reused. row must be set before the strip
    // loads, because the cell numbers are made from it; the reload makes a reused strip drop the
    // items of its former row.
    void configure(int r)
    {
        row = r;
        strip->setDataSource(this);
        strip->setDelegate(this);
        strip->reloadData();
    }

    int collectionViewNumberOfItemsInSection(CollectionView *, int) override { return 8; }
    CollectionViewCell *collectionViewCellForItemAt(CollectionView *cv, const IndexPath &ip) override
    {
        auto *cell = static_cast<NumberCell *>(cv->dequeueReusableCell(kCell, ip));
        cell->shown = row * 100 + ip.item;
        return cell;
    }
    QSizeF collectionViewSizeForItemAt(CollectionView *cv, const IndexPath &) override
    {
        return QSizeF(cv->width() / 3.0, 180);
    }
    QMargins collectionViewInsetForSection(CollectionView *, int) override { return QMargins(15, 0, 0, 0); }
    void collectionViewDidSelectItemAt(CollectionView *, const IndexPath &ip) override
    {
        selected.append(row * 100 + ip.item);
    }

    CollectionView *strip = nullptr;
    QPushButton *all = nullptr;
    int row = -1;
    int made = 0;
    int allClicks = 0;
    QList<int> selected;

protected:
    // The strip takes y 40 to 220 of a row that is 250 high. The 40 pixels above it hold the
    // button at the right, and the rest of that band belongs to the row itself.
    void resizeEvent(QResizeEvent *) override { strip->setGeometry(0, 40, width(), 180); }
};

class Rows : public QObject, public TableViewDataSource, public TableViewDelegate {
    Q_OBJECT
public:
    QList<int> selected;
    int tableViewNumberOfRowsInSection(TableView *, int) override { return 20; }
    TableViewCell *tableViewCellForRowAt(TableView *tv, const IndexPath &ip) override
    {
        auto *row = static_cast<StripRow *>(tv->dequeueReusableCell(QStringLiteral("StripRow"), ip));
        row->configure(ip.row());
        return row;
    }
    qreal tableViewHeightForRowAt(TableView *, const IndexPath &) override { return 250; }
    void tableViewDidSelectRowAt(TableView *, const IndexPath &ip) override { selected.append(ip.row()); }
};

// A table of 20 rows with its first pass done; at a height of 640 rows 0 to 2 are in view. row()
// casts whatever cellForRow() finds, so it gives null for a row out of view, and inStrip() needs a
// visible row.
struct Home {
    TableView table;
    Rows rows;
    Home()
    {
        table.resize(360, 640);
        table.registerCell(QStringLiteral("StripRow"), [] { return new StripRow; });
        table.setDataSource(&rows);
        table.setDelegate(&rows);
        table.show();
        table.layoutIfNeeded();
    }
    StripRow *row(int r) const { return static_cast<StripRow *>(table.cellForRow(IndexPath{0, r})); }
    QPoint inStrip(int r, QPoint local) const { return row(r)->strip->viewport()->mapTo(table.viewport(), local); }
};

} // namespace

TEST(CollectionViewNested, StripTakesHorizontalScrollTableTakesVertical)
{
    Home h;
    StripRow *first = h.row(0);
    ASSERT_NE(first, nullptr);
    // The strip loaded in the table's pass, before anything painted.
    EXPECT_EQ(first->strip->numberOfItems(), 8);
    QWidget *vp = h.table.viewport();
    // A point in viewport coordinates, half way down the strip. It lies on row 0 only while the
    // table is at its top, which is why the table is set back before p is used again.
    const QPoint p = h.inStrip(0, {100, 90});

    // A strip on its own would turn this wheel into sideways movement; inside a table it must
    // leave it to the table.
    EXPECT_TRUE(ListInput::wheel(vp, p, {0, -120}, {}));
    EXPECT_GT(h.table.contentOffset().y(), 0);
    EXPECT_EQ(first->strip->contentOffset(), QPointF());

    h.table.setContentOffset(QPointF());
    EXPECT_TRUE(ListInput::wheel(vp, p, {-120, 0}, {}));
    EXPECT_GT(first->strip->contentOffset().x(), 0);
    EXPECT_EQ(h.table.contentOffset(), QPointF());
    // Pixels only, with no angle at all, must be kept by the strip in the same way.
    ListInput::wheel(vp, p, {0, 0}, {-30, 0});
    EXPECT_EQ(h.table.contentOffset(), QPointF());

    // Drags: sideways moves the strip, up and down moves the table.
    first->strip->setContentOffset(QPointF());
    ListInput::drag(vp, p, p - QPoint(120, 0), 6);
    ASSERT_TRUE(waitUntil([&] { return !first->strip->isDecelerating() && !first->strip->isDragging(); }));
    // Only half the 120 pixels of the hand are asked for: the test is about which list moves, not
    // how far.
    EXPECT_GT(first->strip->contentOffset().x(), 60);
    EXPECT_EQ(h.table.contentOffset(), QPointF());

    ListInput::drag(vp, p, p - QPoint(0, 120), 6);
    ASSERT_TRUE(waitUntil([&] { return !h.table.isDecelerating() && !h.table.isDragging(); }));
    EXPECT_GT(h.table.contentOffset().y(), 60);
    EXPECT_TRUE(h.rows.selected.isEmpty());
    EXPECT_TRUE(first->selected.isEmpty());
}

TEST(CollectionViewNested, TapsGoToTheStripItemAndTheRowButton)
{
    Home h;
    StripRow *second = h.row(1);
    ASSERT_NE(second, nullptr);
    // Item 2 starts at 15 + 2 * 130 = 275 and its centre is at 335, still inside the width of 360,
    // so the tap can reach it without scrolling.
    const QRectF item2 = second->strip->layoutRectForItem(IndexPath{0, 2});
    ListInput::tap(h.table.viewport(), h.inStrip(1, item2.center().toPoint()));
    EXPECT_EQ(second->selected, QList<int>{102});
    EXPECT_TRUE(h.rows.selected.isEmpty());

    // The strip's inset belongs to no item.
    ListInput::tap(h.table.viewport(), h.inStrip(1, {5, 90}));
    EXPECT_EQ(second->selected, QList<int>{102});

    ListInput::tap(h.table.viewport(), second->all->mapTo(h.table.viewport(), QPoint(30, 15)));
    EXPECT_EQ(second->allClicks, 1);
    // Covers the tap on the inset as well: neither that one nor the button's click may fall
    // through to the row.
    EXPECT_TRUE(h.rows.selected.isEmpty());

    // The title area of the row selects the row.
    ListInput::tap(h.table.viewport(), second->mapTo(h.table.viewport(), QPoint(100, 20)));
    EXPECT_EQ(h.rows.selected, QList<int>{1});
}

TEST(CollectionViewNested, ReusedRowsShowTheirOwnItems)
{
    Home h;
    // Steps of 97 are shorter than a row, so rows are seen entering and leaving at many partial
    // positions.
    for (qreal y = 0; y <= h.table.contentSize().height() - 640; y += 97) {
        h.table.setContentOffset(QPointF(0, y));
        for (TableViewCell *cell : h.table.visibleCells()) {
            auto *row = static_cast<StripRow *>(cell);
            ASSERT_EQ(row->row, cell->indexPath().row());
            // There is no wait after the table's scroll, so a reused row must have its strip
            // reloaded by now; otherwise the numbers of its former row would still show.
            for (CollectionViewCell *item : row->strip->visibleCells())
                ASSERT_EQ(static_cast<NumberCell *>(item)->shown, row->row * 100 + item->indexPath().item);
        }
    }
    // A height of 640 touches at most four rows of 250, so fewer than eight widgets for twenty
    // rows means that rows are reused.
    EXPECT_LT(h.table.viewport()->findChildren<StripRow *>().size(), 8);
}

#include "CollectionViewTest.moc"
