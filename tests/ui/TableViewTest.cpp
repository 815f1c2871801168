// TableView: row heights, cells and their reuse, taps, deferred reloads.
#include "Wait.h"

#include "ui/TableView.h"

#include <QPushButton>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

using TestHelpers::waitUntil;

// Defined with the collection view tests.
namespace ListInput {
// These declarations are repeated by hand and must match the definitions; a changed parameter
// there shows up here as a link error.
void tap(QWidget *in, QPoint pos);
void drag(QWidget *in, QPoint from, QPoint to, int steps);
bool wheel(QWidget *in, QPoint pos, QPoint angleDelta, QPoint pixelDelta);
} // namespace ListInput

namespace {

// Registration and dequeuing must use the same identifier.
const QString kRow = QStringLiteral("Row");

// A cell that counts what happens to it: made once, prepared at each reuse, its button clicked.
// Q_OBJECT lets findChildren tell a Row from other widgets.
class Row : public TableViewCell {
    Q_OBJECT
public:
    explicit Row(int *made)
    {
        ++*made;
        all = new QPushButton(QStringLiteral("All"), this);
        all->setGeometry(0, 0, 40, 20);
        connect(all, &QPushButton::clicked, this, [this] { ++allClicks; });
    }
    void prepareForReuse() override { ++prepared; }
    // -1 until the data source fills the cell. It is not reset on reuse, so a cell that was not
    // filled again would be caught by expectRowsConsistent().
    int shown = -1;
    int prepared = 0;
    int allClicks = 0;
    QPushButton *all = nullptr;
};

// Data source and delegate in one, so that a test changes count or height in one place and then
// reloads.
class Rows : public QObject, public TableViewDataSource, public TableViewDelegate {
    Q_OBJECT
public:
    int count = 0;
    std::function<qreal(int)> height; // empty: the table's rowHeight()
    int made = 0;
    QList<int> selected;

    int tableViewNumberOfRowsInSection(TableView *, int) override { return count; }
    TableViewCell *tableViewCellForRowAt(TableView *tv, const IndexPath &ip) override
    {
        // The cast relies on Row being the class registered under kRow. The cell may be new or
        // used before, so shown is written either way.
        auto *row = static_cast<Row *>(tv->dequeueReusableCell(kRow, ip));
        row->shown = ip.row();
        return row;
    }
    qreal tableViewHeightForRowAt(TableView *tv, const IndexPath &ip) override
    {
        return height ? height(ip.row()) : TableViewDelegate::tableViewHeightForRowAt(tv, ip);
    }
    void tableViewDidSelectRowAt(TableView *, const IndexPath &ip) override { selected.append(ip.row()); }
};

// A shown table with its rows. Since tv is declared first, rows is destroyed before it, and the
// table must cope with a data source that goes away early.
struct Table {
    std::unique_ptr<TableView> tv = std::make_unique<TableView>();
    Rows rows;

    explicit Table(int count, std::function<qreal(int)> height = {})
    {
        rows.count = count;
        rows.height = std::move(height);
        tv->resize(320, 480);
        tv->registerCell(kRow, [this] { return new Row(&rows.made); });
        tv->setDataSource(&rows);
        tv->setDelegate(&rows);
        tv->show();
        // Lays out at once, so a test starts with cells in place instead of waiting for the event
        // loop.
        tv->layoutIfNeeded();
    }
    QPoint centreOf(int row) const
    {
        // Row rectangles are in content coordinates; taking off the scroll offset gives the point
        // in the viewport. Unscrolled, row 2 of rows 100 high has its centre at y 250.
        return (tv->rectForRow(IndexPath{0, row}).center() - tv->contentOffset()).toPoint();
    }
};

// Checks that content, place and lookup agree for the visible cells. With rows 50 high and an
// offset of 900, row 20 starts at 1000 in the content and must sit at 100 in the viewport.
void expectRowsConsistent(TableView *tv)
{
    for (TableViewCell *cell : tv->visibleCells()) {
        auto *row = static_cast<Row *>(cell);
        EXPECT_EQ(row->shown, cell->indexPath().row());
        const QRectF r = tv->rectForRow(cell->indexPath()).translated(-tv->contentOffset());
        EXPECT_EQ(cell->geometry(), r.toRect());
        EXPECT_EQ(cell->width(), tv->viewport()->width());
        EXPECT_EQ(tv->cellForRow(cell->indexPath()), cell);
    }
}

} // namespace

TEST(TableView, RowsTakeTheDelegateHeightsAndTheFullWidth)
{
    // Mixed heights for four rows are 90, 30, 90 and 30: tops at 0, 90, 120 and 210, and a content
    // height of 240. In the first two cases the table's 44 must have no effect.
    const struct {
        const char *name;
        std::function<qreal(int)> height;
        qreal rowHeight;
        QList<qreal> expectedTops;
        qreal contentHeight;
    } cases[] = {
        {"home rows of 250", [](int) { return 250.0; }, 44, {0, 250, 500}, 1000},
        {"mixed heights", [](int r) { return r % 2 ? 30.0 : 90.0; }, 44, {0, 90, 120, 210}, 240},
        {"no height from the delegate: rowHeight", {}, 57, {0, 57, 114, 171}, 228},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Table t(4, c.height);
        // The table was already laid out with its former row height, so the new one is followed by
        // a reload and a layout.
        t.tv->setRowHeight(c.rowHeight);
        t.tv->reloadData();
        t.tv->layoutIfNeeded();
        EXPECT_EQ(t.tv->numberOfRows(), 4);
        for (int r = 0; r < c.expectedTops.size(); ++r) {
            const QRectF rect = t.tv->rectForRow(IndexPath{0, r});
            EXPECT_EQ(rect.top(), c.expectedTops[r]) << "row " << r;
            EXPECT_EQ(rect.left(), 0);
            EXPECT_EQ(rect.width(), 320);
        }
        EXPECT_EQ(t.tv->contentSize(), QSizeF(320, c.contentHeight));
        expectRowsConsistent(t.tv.get());
    }
}

TEST(TableView, ReloadIsDeferredAndRowsAreReused)
{
    Table t(5, [](int) { return 50.0; });
    EXPECT_EQ(t.tv->numberOfRows(), 5);
    t.rows.count = 1000;
    t.tv->reloadData();
    // The old count still holds right after reloadData(); the new one arrives once events run.
    EXPECT_EQ(t.tv->numberOfRows(), 5);
    ASSERT_TRUE(waitUntil([&] { return t.tv->numberOfRows() == 1000; }));

    const int made = t.rows.made;
    // A height of 480 shows about ten rows of 50, so the number of cells must not grow with the
    // number of rows.
    EXPECT_LT(made, 20);
    // A step of 113 is far less than the visible height, so no row is jumped over.
    for (qreal y = 0; y < 50 * 1000; y += 113)
        t.tv->setContentOffset(QPointF(0, y));
    expectRowsConsistent(t.tv.get());
    EXPECT_EQ(t.tv->visibleCells().last()->indexPath().row(), 999);
    // A thousand rows were shown with no more widgets than two screens hold.
    EXPECT_LE(t.rows.made, 2 * 480 / 50);
    // A thousand rows in at most 19 cells means at least 981 reuses; the bound of 950 leaves some
    // room. The search goes through the viewport's children because visibleCells() would leave out
    // cells set aside.
    int prepared = 0;
    for (Row *row : t.tv->viewport()->findChildren<Row *>())
        prepared += row->prepared;
    EXPECT_GT(prepared, 950);

    // Resizing keeps rows full width.
    t.tv->resize(500, 480);
    expectRowsConsistent(t.tv.get());
}

TEST(TableView, TapSelectsTheRowButtonsKeepTheirClicks)
{
    Table t(3, [](int) { return 100.0; });
    QWidget *vp = t.tv->viewport();
    ListInput::tap(vp, t.centreOf(2));
    ListInput::tap(vp, t.centreOf(0));
    ListInput::tap(vp, QPoint(160, 400)); // below the last row
    EXPECT_EQ(t.rows.selected, (QList<int>{2, 0}));

    auto *row1 = static_cast<Row *>(t.tv->cellForRow(IndexPath{0, 1}));
    // The middle of the 40 by 20 button, in the viewport's coordinates. The tap must reach the
    // button and leave the selection as it was.
    ListInput::tap(vp, row1->all->mapTo(vp, QPoint(20, 10)));
    EXPECT_EQ(row1->allClicks, 1);
    EXPECT_EQ(t.rows.selected, (QList<int>{2, 0}));

    // Selecting from code tells the delegate just as a tap does.
    t.tv->selectRow(IndexPath{0, 1});
    EXPECT_EQ(t.rows.selected, (QList<int>{2, 0, 1}));
}

TEST(TableView, ScrollsByWheelDragAndScrollToRow)
{
    Table t(100, [](int) { return 60.0; });
    QWidget *vp = t.tv->viewport();
    // A negative vertical delta turns the wheel down, which makes the offset grow.
    EXPECT_TRUE(ListInput::wheel(vp, {100, 100}, {0, -120}, {}));
    EXPECT_GT(t.tv->contentOffset().y(), 0);

    t.tv->setContentOffset(QPointF());
    ListInput::drag(vp, {100, 300}, {100, 100}, 5);
    // A drag begins with a press on a row too, but must not count as a tap.
    EXPECT_TRUE(t.rows.selected.isEmpty());
    // The list may glide on after the drag; its end is awaited so that it cannot disturb the exact
    // offsets below.
    ASSERT_TRUE(waitUntil([&] { return !t.tv->isDecelerating() && !t.tv->isDragging(); }));
    EXPECT_GT(t.tv->contentOffset().y(), 150);

    t.tv->scrollToRow(IndexPath{0, 50}, false, TableView::ScrollPosition::Start);
    // Fifty rows of 60 lie above row 50, hence 3000. Row 10 is then above the view and ends at its
    // top, at 600.
    EXPECT_EQ(t.tv->contentOffset().y(), 3000);
    t.tv->scrollToRow(IndexPath{0, 10}, false);
    EXPECT_EQ(t.tv->contentOffset().y(), 600);
    expectRowsConsistent(t.tv.get());
}

TEST(TableView, DataSourceDestroyedFirstIsForgotten)
{
    TableView tv;
    tv.resize(300, 300);
    auto rows = std::make_unique<Rows>();
    rows->count = 3;
    // The factory holds a reference to rows, which is null after the reset below. It must not be
    // called from then on, and with no rows left no cell is asked for.
    tv.registerCell(kRow, [&] { return new Row(&rows->made); });
    tv.setDataSource(rows.get());
    tv.setDelegate(rows.get());
    tv.show();
    tv.layoutIfNeeded();
    EXPECT_EQ(tv.visibleCells().size(), 3);
    // Neither setDataSource() nor setDelegate() is called to detach it first: the table has to
    // notice by itself.
    rows.reset();
    tv.reloadData();
    tv.layoutIfNeeded();
    EXPECT_EQ(tv.numberOfRows(), 0);
    EXPECT_TRUE(tv.visibleCells().isEmpty());
    // The row is gone and so is the delegate. Nothing is expected beyond getting through the call.
    tv.selectRow(IndexPath{0, 0});
}

#include "TableViewTest.moc"
