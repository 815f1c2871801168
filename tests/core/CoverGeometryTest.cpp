// Cover sizes for strips and grids from the width they have.
#include "flowlayout/FlowLayout.h"

#include <gtest/gtest.h>

TEST(CoverGeometry, ColumnsAndSizesFollowTheWidth)
{
    const struct {
        qreal width;
        int stripColumns;
        QSizeF strip;
        int gridColumns;
        QSizeF grid;
    } cases[] = {
        // Phone widths: three across, 200 high, as on the phone (the grid
        // is width / 3 - 20, the strip width / 3).
        {320, 3, {320.0 / 3, 200}, 3, {260.0 / 3, 200}},
        {414, 3, {138, 200}, 3, {118, 200}},
        // Wider: the fewest columns that keep covers at most 240 wide,
        // in the 138:200 proportion.
        {800, 4, {200, 200 * 200 / 138.0}, 4, {181.25, 181.25 * 200 / 138}},
        {1280, 6, {1280.0 / 6, 1280.0 / 6 * 200 / 138}, 5, {238, 238 * 200 / 138.0}},
        {1920, 8, {240, 240 * 200 / 138.0}, 8, {223.125, 223.125 * 200 / 138}},
        {3840, 16, {240, 240 * 200 / 138.0}, 15, {240, 240 * 200 / 138.0}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.width);
        EXPECT_EQ(CoverGeometry::stripColumns(c.width), c.stripColumns);
        const QSizeF strip = CoverGeometry::stripItemSize(c.width);
        EXPECT_NEAR(strip.width(), c.strip.width(), 1e-9);
        EXPECT_NEAR(strip.height(), c.strip.height(), 1e-9);
        EXPECT_EQ(CoverGeometry::gridColumns(c.width), c.gridColumns);
        const QSizeF grid = CoverGeometry::gridItemSize(c.width);
        EXPECT_NEAR(grid.width(), c.grid.width(), 1e-9);
        EXPECT_NEAR(grid.height(), c.grid.height(), 1e-9);

        // The grid's columns fill the width between its insets, 15 apart,
        // and one more would not fit at the least spacing lists use (10).
        const int n = c.gridColumns;
        EXPECT_NEAR(n * grid.width() + (n - 1) * CoverGeometry::kGridGap + 2 * CoverGeometry::kGridInset, c.width,
                    1e-9);
        EXPECT_GT((n + 1) * grid.width() + n * 10 + 2 * CoverGeometry::kGridInset, c.width);

        // Past phone widths every cover is portrait and 150 to 240 wide.
        for (const QSizeF s : {strip, grid}) {
            EXPECT_GT(s.height(), s.width());
            if (c.width >= 800) {
                EXPECT_GE(s.width(), 150);
                EXPECT_LE(s.width(), 240);
                EXPECT_NEAR(s.height() / s.width(), 200 / 138.0, 1e-9);
            }
        }
    }
}

TEST(CoverGeometry, PhoneWidthGivesThePhonesExactSizes)
{
    // Exactly, not nearly: the home and grid keep the phone's sizes there.
    EXPECT_EQ(CoverGeometry::stripItemSize(414), QSizeF(414 / 3.0, 200));
    EXPECT_EQ(CoverGeometry::gridItemSize(414).width(), 414 / 3.0 - 20);
    EXPECT_EQ(CoverGeometry::heightForWidth(138), 200);
    EXPECT_EQ(CoverGeometry::heightForWidth(100), 200) << "never shorter than the phone's covers";
}

TEST(CoverGeometry, StripCoversShrinkIntoAShortRowKeepingTheirShape)
{
    // A 1280 strip wants 213 by 309 covers; a row leaving 200 gets 138 by 200.
    EXPECT_EQ(CoverGeometry::stripItemSize(1280, 200), QSizeF(138, 200));
    // Room enough: the natural size.
    EXPECT_EQ(CoverGeometry::stripItemSize(1280, 400), CoverGeometry::stripItemSize(1280));
    EXPECT_EQ(CoverGeometry::stripItemSize(1280, -5), QSizeF(0, 0));
}

TEST(CoverGeometry, DegenerateWidthsGiveEmptyCoversNotNegativeOnes)
{
    for (const qreal w : {0.0, -100.0, 20.0}) {
        SCOPED_TRACE(w);
        EXPECT_EQ(CoverGeometry::stripColumns(w), 3);
        EXPECT_GE(CoverGeometry::stripItemSize(w).width(), 0);
        EXPECT_GE(CoverGeometry::gridItemSize(w).width(), 0);
    }
    // A bound on the columns for absurd widths.
    EXPECT_LE(CoverGeometry::gridColumns(1e9), 256);
}
