// Lists at the keyboard: Tab in and out, the current item and its focus
// ring, arrows by lines and items, Home, End, pages, Return and Space; the
// controls inside rows in Tab order; lists and their items for assistive
// technology.
#include "Wait.h"

#include "ui/CollectionView.h"
#include "ui/TableView.h"
#include "ui/Theme.h"

#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

using TestHelpers::waitUntil;

// Defined with the collection view tests.
namespace ListInput {
// The position is in the coordinates of the widget passed in; the click test hands over the list's
// viewport.
void tap(QWidget *in, QPoint pos);
} // namespace ListInput

namespace {

// Sends a key to the focused widget, as typed: unhandled, it travels up to
// the parents. Answers whether anyone took it.
bool type(int key, Qt::KeyboardModifiers mods = Qt::NoModifier, bool autoRepeat = false)
{
    QWidget *focused = QApplication::focusWidget();
    if (!focused)
        return false;
    // sendEvent delivers before it returns, so a test can check the list's state on the very next
    // line, without waiting.
    QKeyEvent press(QEvent::KeyPress, key, mods, QString(), autoRepeat);
    QApplication::sendEvent(focused, &press);
    // The press may have moved the focus, as Tab does, so the release goes to the widget that has
    // it now, just as when a real key comes up.
    if (QWidget *now = QApplication::focusWidget()) {
        QKeyEvent release(QEvent::KeyRelease, key, mods);
        QApplication::sendEvent(now, &release);
    }
    // Only the press decides the answer. The flag is read after the event has been offered to the
    // parents too, so false means that nobody up to the window wanted the key.
    return press.isAccepted();
}

// Compares each channel with a tolerance of 11, so slight blending at the ring's edge still
// counts: against an accent channel of 200, values 189 to 211 pass. Alpha is not looked at.
bool isAccent(QRgb pixel)
{
    const QColor c(pixel);
    const QColor a = Theme::accent;
    return std::abs(c.red() - a.red()) < 12 && std::abs(c.green() - a.green()) < 12
        && std::abs(c.blue() - a.blue()) < 12;
}

// The list as painted: is the accent ring drawn along this cell's left edge?
bool ringDrawnOn(FlowListView *list, const QWidget *cell)
{
    // The cell's geometry is used directly as pixel positions in the picture, so the cell must
    // exist and lie inside the viewport.
    const QImage shot = list->viewport()->grab().toImage();
    const QRect g = cell->geometry();
    // Looks one pixel in from both the left and the right edge, at mid height, so a stray accent
    // pixel on one side is not enough. For a cell at (0, 0) of 100 by 100 these are x = 1 and x =
    // 98 at y = 49.
    return isAccent(shot.pixel(g.left() + 1, g.center().y())) && isAccent(shot.pixel(g.right() - 1, g.center().y()));
}

// The identifier ties registerCell to dequeueReusableCell; both must use the same one for the cast
// in the data source to hold.
const QString kCell = QStringLiteral("KeyCell");

// A cell labelled with its item; dark, so the ring stands out.
class KeyCell : public CollectionViewCell {
    Q_OBJECT
public:
    KeyCell()
    {
        label = new QLabel(this);
        label->setGeometry(8, 8, 80, 20);
        // A plain child widget does not paint its palette's window colour unless asked, and the
        // ring test needs a known dark ground.
        setAutoFillBackground(true);
        QPalette p = palette();
        p.setColor(QPalette::Window, QColor(0x30, 0x30, 0x30));
        setPalette(p);
    }
    QLabel *label = nullptr;
};

// Data source and delegate in one object: it answers with a fixed count and one size for all
// items, and notes which items were selected, so a test can change the data and then reload.
class KeyItems : public QObject, public CollectionViewDataSource, public CollectionViewDelegate {
    Q_OBJECT
public:
    int count = 0;
    QSizeF size{100, 100};
    // Items in the order they were selected, repeats kept, so selecting item 5 three times reads
    // {5, 5, 5}.
    QList<int> selected;

    int collectionViewNumberOfItemsInSection(CollectionView *, int) override { return count; }
    CollectionViewCell *collectionViewCellForItemAt(CollectionView *cv, const IndexPath &ip) override
    {
        // The cast is unchecked. It holds because kCell is registered with a factory that makes a
        // KeyCell; another factory under that identifier would break it.
        auto *cell = static_cast<KeyCell *>(cv->dequeueReusableCell(kCell, ip));
        // Set on every request, since a reused cell still carries the text of the item it showed
        // before. The accessibility test reads this text back as the item's name.
        cell->label->setText(QStringLiteral("Item %1").arg(ip.item));
        return cell;
    }
    QSizeF collectionViewSizeForItemAt(CollectionView *, const IndexPath &) override { return size; }
    // No insets, so the positions worked out in the tests start at 0.
    QMargins collectionViewInsetForSection(CollectionView *, int) override { return {}; }
    void collectionViewDidSelectItemAt(CollectionView *, const IndexPath &ip) override { selected.append(ip.item); }
};

// A window with a button before the list and one after it.
struct ListWindow {
    // Owns the buttons and the list: adding them to its layout makes them its children. Being
    // declared before the items, it is destroyed after them.
    QWidget window;
    QPushButton *before = new QPushButton(QStringLiteral("Before"));
    QPushButton *after = new QPushButton(QStringLiteral("After"));
    CollectionView *cv = new CollectionView;
    KeyItems items;

    ListWindow(QSize listSize, CollectionView::ScrollDirection direction, int count, QSizeF itemSize)
    {
        auto *layout = new QVBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(before);
        layout->addWidget(cv);
        layout->addWidget(after);
        cv->setFixedSize(listSize);
        cv->setScrollDirection(direction);
        cv->setMinimumInteritemSpacing(10);
        cv->setMinimumLineSpacing(10);
        items.count = count;
        items.size = itemSize;
        // Registered before the data source is set, so that a cell can be made from the first
        // request on.
        cv->registerCell(kCell, [] { return new KeyCell; });
        cv->setDataSource(&items);
        cv->setDelegate(&items);
        window.show();
        window.activateWindow();
        // Key events go to the application's focus widget, which is null until the window is
        // active. A failed wait is reported with EXPECT because a fatal assertion cannot be used
        // in a constructor.
        EXPECT_TRUE(waitUntil([this] { return QApplication::activeWindow() == &window; }));
        cv->layoutIfNeeded();
        // Starting on the button in front means that the next Tab goes to the list.
        before->setFocus(Qt::OtherFocusReason);
    }
    // The items are destroyed before the window that holds the list, so the list must let go of
    // its data source first.
    ~ListWindow() { cv->setDataSource(nullptr); }

    // Gives -1 while no item is current. The section is left out, as the tests use section 0
    // alone.
    int current() const { return cv->currentItem().item; }
    // Wholly on screen, after any scrolling has settled.
    bool settledOn(int item) const
    {
        // During a scroll the offset is only passing through, so a position that happens to fit
        // must not count yet.
        if (cv->isDecelerating() || cv->isDragging())
            return false;
        // Both rectangles are in content coordinates, with half a unit of slack for fractional
        // offsets. Item 19 of the grid spans 660 to 760, so a viewport 400 tall must stand at
        // offset 360. The cell must exist as well, because callers go on to look at its pixels.
        const QRectF r = cv->layoutRectForItem(IndexPath{0, item});
        return QRectF(cv->contentOffset(), QSizeF(cv->viewport()->size())).adjusted(-0.5, -0.5, 0.5, 0.5).contains(r)
            && cv->cellForItem(IndexPath{0, item});
    }
};

} // namespace

TEST(ListKeyboard, GridArrowsMoveByColumnsAndLinesAndTabPassesThrough)
{
    // 3 items a line (100 wide, 360 across), 7 lines of 110: it scrolls.
    ListWindow w(QSize(360, 400), CollectionView::ScrollDirection::Vertical, 20, QSizeF(100, 100));
    // Showing the list makes nothing current; that waits until the focus arrives.
    EXPECT_EQ(w.current(), -1);

    ASSERT_TRUE(type(Qt::Key_Tab));
    ASSERT_TRUE(w.cv->hasFocus());
    EXPECT_EQ(w.current(), 0) << "the first item when focus arrives";
    EXPECT_TRUE(w.cv->showsFocusRing());
    EXPECT_TRUE(ringDrawnOn(w.cv, w.cv->cellForItem(IndexPath{0, 0})));
    EXPECT_FALSE(ringDrawnOn(w.cv, w.cv->cellForItem(IndexPath{0, 1})));

    const struct {
        int key;
        int expected;
    } steps[] = {
        {Qt::Key_Right, 1},     {Qt::Key_Down, 4},
        {Qt::Key_Left, 3},      {Qt::Key_Left, 2}, // wraps to the line before
        {Qt::Key_Right, 3},     {Qt::Key_Up, 0},
        {Qt::Key_Up, 0},        {Qt::Key_Left, 0}, // stays at the ends
        {Qt::Key_End, 19},      {Qt::Key_Down, 19},
        {Qt::Key_Right, 19},    {Qt::Key_PageUp, 7}, // 400 up from line 6 is line 2, the same column
        {Qt::Key_PageDown, 19}, {Qt::Key_Home, 0},
    };
    for (const auto &s : steps) {
        SCOPED_TRACE(QKeySequence(s.key).toString().toStdString() + " to " + std::to_string(s.expected));
        // Holds for the steps that cannot move as well: Up on the first line is still taken, so it
        // does not reach the window.
        EXPECT_TRUE(type(s.key)) << "the list takes the key";
        EXPECT_EQ(w.current(), s.expected);
        // Fatal on failure, since the ring check below reads the geometry of a cell that might not
        // be there.
        ASSERT_TRUE(waitUntil([&] { return w.settledOn(s.expected); })) << "scrolled into view";
        EXPECT_TRUE(ringDrawnOn(w.cv, w.cv->cellForItem(IndexPath{0, s.expected})));
    }
    EXPECT_EQ(w.cv->contentOffset(), QPointF(0, 0));

    // Return and Space select as a tap does; a held key only once.
    w.cv->setCurrentItem(IndexPath{0, 5});
    EXPECT_TRUE(type(Qt::Key_Return));
    EXPECT_TRUE(type(Qt::Key_Space));
    EXPECT_TRUE(type(Qt::Key_Enter, Qt::KeypadModifier));
    // The repeated press is taken but selects nothing, so four accepted keys leave three entries.
    EXPECT_TRUE(type(Qt::Key_Return, Qt::NoModifier, true));
    EXPECT_EQ(w.items.selected, (QList<int>{5, 5, 5}));

    // Keys that are not the list's go on to the window.
    EXPECT_FALSE(type(Qt::Key_Escape));
    EXPECT_FALSE(type(Qt::Key_Left, Qt::AltModifier));
    EXPECT_FALSE(type(Qt::Key_A));
    // A refused key must not have moved the current item on its way.
    EXPECT_EQ(w.current(), 5);

    // Tab leaves; Shift+Tab comes back to the same item.
    ASSERT_TRUE(type(Qt::Key_Tab));
    // The cells hold only labels, which take no focus, so a single Tab passes the whole list.
    EXPECT_EQ(QApplication::focusWidget(), w.after);
    EXPECT_FALSE(w.cv->showsFocusRing());
    // Qt reports Shift+Tab as Key_Backtab with the Shift modifier.
    ASSERT_TRUE(type(Qt::Key_Backtab, Qt::ShiftModifier));
    EXPECT_EQ(QApplication::focusWidget(), w.cv);
    EXPECT_EQ(w.current(), 5);
    EXPECT_TRUE(w.cv->showsFocusRing());
}

TEST(ListKeyboard, StripMovesAlongAndLeavesUpAndDownToWhatHoldsIt)
{
    // Items are as tall as the list, so they form a single row with a step of 130. Item 4 spans
    // 520 to 640 and needs an offset of at least 280 to be seen whole in 360.
    ListWindow w(QSize(360, 200), CollectionView::ScrollDirection::Horizontal, 10, QSizeF(120, 200));
    w.cv->setFocus(Qt::TabFocusReason);
    ASSERT_EQ(w.current(), 0);
    // The keys follow each other without waiting, so each must count from the current item and not
    // from where the scroll has got to.
    for (int i = 1; i <= 4; ++i) {
        EXPECT_TRUE(type(Qt::Key_Right));
        EXPECT_EQ(w.current(), i);
    }
    ASSERT_TRUE(waitUntil([&] { return w.settledOn(4); }));
    EXPECT_GT(w.cv->contentOffset().x(), 0);
    // Refused rather than swallowed, so that a page around the strip can use them.
    EXPECT_FALSE(type(Qt::Key_Up));
    EXPECT_FALSE(type(Qt::Key_Down));
    EXPECT_EQ(w.current(), 4);
    EXPECT_TRUE(type(Qt::Key_Left));
    EXPECT_EQ(w.current(), 3);
}

TEST(ListKeyboard, AClickMakesTheItemCurrentWithoutARingUntilAKeyIsPressed)
{
    ListWindow w(QSize(360, 400), CollectionView::ScrollDirection::Vertical, 9, QSizeF(100, 100));
    w.cv->setFocus(Qt::MouseFocusReason);
    EXPECT_FALSE(w.cv->showsFocusRing());
    // The layout rectangle is in content coordinates. It serves as a viewport position only
    // because nothing has scrolled: 9 items make 3 lines, 320 high in 400.
    const QPoint item4 = w.cv->layoutRectForItem(IndexPath{0, 4}).center().toPoint();
    ListInput::tap(w.cv->viewport(), item4);
    EXPECT_EQ(w.items.selected, QList<int>{4});
    EXPECT_EQ(w.current(), 4);
    EXPECT_FALSE(w.cv->showsFocusRing());
    EXPECT_FALSE(ringDrawnOn(w.cv, w.cv->cellForItem(IndexPath{0, 4})));
    // The first key both moves and brings the ring out; it is not spent on showing the ring at
    // item 4.
    EXPECT_TRUE(type(Qt::Key_Right));
    EXPECT_EQ(w.current(), 5);
    EXPECT_TRUE(w.cv->showsFocusRing());
    EXPECT_TRUE(ringDrawnOn(w.cv, w.cv->cellForItem(IndexPath{0, 5})));

    // Fewer items: the current one stays within them.
    w.items.count = 3;
    // Item 5 no longer exists among three, so the current item falls back to the last one, 2. The
    // layout is brought up to date before the cell is asked for.
    w.cv->reloadData();
    w.cv->layoutIfNeeded();
    EXPECT_EQ(w.current(), 2);
    EXPECT_TRUE(ringDrawnOn(w.cv, w.cv->cellForItem(IndexPath{0, 2})));
    w.items.count = 0;
    w.cv->reloadData();
    w.cv->layoutIfNeeded();
    // With no items there is no last one to fall back to, so the current item is -1 again and the
    // ring goes, although the focus has not been moved.
    EXPECT_EQ(w.current(), -1);
    EXPECT_FALSE(w.cv->showsFocusRing());
    EXPECT_FALSE(type(Qt::Key_Down)) << "an empty list has nothing to move";
    EXPECT_FALSE(type(Qt::Key_Return));
}

TEST(ListKeyboard, PagedListMovesAPageAndReportsTheEndAsOfASwipe)
{
    // Adds a count of the end-of-scroll calls to the plain items; the test waits on this count
    // instead of watching the offset.
    struct Paged : KeyItems {
        int ended = 0;
        void collectionViewDidEndDecelerating(CollectionView *) override { ++ended; }
    };
    Paged items;
    items.count = 4;
    // Each item fills the list and the spacings are zero, so item n starts exactly at page offset
    // n * 300.
    items.size = QSizeF(300, 200);
    QWidget window;
    auto *cv = new CollectionView(&window);
    cv->resize(300, 200);
    cv->setScrollDirection(CollectionView::ScrollDirection::Horizontal);
    cv->setMinimumInteritemSpacing(0);
    cv->setMinimumLineSpacing(0);
    cv->setPagingEnabled(true);
    cv->registerCell(kCell, [] { return new KeyCell; });
    cv->setDataSource(&items);
    cv->setDelegate(&items);
    window.resize(300, 200);
    window.show();
    window.activateWindow();
    ASSERT_TRUE(waitUntil([&] { return QApplication::activeWindow() == &window; }));
    cv->setFocus(Qt::TabFocusReason);
    EXPECT_TRUE(type(Qt::Key_Right));
    ASSERT_TRUE(waitUntil([&] { return items.ended == 1; }));
    EXPECT_EQ(cv->contentOffset(), QPointF(300, 0));
    EXPECT_TRUE(type(Qt::Key_End));
    ASSERT_TRUE(waitUntil([&] { return items.ended == 2; }));
    // From page 1 to page 3 in one move: the second end call already finds 3 * 300 = 900, with no
    // stop reported at page 2.
    EXPECT_EQ(cv->contentOffset(), QPointF(900, 0));
    cv->setDataSource(nullptr);
}

namespace {

const QString kRow = QStringLiteral("KeyRow");

// A row with its title and a button of its own.
class KeyRow : public TableViewCell {
    Q_OBJECT
public:
    // The button stands left of the labels, which start at x = 60, so nothing overlaps. The
    // accessibility test expects the title as the row's name and the subtitle as its description.
    KeyRow()
    {
        title = new QLabel(this);
        title->setGeometry(60, 4, 120, 20);
        subtitle = new QLabel(this);
        subtitle->setGeometry(60, 24, 120, 16);
        go = new QPushButton(QStringLiteral("Go"), this);
        go->setObjectName(QStringLiteral("go"));
        go->setGeometry(4, 4, 40, 30);
    }
    QLabel *title = nullptr;
    QLabel *subtitle = nullptr;
    QPushButton *go = nullptr;
};

// The table's counterpart of KeyItems, with one height for all rows and the selected rows noted in
// order.
class KeyRows : public QObject, public TableViewDataSource, public TableViewDelegate {
    Q_OBJECT
public:
    int count = 0;
    qreal height = 44;
    QList<int> selected;

    int tableViewNumberOfRowsInSection(TableView *, int) override { return count; }
    TableViewCell *tableViewCellForRowAt(TableView *tv, const IndexPath &ip) override
    {
        auto *row = static_cast<KeyRow *>(tv->dequeueReusableCell(kRow, ip));
        row->title->setText(QStringLiteral("Row %1").arg(ip.row()));
        row->subtitle->setText(QStringLiteral("Detail %1").arg(ip.row()));
        return row;
    }
    qreal tableViewHeightForRowAt(TableView *, const IndexPath &) override { return height; }
    void tableViewDidSelectRowAt(TableView *, const IndexPath &ip) override { selected.append(ip.row()); }
};

// Like ListWindow, but the constructor gives the focus to nobody, so a test that types must set it
// first.
struct TableWindow {
    QWidget window;
    QPushButton *before = new QPushButton(QStringLiteral("Before"));
    TableView *tv = new TableView;
    QPushButton *after = new QPushButton(QStringLiteral("After"));
    KeyRows rows;

    TableWindow(int count, qreal rowHeight, int tableHeight)
    {
        auto *layout = new QVBoxLayout(&window);
        layout->addWidget(before);
        layout->addWidget(tv);
        layout->addWidget(after);
        tv->setFixedSize(300, tableHeight);
        rows.count = count;
        rows.height = rowHeight;
        tv->registerCell(kRow, [] { return new KeyRow; });
        tv->setDataSource(&rows);
        tv->setDelegate(&rows);
        window.show();
        window.activateWindow();
        EXPECT_TRUE(waitUntil([this] { return QApplication::activeWindow() == &window; }));
        tv->layoutIfNeeded();
    }
    // The rows go before the window and its table, hence the same detaching as in ListWindow.
    ~TableWindow() { tv->setDataSource(nullptr); }

    // Null when the table has no cell for that row at the moment, as for a row far out of view.
    KeyRow *row(int r) const { return static_cast<KeyRow *>(tv->cellForRow(IndexPath{0, r})); }
    bool rowShown(int r) const
    {
        const QRectF rect = tv->rectForRow(IndexPath{0, r});
        // Asks for the whole row, without slack, and says nothing about movement; a caller that
        // may be in mid-scroll must check that itself.
        return row(r) && QRectF(tv->contentOffset(), QSizeF(tv->viewport()->size())).contains(rect);
    }
};

} // namespace

TEST(ListKeyboard, TableRowsMoveUpAndDownAndReturnSelects)
{
    TableWindow w(12, 44, 200);
    w.before->setFocus(Qt::OtherFocusReason);
    ASSERT_TRUE(type(Qt::Key_Tab));
    ASSERT_TRUE(w.tv->hasFocus());
    EXPECT_EQ(w.tv->currentRow().row(), 0);
    EXPECT_TRUE(ringDrawnOn(w.tv, w.row(0)));
    EXPECT_TRUE(type(Qt::Key_Down));
    EXPECT_TRUE(type(Qt::Key_Down));
    EXPECT_EQ(w.tv->currentRow().row(), 2);
    EXPECT_FALSE(type(Qt::Key_Left)) << "a table has no columns to move along";
    EXPECT_FALSE(type(Qt::Key_Right));
    EXPECT_TRUE(type(Qt::Key_End));
    EXPECT_EQ(w.tv->currentRow().row(), 11);
    // 12 rows of 44 make 528, so the last row comes into view only after scrolling to 328 in a
    // table 200 high.
    ASSERT_TRUE(waitUntil([&] { return !w.tv->isDecelerating() && w.rowShown(11); }));
    EXPECT_TRUE(type(Qt::Key_Return));
    // Just the one entry: moving through the rows selects none of them.
    EXPECT_EQ(w.rows.selected, QList<int>{11});
    EXPECT_TRUE(ringDrawnOn(w.tv, w.row(11)));
}

TEST(ListKeyboard, TabVisitsTheControlsOfRowsInOrderAndBringsEachIntoView)
{
    // 30 rows of 100 in 250: rows are made and reused while Tab goes down.
    TableWindow w(30, 100, 250);
    w.before->setFocus(Qt::OtherFocusReason);
    ASSERT_TRUE(type(Qt::Key_Tab));
    ASSERT_EQ(QApplication::focusWidget(), w.tv);
    for (int r = 0; r < 30; ++r) {
        SCOPED_TRACE(r);
        ASSERT_TRUE(type(Qt::Key_Tab));
        // The next row may have been out of view a moment ago, so its cell must exist by the time
        // the key returns.
        ASSERT_TRUE(w.row(r));
        ASSERT_EQ(QApplication::focusWidget(), w.row(r)->go);
        // Checked without waiting: the row must be in view as soon as its button has the focus.
        EXPECT_TRUE(w.rowShown(r));
        // The current row follows the focus into the row's own button.
        EXPECT_EQ(w.tv->currentRow().row(), r);
    }
    ASSERT_TRUE(type(Qt::Key_Tab));
    EXPECT_EQ(QApplication::focusWidget(), w.after) << "past the last row, Tab leaves the table";
    // Going back from the button after the table lands on the last row's button first, not on the
    // table itself.
    for (int r = 29; r >= 25; --r) {
        ASSERT_TRUE(type(Qt::Key_Backtab, Qt::ShiftModifier));
        ASSERT_TRUE(w.row(r));
        EXPECT_EQ(QApplication::focusWidget(), w.row(r)->go) << r;
        EXPECT_TRUE(w.rowShown(r)) << r;
    }

    // A control whose row scrolls away leaves the focus with the table,
    // on the first row in view.
    w.tv->setContentOffset(QPointF(0, 0));
    // The focus was on the button of row 25, whose top is at 2500, far below a view that now
    // starts at 0.
    EXPECT_EQ(QApplication::focusWidget(), w.tv);
    EXPECT_EQ(w.tv->currentRow().row(), 0);
}

TEST(ListKeyboard, ListsAndTheirItemsForAssistiveTechnology)
{
    ListWindow w(QSize(360, 250), CollectionView::ScrollDirection::Vertical, 30, QSizeF(100, 100));
    QAccessibleInterface *list = QAccessible::queryAccessibleInterface(w.cv);
    ASSERT_TRUE(list);
    EXPECT_EQ(list->role(), QAccessible::List);
    const QList<CollectionViewCell *> cells = w.cv->visibleCells();
    // The children are the cells on screen, not all 30 items.
    ASSERT_EQ(list->childCount(), cells.size());
    // The checks below index cells and children up to 4, so a shorter list must stop the test
    // here.
    ASSERT_GE(cells.size(), 6);
    for (int i = 0; i < list->childCount(); ++i) {
        QAccessibleInterface *item = list->child(i);
        ASSERT_TRUE(item);
        EXPECT_EQ(item->object(), cells[i]);
        EXPECT_EQ(item->role(), QAccessible::ListItem);
        EXPECT_EQ(item->text(QAccessible::Name), QStringLiteral("Item %1").arg(cells[i]->indexPath().item));
        EXPECT_EQ(item->parent(), list);
        EXPECT_EQ(list->indexOfChild(item), i);
    }

    // Its own name wins over what it shows.
    cells[1]->setAccessibleName(QStringLiteral("Second"));
    EXPECT_EQ(list->child(1)->text(QAccessible::Name), QStringLiteral("Second"));

    // The current item of the focused list is the focused one.
    EXPECT_FALSE(list->child(0)->state().focused);
    w.cv->setFocus(Qt::TabFocusReason);
    type(Qt::Key_Right);
    // The focus makes item 0 current and Right moves on to 1. The keyboard focus stays with the
    // list, so the item's focused state has to come from the current item.
    EXPECT_TRUE(list->child(1)->state().focused);
    EXPECT_FALSE(list->child(0)->state().focused);
    EXPECT_EQ(list->focusChild(), list->child(1));

    // Pressing an item selects it, as a tap does.
    QAccessibleActionInterface *actions = list->child(2)->actionInterface();
    ASSERT_TRUE(actions);
    EXPECT_TRUE(actions->actionNames().contains(QAccessibleActionInterface::pressAction()));
    actions->doAction(QAccessibleActionInterface::pressAction());
    // One entry from the delegate shows that the press took the same path as a tap and ran once.
    EXPECT_EQ(w.items.selected, QList<int>{2});

    // A chosen item reads as selected.
    cells[3]->setSelected(true);
    // Set on the cell directly, so this checks the reported state alone; the neighbour must stay
    // unselected.
    EXPECT_TRUE(list->child(3)->state().selected);
    EXPECT_FALSE(list->child(4)->state().selected);
}

TEST(ListKeyboard, TableRowsAreNamedByTheirTitle)
{
    TableWindow w(4, 44, 200);
    QAccessibleInterface *table = QAccessible::queryAccessibleInterface(w.tv);
    // 4 rows of 44 make 176, which fits in 200, so every row is a child and child 2 is row 2.
    ASSERT_EQ(table->childCount(), 4);
    EXPECT_EQ(table->child(2)->text(QAccessible::Name), QStringLiteral("Row 2"));
    EXPECT_EQ(table->child(2)->text(QAccessible::Description), QStringLiteral("Detail 2"));
    // A hidden label says nothing.
    w.row(2)->subtitle->hide();
    EXPECT_EQ(table->child(2)->text(QAccessible::Description), QString());
    // The row's own controls are still there inside it.
    QAccessibleInterface *row = table->child(2);
    // Searches all children, since the order of labels and button inside the row is not part of
    // the check.
    bool hasButton = false;
    for (int i = 0; i < row->childCount(); ++i)
        hasButton = hasButton || row->child(i)->object() == w.row(2)->go;
    EXPECT_TRUE(hasButton);
}

#include "ListKeyboardTest.moc"
