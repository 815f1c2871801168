#pragma once

#include <QMarginsF>
#include <QPointF>
#include <QRectF>
#include <QSizeF>

#include <limits>
#include <utility>
#include <vector>

// Where the items of one section go: they fill a line across the scrolling
// axis, then the next line starts. Full lines are spread to the edges; the
// last line keeps the spacing of the full lines above it; a lone item is
// centred across, unless it ends a section whose lines above were spread.
// Within a line, items shorter than the line are centred along it.
//
// Content coordinates: (0,0) is the top-left of the content. A plain value,
// recomputed whole when anything it depends on changes.
class FlowLayout {
public:
    struct Metrics {
        // The axis the content scrolls along; lines run across it.
        Qt::Orientation scrollAxis = Qt::Vertical;
        QSizeF viewport;
        QMarginsF inset;
        // The least space between items of a line, and between lines.
        qreal interitemSpacing = 0;
        qreal lineSpacing = 0;
    };

    FlowLayout() = default;
    // Negative widths and heights count as 0.
    FlowLayout(const Metrics &metrics, std::vector<QSizeF> itemSizes);

    int count() const { return int(rects_.size()); }
    Qt::Orientation scrollAxis() const { return axis_; }
    // Empty for an item out of range.
    QRectF itemRect(int item) const;
    // Across: the viewport's extent; along: the lines, their spacing and the
    // insets. Invalid until laid out.
    QSizeF contentSize() const { return contentSize_; }

    // The items whose rect meets area, in order. Items of no size count as
    // soon as area reaches their line, so they still get a cell.
    std::vector<int> itemsIn(const QRectF &area) const;
    // The item whose rect holds p, or -1.
    int itemAt(QPointF p) const;

    // Lines run across the scrolling axis: a row of a vertical grid, a
    // column of a horizontal strip.
    int lineCount() const { return int(lines_.size()); }
    // The line an item sits in; -1 out of range.
    int lineOf(int item) const;
    // The first item of a line and how many it holds; {0, 0} out of range.
    std::pair<int, int> lineItems(int line) const;
    // The line nearest v along the scrolling axis; -1 without lines.
    int lineNearest(qreal v) const;

    // The share of a point or size along the scrolling axis, and back.
    static qreal along(QPointF p, Qt::Orientation axis) { return axis == Qt::Vertical ? p.y() : p.x(); }
    static qreal along(QSizeF s, Qt::Orientation axis) { return axis == Qt::Vertical ? s.height() : s.width(); }
    static qreal across(QSizeF s, Qt::Orientation axis) { return axis == Qt::Vertical ? s.width() : s.height(); }
    static QPointF pointAlong(qreal v, Qt::Orientation axis)
    {
        return axis == Qt::Vertical ? QPointF(0, v) : QPointF(v, 0);
    }

private:
    struct Line {
        qreal start = 0; // along the scrolling axis
        qreal end = 0;
        int first = 0;
        int count = 0;
    };
    // The first line not wholly before v along the scrolling axis.
    std::vector<Line>::const_iterator lineReaching(qreal v) const;

    Qt::Orientation axis_ = Qt::Vertical;
    std::vector<QRectF> rects_;
    std::vector<Line> lines_;
    QSizeF contentSize_;
};

// How big covers are for the width a strip or a grid has: as many columns
// as keep each cover at most kMaximumWidth wide, never fewer than three, so
// a wide window shows more covers instead of wider ones. Covers keep the
// phone's portrait proportion, 138 wide for 200 high, and are never less
// than 200 high: a phone-sized window (414 wide and less) looks as the
// phone does, three covers of 200 across.
namespace CoverGeometry {

inline constexpr qreal kProportionWidth = 138;
inline constexpr qreal kProportionHeight = 200;
inline constexpr int kMinimumColumns = 3;
inline constexpr qreal kMaximumWidth = 240;
// A grid's side insets and the space between its columns.
inline constexpr qreal kGridInset = 15;
inline constexpr qreal kGridGap = 15;

// The height of a cover that wide: the proportion's, at least 200.
qreal heightForWidth(qreal width);

// A strip gives each cover its width divided by the column count; with the
// strip's left inset and spacing the last column peeks in at the edge.
int stripColumns(qreal stripWidth);
// Scaled down to maximumHeight, in the proportion, when taller.
QSizeF stripItemSize(qreal stripWidth, qreal maximumHeight = std::numeric_limits<qreal>::infinity());

// A grid fits its columns whole between its insets, kGridGap apart.
int gridColumns(qreal gridWidth);
QSizeF gridItemSize(qreal gridWidth);

} // namespace CoverGeometry
