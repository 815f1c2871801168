// FlowLayout without widgets: where items go, the content size, and which
// items a rect or a point meets.
#include "flowlayout/FlowLayout.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <utility>
#include <vector>

namespace {

using Metrics = FlowLayout::Metrics;

// Positions come from divided-up spacing, so they are compared within 0.01 rather than exactly.
// The item number only labels a failure.
void expectRectNear(const QRectF &got, const QRectF &want, int item)
{
    EXPECT_NEAR(got.x(), want.x(), 0.01) << "item " << item;
    EXPECT_NEAR(got.y(), want.y(), 0.01) << "item " << item;
    EXPECT_NEAR(got.width(), want.width(), 0.01) << "item " << item;
    EXPECT_NEAR(got.height(), want.height(), 0.01) << "item " << item;
}

std::vector<QSizeF> repeated(int n, QSizeF size)
{
    return std::vector<QSizeF>(size_t(n), size);
}

// 7 items of 100x100 across 360, spacing 10: lines at y 0, 110 and 220;
// full lines spread to x 0, 130, 260; item 6 alone in the last line at x 0.
FlowLayout grid()
{
    return FlowLayout(Metrics{Qt::Vertical, QSizeF(360, 600), QMarginsF(), 10, 10}, repeated(7, QSizeF(100, 100)));
}

} // namespace

TEST(FlowLayout, PlacesItemsAndSizesTheContent)
{
    const struct {
        const char *name;
        Metrics metrics;
        std::vector<QSizeF> sizes;
        // Pairs of item index and rect. A case may leave items out: the horizontal strip has five
        // items and lists 0, 1 and 4.
        std::vector<std::pair<int, QRectF>> expected;
        // Across the scroll axis this is the viewport's size; along it, the lines, their spacing
        // and both insets. Two lines of 50 with spacing 10 and insets of 5 give 5 + 50 + 10 + 50 +
        // 5 = 120.
        QSizeF contentSize;
    } cases[] = {
        // 100+10+100+10+100 = 320 of 360: 40 more spread over 2 gaps.
        {"full lines spread to the edges, the last keeps their columns",
         {Qt::Vertical, QSizeF(360, 600), QMarginsF(), 10, 10},
         repeated(5, QSizeF(100, 100)),
         {{0, QRectF(0, 0, 100, 100)},
          {1, QRectF(130, 0, 100, 100)},
          {2, QRectF(260, 0, 100, 100)},
          {3, QRectF(0, 110, 100, 100)},
          {4, QRectF(130, 110, 100, 100)}},
         QSizeF(360, 210)},
        // Each 200 high item fills the 200 high strip: one a column.
        {"horizontal strip after a left inset",
         {Qt::Horizontal, QSizeF(360, 200), QMarginsF(15, 0, 0, 0), 10, 10},
         repeated(5, QSizeF(120, 200)),
         {{0, QRectF(15, 0, 120, 200)}, {1, QRectF(145, 0, 120, 200)}, {4, QRectF(535, 0, 120, 200)}},
         QSizeF(655, 200)},
        // 60+10+60 = 130: two a column, columns 70 apart.
        {"horizontal grid fills each column top to bottom",
         {Qt::Horizontal, QSizeF(300, 130), QMarginsF(), 10, 10},
         repeated(4, QSizeF(60, 60)),
         {{0, QRectF(0, 0, 60, 60)},
          {1, QRectF(0, 70, 60, 60)},
          {2, QRectF(70, 0, 60, 60)},
          {3, QRectF(70, 70, 60, 60)}},
         QSizeF(130, 130)},
        // 200+10+200 > 360: one a line, (360-200)/2 = 80 from the left.
        {"a lone item is centred across",
         {Qt::Vertical, QSizeF(360, 600), QMarginsF(0, 5, 0, 5), 10, 10},
         repeated(2, QSizeF(200, 50)),
         {{0, QRectF(80, 5, 200, 50)}, {1, QRectF(80, 65, 200, 50)}},
         QSizeF(360, 120)},
        // 90+10+90+10+90 = 290 of 300: gaps of 15; then 20 to the next line.
        {"a lone item after spread lines sits in the first column",
         {Qt::Vertical, QSizeF(300, 600), QMarginsF(), 10, 20},
         repeated(4, QSizeF(90, 40)),
         {{1, QRectF(105, 0, 90, 40)}, {2, QRectF(210, 0, 90, 40)}, {3, QRectF(0, 60, 90, 40)}},
         QSizeF(300, 100)},
        // One line, not full: the least spacing; the line is 80 high.
        {"items shorter than their line are centred along it",
         {Qt::Vertical, QSizeF(300, 400), QMarginsF(), 10, 10},
         {QSizeF(50, 40), QSizeF(50, 80), QSizeF(50, 60)},
         {{0, QRectF(0, 20, 50, 40)}, {1, QRectF(60, 0, 50, 80)}, {2, QRectF(120, 10, 50, 60)}},
         QSizeF(300, 80)},
        // Across is 64 - 4 - 0 = 60: a 60 high item sits right below the top inset.
        {"insets on every side of a horizontal row",
         {Qt::Horizontal, QSizeF(300, 64), QMarginsF(10, 4, 10, 0), 10, 10},
         repeated(3, QSizeF(60, 60)),
         {{0, QRectF(10, 4, 60, 60)}, {2, QRectF(150, 4, 60, 60)}},
         QSizeF(220, 64)},
        // Three of (100 - 2 x 10) / 3 and two gaps of 10 add up to a hair over
        // 100 in floating point, yet must still make one line.
        {"sizes adding up to the width fit in one line",
         {Qt::Vertical, QSizeF(100, 300), QMarginsF(), 10, 10},
         repeated(3, QSizeF(80 / 3.0, 50)),
         {{0, QRectF(0, 0, 80 / 3.0, 50)}, {2, QRectF(100 - 80 / 3.0, 0, 80 / 3.0, 50)}},
         QSizeF(100, 50)},
        // 3 x 33.353 = 100.06: the third wraps; the full line is spread.
        {"a hair too wide wraps to the next line",
         {Qt::Vertical, QSizeF(100, 300), QMarginsF(), 0, 0},
         repeated(3, QSizeF(33.353, 50)),
         {{1, QRectF(100 - 33.353, 0, 33.353, 50)}, {2, QRectF(0, 50, 33.353, 50)}},
         QSizeF(100, 100)},
        {"rows of a table stack full width",
         {Qt::Vertical, QSizeF(320, 480), QMarginsF(), 0, 0},
         {QSizeF(320, 90), QSizeF(320, 30), QSizeF(320, 90)},
         {{0, QRectF(0, 0, 320, 90)}, {1, QRectF(0, 90, 320, 30)}, {2, QRectF(0, 120, 320, 90)}},
         QSizeF(320, 210)},
        // (-5, 20) is 0 wide; (30, -1) is 0 high, centred in the 20 high line.
        {"negative sizes count as zero",
         {Qt::Vertical, QSizeF(100, 100), QMarginsF(), 0, 0},
         {QSizeF(-5, 20), QSizeF(30, -1)},
         {{0, QRectF(0, 0, 0, 20)}, {1, QRectF(0, 10, 30, 0)}},
         QSizeF(100, 20)},
        {"no items, vertical: the insets alone",
         {Qt::Vertical, QSizeF(200, 300), QMarginsF(1, 7, 3, 11), 10, 10},
         {},
         {},
         QSizeF(200, 18)},
        {"no items, horizontal: the insets alone",
         {Qt::Horizontal, QSizeF(200, 300), QMarginsF(4, 1, 6, 3), 10, 10},
         {},
         {},
         QSizeF(10, 300)},
    };
    for (const auto &c : cases) {
        // Names the case in each failure reported below, which would otherwise show only numbers
        // from a shared line of code.
        SCOPED_TRACE(c.name);
        const FlowLayout layout(c.metrics, c.sizes);
        EXPECT_EQ(layout.count(), int(c.sizes.size()));
        EXPECT_EQ(layout.scrollAxis(), c.metrics.scrollAxis);
        for (const auto &[item, rect] : c.expected)
            expectRectNear(layout.itemRect(item), rect, item);
        EXPECT_NEAR(layout.contentSize().width(), c.contentSize.width(), 0.01);
        EXPECT_NEAR(layout.contentSize().height(), c.contentSize.height(), 0.01);
    }
}

TEST(FlowLayout, ItemsInARectAreThoseItMeetsInOrder)
{
    const FlowLayout layout = grid();
    const struct {
        const char *name;
        QRectF area;
        // In ascending order and compared as a whole list, so a missing, repeated or misplaced
        // index fails. For example, x 140..160 and y 50..150 meets item 1 at (130, 0) and item 4
        // at (130, 110), but neither neighbour column.
        std::vector<int> expected;
    } cases[] = {
        {"top of the first line", QRectF(0, 0, 360, 50), {0, 1, 2}},
        {"across the second and third lines", QRectF(0, 150, 360, 100), {3, 4, 5, 6}},
        {"the gap between two lines", QRectF(0, 102, 360, 6), {}},
        {"the gap between two columns, all the way down", QRectF(105, -10, 20, 400), {}},
        {"a column of the second item's", QRectF(140, 50, 20, 100), {1, 4}},
        {"the last line beside its lone item", QRectF(150, 230, 200, 50), {}},
        {"above the content", QRectF(0, -50, 360, 40), {}},
        {"below the content", QRectF(0, 400, 360, 100), {}},
        {"all of it", QRectF(-10, -10, 400, 400), {0, 1, 2, 3, 4, 5, 6}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(layout.itemsIn(c.area), c.expected);
    }
}

TEST(FlowLayout, ItemsOfNoSizeCountOnceTheirLineIsReached)
{
    // 100 + 10 + 0 + 10 + 100 = 220 of 360, spread: the empty item at
    // (180, 50) in the first line; the 200 wide one alone in the second.
    const FlowLayout layout(Metrics{Qt::Vertical, QSizeF(360, 600), QMarginsF(), 10, 10},
                            {QSizeF(100, 100), QSizeF(0, 0), QSizeF(100, 100), QSizeF(200, 100)});
    ASSERT_EQ(layout.itemRect(1), QRectF(180, 50, 0, 0));
    // The area ends at x 50, far from item 1 at x 180, yet item 1 is reported: an item of no size
    // counts as soon as the area meets its line.
    EXPECT_EQ(layout.itemsIn(QRectF(0, 0, 50, 50)), (std::vector<int>{0, 1}));
    // The second line spans y 110..210. The first ends at 100, above the area, so its empty item
    // is not reported here.
    EXPECT_EQ(layout.itemsIn(QRectF(0, 150, 360, 100)), (std::vector<int>{3}));
    // A point cannot hit an item of no size, not even at the item's own corner, so itemAt and
    // itemsIn differ on purpose for such items.
    EXPECT_EQ(layout.itemAt(layout.itemRect(1).topLeft()), -1);
}

TEST(FlowLayout, ItemAtIsTheItemUnderThePointOnly)
{
    const FlowLayout layout = grid();
    const struct {
        const char *name;
        QPointF point;
        // -1 stands for no item. The corner case (130, 110) expects item 4, so an item's left and
        // top edges belong to it.
        int expected;
    } cases[] = {
        {"first item", {50, 50}, 0},
        {"second line, last column", {300, 150}, 5},
        {"the lone last item", {50, 250}, 6},
        {"top-left corner of an item", {130, 110}, 4},
        {"between two items of a line", {115, 50}, -1},
        {"between two lines", {50, 105}, -1},
        {"beside the lone last item", {200, 250}, -1},
        {"left of the content", {-1, 50}, -1},
        {"above the content", {50, -1}, -1},
        {"below the content", {50, 400}, -1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(layout.itemAt(c.point), c.expected);
    }
}

TEST(FlowLayout, EmptyAndOutOfRangeAnswers)
{
    const FlowLayout none;
    EXPECT_EQ(none.count(), 0);
    // A default-constructed layout has an invalid size. One built from metrics with no items has a
    // valid size made of its insets, as the table of placements shows, so callers can tell the two
    // apart.
    EXPECT_FALSE(none.contentSize().isValid());
    EXPECT_TRUE(none.itemRect(0).isNull());
    EXPECT_EQ(none.itemAt(QPointF(0, 0)), -1);
    EXPECT_TRUE(none.itemsIn(QRectF(-100, -100, 1000, 1000)).empty());

    const FlowLayout layout = grid();
    // The grid has items 0 to 6, so 7 is the first index past the end. Such an index gives a null
    // rect, not a failure.
    for (int item : {-1, 7, 100}) {
        SCOPED_TRACE(item);
        EXPECT_TRUE(layout.itemRect(item).isNull());
    }
}

// Whatever the sizes, spacings and insets: no two items overlap, each stays
// within the content along the axis, lines come in order, and the queries
// agree with the rects. Items all of one size, as the app's lists have
// them, also stay within the insets across. (Mixed ones need not: a last
// line keeps the spacing of the lines above even when it holds more items.)
TEST(FlowLayout, RectsAndQueriesAgreeForManyShapes)
{
    // Both axes, with and without insets and spacing. The shape with no spacing puts neighbours
    // edge to edge, where a rounding error would show up as an overlap.
    const Metrics shapes[] = {
        {Qt::Vertical, QSizeF(360, 640), QMarginsF(15, 20, 15, 10), 10, 14},
        {Qt::Vertical, QSizeF(414, 800), QMarginsF(), 0, 0},
        {Qt::Horizontal, QSizeF(360, 200), QMarginsF(15, 0, 0, 0), 10, 10},
        {Qt::Horizontal, QSizeF(500, 330), QMarginsF(5, 12, 7, 3), 6, 25},
    };
    // Seven widths against six heights: the lengths share no factor, so a pair comes round again
    // only after 42 items, and a run of 60 uses all of them. The zeros put items without area
    // among the others.
    const qreal widths[] = {40, 75, 120, 33.3, 0, 190, 64};
    const qreal heights[] = {60, 30, 200, 45.5, 0, 90};
    for (const Metrics &m : shapes) {
        for (int count : {1, 2, 13, 60}) {
            for (const bool uniform : {false, true}) {
                SCOPED_TRACE(testing::Message() << (m.scrollAxis == Qt::Vertical ? "vertical " : "horizontal ")
                                                << m.viewport.width() << "x" << m.viewport.height() << ", " << count
                                                << (uniform ? " items of one size" : " mixed items"));
                std::vector<QSizeF> sizes;
                for (int i = 0; i < count; ++i) {
                    // For mixed sizes, item 0 is 40 wide and takes heights[1], 30; item 1 is 75
                    // wide and takes heights[6 % 6], 60.
                    sizes.emplace_back(
                        uniform ? QSizeF(75, 45.5)
                                : QSizeF(widths[i % std::size(widths)], heights[(i * 5 + 1) % std::size(heights)]));
                }
                const FlowLayout layout(m, sizes);
                ASSERT_EQ(layout.count(), count);

                const Qt::Orientation axis = m.scrollAxis;
                const bool vertical = axis == Qt::Vertical;
                const QSizeF content = layout.contentSize();
                // Compared exactly: the content takes the viewport's size across the axis
                // unchanged, whatever the items are.
                EXPECT_EQ(FlowLayout::across(content, axis), FlowLayout::across(m.viewport, axis));
                // The cross bounds come from the viewport and the main bounds from the content,
                // since the layout grows only along its axis. For the first shape, items lie
                // between x 15 and 360 - 15 = 345, and between y 20 and the content height less
                // 10.
                const qreal crossStart = vertical ? m.inset.left() : m.inset.top();
                const qreal crossEnd
                    = FlowLayout::across(m.viewport, axis) - (vertical ? m.inset.right() : m.inset.bottom());
                const qreal mainStart = vertical ? m.inset.top() : m.inset.left();
                const qreal mainEnd
                    = FlowLayout::along(content, axis) - (vertical ? m.inset.bottom() : m.inset.right());
                qreal latestStart = -1;
                for (int k = 0; k < count; ++k) {
                    SCOPED_TRACE(testing::Message() << "item " << k);
                    const QRectF r = layout.itemRect(k);
                    // Exact, because none of these sizes is negative; a negative one would come
                    // back as zero.
                    EXPECT_EQ(r.size(), sizes[size_t(k)]);
                    const qreal lo = vertical ? r.top() : r.left();
                    const qreal hi = vertical ? r.bottom() : r.right();
                    EXPECT_GE(lo, mainStart - 1e-9);
                    EXPECT_LE(hi, mainEnd + 1e-9);
                    // An item larger than the space between the insets could not stay within them,
                    // so it is left out. The tolerance is wider than along the axis because a line
                    // may exceed the space by a hair and still be kept whole.
                    if (uniform && FlowLayout::across(r.size(), axis) <= crossEnd - crossStart) {
                        EXPECT_GE(vertical ? r.left() : r.top(), crossStart - 0.01);
                        EXPECT_LE(vertical ? r.right() : r.bottom(), crossEnd + 0.01);
                    }
                    // An item of a later line ends after every earlier item starts.
                    EXPECT_GE(hi, latestStart);
                    // Keeps the largest start so far, not the previous item's. Items are centred
                    // in their line, so starts go back and forth: in a line of heights 40, 80 and
                    // 60 they are 20, 0 and 10.
                    latestStart = std::max(latestStart, lo);
                    // An item without area contains no point, so neither query can be expected to
                    // find it through its own rect.
                    if (!r.isEmpty()) {
                        EXPECT_EQ(layout.itemAt(r.center()), k);
                        const std::vector<int> meeting = layout.itemsIn(r);
                        // Only membership is checked: items of no size in the same line may
                        // rightly be in the answer too.
                        EXPECT_NE(std::find(meeting.begin(), meeting.end(), k), meeting.end());
                    }
                    for (int j = 0; j < k; ++j) {
                        const QRectF overlap = r.intersected(layout.itemRect(j));
                        // A sliver thinner than 0.01 in either direction is taken as rounding
                        // between touching items, not as an overlap.
                        EXPECT_TRUE(overlap.width() < 0.01 || overlap.height() < 0.01) << "overlaps item " << j;
                    }
                }
                std::vector<int> all(static_cast<size_t>(count));
                std::iota(all.begin(), all.end(), 0);
                // The area reaches 1 beyond the content on each side, so it must return every
                // index once and in order, items of no size included.
                EXPECT_EQ(layout.itemsIn(QRectF(QPointF(-1, -1), content + QSizeF(2, 2))), all);
            }
        }
    }
}

TEST(FlowLayout, LinesAnswerWhichItemsShareThem)
{
    // Lines of grid(): 0-2 (y 0..100), 3-5 (110..210), 6 (220..320).
    const FlowLayout layout = grid();
    ASSERT_EQ(layout.lineCount(), 3);
    // An index outside 0 to 6 belongs to no line and gives -1.
    const struct {
        int item;
        int line;
    } items[] = {{0, 0}, {2, 0}, {3, 1}, {5, 1}, {6, 2}, {-1, -1}, {7, -1}};
    for (const auto &c : items)
        EXPECT_EQ(layout.lineOf(c.item), c.line) << "item " << c.item;
    EXPECT_EQ(layout.lineItems(1), std::make_pair(3, 3));
    EXPECT_EQ(layout.lineItems(2), std::make_pair(6, 1));
    EXPECT_EQ(layout.lineItems(3), std::make_pair(0, 0));

    const struct {
        qreal along;
        int line;
    } nearest[] = {{-50, 0}, {50, 0}, {104, 0}, {106, 1}, {210, 1}, {214, 1}, {216, 2}, {900, 2}};
    for (const auto &c : nearest)
        EXPECT_EQ(layout.lineNearest(c.along), c.line) << "at " << c.along;
    // With no lines at all there is no nearest one, so the answer is -1 rather than 0.
    EXPECT_EQ(FlowLayout().lineNearest(10), -1);

    // A strip: each item is a line of its own.
    const FlowLayout strip(Metrics{Qt::Horizontal, QSizeF(360, 200), QMarginsF(15, 0, 0, 0), 10, 10},
                           repeated(5, QSizeF(120, 200)));
    EXPECT_EQ(strip.lineCount(), 5);
    EXPECT_EQ(strip.lineOf(4), 4);
    EXPECT_EQ(strip.lineNearest(300), 2); // item 2 spans 275..395
}
