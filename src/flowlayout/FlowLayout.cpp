/*
 * Breaks a sequence of item sizes into lines in one greedy pass, then answers position queries
 * from the result. The constructor records one rect per item and one Line per run of consecutive
 * items. Both stay in ascending order, so a query can binary-search the lines and look only at the
 * items of those it finds. The cover functions are separate from that: they pick a column count
 * for a width, then derive the item size through the same width helper, so count and size agree.
 */
#include "flowlayout/FlowLayout.h"

#include <algorithm>

namespace {

// Sizes that add up to the available width (w/3 * 3) must still fit.
constexpr qreal kFitTolerance = 0.01;

} // namespace

FlowLayout::FlowLayout(const Metrics &metrics, std::vector<QSizeF> sizes)
    : axis_(metrics.scrollAxis)
{
    const bool vertical = axis_ == Qt::Vertical;
    const QMarginsF &in = metrics.inset;
    const qreal crossStart = vertical ? in.left() : in.top();
    const qreal crossEnd = vertical ? in.right() : in.bottom();
    const qreal mainStart = vertical ? in.top() : in.left();
    const qreal mainEnd = vertical ? in.bottom() : in.right();
    const qreal avail = across(metrics.viewport, axis_) - crossStart - crossEnd;
    const qreal interitem = metrics.interitemSpacing;
    const int count = int(sizes.size());
    // Clamping also keeps m from going backwards while lineSpacing is not negative, and the binary
    // searches over the lines need that order.
    for (QSizeF &s : sizes)
        s = QSizeF(std::max<qreal>(0, s.width()), std::max<qreal>(0, s.height()));

    rects_.assign(sizes.size(), QRectF());
    lines_.reserve(sizes.size());
    qreal m = mainStart;
    qreal previousSpacing = -1; // spacing of the full lines above
    int i = 0;
    while (i < count) {
        const int first = i;
        // The first item is taken without a fit test. An item wider than the line thus gets a line
        // to itself, and the outer loop advances on every turn.
        qreal used = across(sizes[size_t(i)], axis_);
        qreal lineMain = along(sizes[size_t(i)], axis_);
        ++i;
        // With 320 available, a spacing of 10 and items 90 wide, the sums run 90, 190, 290, 390:
        // three items fit and the fourth starts the next line.
        while (i < count && used + interitem + across(sizes[size_t(i)], axis_) <= avail + kFitTolerance) {
            used += interitem + across(sizes[size_t(i)], axis_);
            lineMain = std::max(lineMain, along(sizes[size_t(i)], axis_));
            ++i;
        }
        const int n = i - first;
        const bool full = i < count;

        qreal c = crossStart;
        qreal spacing = interitem;
        // A lone item is centred when more lines follow, or when no line above was spread.
        // Otherwise it falls through and starts at the leading edge like the lines above it.
        if (n == 1 && (full || previousSpacing < 0)) {
            c = crossStart + (avail - across(sizes[size_t(first)], axis_)) / 2;
        } else if (full) {
            // n is at least 2 here, since a full line of one item took the branch above, so the
            // division is defined. Three items of 90 in 320 use 290 with a spacing of 10; the
            // spare 30 makes it 10 + 30 / 2 = 25.
            spacing = interitem + (avail - used) / (n - 1);
            previousSpacing = spacing;
        } else if (previousSpacing >= 0) {
            spacing = previousSpacing;
        }
        for (int k = first; k < i; ++k) {
            const QSizeF s = sizes[size_t(k)];
            const qreal itemMain = m + (lineMain - along(s, axis_)) / 2;
            rects_[size_t(k)]
                = vertical ? QRectF(c, itemMain, s.width(), s.height()) : QRectF(itemMain, c, s.width(), s.height());
            c += across(s, axis_) + spacing;
        }
        // The extent leaves out lineSpacing, so a position between two lines belongs to neither;
        // itemAt() and lineNearest() rely on that.
        lines_.push_back(Line{m, m + lineMain, first, n});
        m += lineMain + metrics.lineSpacing;
    }
    // The loop adds lineSpacing after the last line too, so it is taken off again. Without items
    // only the two insets remain.
    const qreal mainTotal = (count > 0 ? m - metrics.lineSpacing : mainStart) + mainEnd;
    contentSize_
        = vertical ? QSizeF(metrics.viewport.width(), mainTotal) : QSizeF(mainTotal, metrics.viewport.height());
}

QRectF FlowLayout::itemRect(int item) const
{
    if (item < 0 || size_t(item) >= rects_.size())
        return {};
    return rects_[size_t(item)];
}

std::vector<FlowLayout::Line>::const_iterator FlowLayout::lineReaching(qreal v) const
{
    // A line that ends exactly at v still counts as reached.
    return std::lower_bound(lines_.begin(), lines_.end(), v, [](const Line &l, qreal x) { return l.end < x; });
}

std::vector<int> FlowLayout::itemsIn(const QRectF &area) const
{
    const bool vertical = axis_ == Qt::Vertical;
    const qreal hi = vertical ? area.bottom() : area.right();
    std::vector<int> items;
    for (auto line = lineReaching(vertical ? area.top() : area.left()); line != lines_.end() && line->start <= hi;
         ++line) {
        for (int k = line->first; k < line->first + line->count; ++k) {
            // QRectF::intersects() is false for a rect without area, hence the separate test for
            // empty ones.
            if (rects_[size_t(k)].intersects(area) || rects_[size_t(k)].isEmpty())
                items.push_back(k);
        }
    }
    return items;
}

int FlowLayout::itemAt(QPointF p) const
{
    const qreal v = along(p, axis_);
    const auto line = lineReaching(v);
    // v lies past the last line, or in the spacing before the line found.
    if (line == lines_.end() || line->start > v)
        return -1;
    for (int k = line->first; k < line->first + line->count; ++k) {
        if (rects_[size_t(k)].contains(p))
            return k;
    }
    return -1;
}

int FlowLayout::lineOf(int item) const
{
    if (item < 0 || item >= count())
        return -1;
    const auto line
        = std::upper_bound(lines_.begin(), lines_.end(), item, [](int i, const Line &l) { return i < l.first; });
    return int(line - lines_.begin()) - 1;
}

std::pair<int, int> FlowLayout::lineItems(int line) const
{
    if (line < 0 || size_t(line) >= lines_.size())
        return {0, 0};
    return {lines_[size_t(line)].first, lines_[size_t(line)].count};
}

int FlowLayout::lineNearest(qreal v) const
{
    if (lines_.empty())
        return -1;
    const auto line = lineReaching(v);
    if (line == lines_.end())
        return int(lines_.size()) - 1;
    const int i = int(line - lines_.begin());
    // v may fall in the spacing before this line: the nearer edge wins.
    if (i > 0 && v < line->start && v - lines_[size_t(i - 1)].end < line->start - v)
        return i - 1;
    return i;
}

namespace CoverGeometry {

namespace {

// The fewest columns from kMinimumColumns up whose width is at most
// kMaximumWidth; widthFor falls as the count grows.
template<typename WidthFor> int columnsFor(WidthFor widthFor)
{
    // A bound for absurd widths; 3840 needs 16.
    constexpr int kMostColumns = 256;
    int n = kMinimumColumns;
    // A width of 1000 without gaps gives 333, 250, then 200, so five columns. At the bound the
    // loop stops even if the columns are still too wide.
    while (n < kMostColumns && widthFor(n) > kMaximumWidth)
        ++n;
    return n;
}

qreal stripWidthFor(qreal stripWidth, int columns)
{
    return std::max<qreal>(0, stripWidth) / columns;
}

qreal gridWidthFor(qreal gridWidth, int columns)
{
    // A grid 414 wide with three columns gives (414 - 30 - 30) / 3 = 118.
    return std::max<qreal>(0, (gridWidth - 2 * kGridInset - (columns - 1) * kGridGap) / columns);
}

} // namespace

qreal heightForWidth(qreal width)
{
    // Multiplied first, so the phone's 138 gives exactly 200.
    return std::max(kProportionHeight, width * kProportionHeight / kProportionWidth);
}

int stripColumns(qreal stripWidth)
{
    return columnsFor([stripWidth](int n) { return stripWidthFor(stripWidth, n); });
}

QSizeF stripItemSize(qreal stripWidth, qreal maximumHeight)
{
    const qreal width = stripWidthFor(stripWidth, stripColumns(stripWidth));
    const qreal height = heightForWidth(width);
    if (height <= maximumHeight)
        return QSizeF(width, height);
    // The width follows the reduced height: a maximum of 100 gives a cover of 69 by 100.
    const qreal h = std::max<qreal>(0, maximumHeight);
    return QSizeF(h * kProportionWidth / kProportionHeight, h);
}

int gridColumns(qreal gridWidth)
{
    return columnsFor([gridWidth](int n) { return gridWidthFor(gridWidth, n); });
}

QSizeF gridItemSize(qreal gridWidth)
{
    const qreal width = gridWidthFor(gridWidth, gridColumns(gridWidth));
    return QSizeF(width, heightForWidth(width));
}

} // namespace CoverGeometry
