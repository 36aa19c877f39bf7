// UVRectIteratorTest.cpp (qorGeometric tests)

#include "UVRectIterator.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include <algorithm>

using qorTypes::VRect;

namespace qorTypes {

// Walks an area tile by tile over a grid with a given cell size and origin, and checks the order,
// clipping, indices, counts and snapping of the tiles. The walk helper starts with InitialVRect
// and then feeds each tile back to NextVRect, which uses that rectangle as its position.
// Hand-written cases fix the exact tiles, and random areas check that every pixel is covered once.
// This comparison lets the test macros compare rectangles.
bool operator==(const VRect& a, const VRect& b)
{
    return a.top == b.top && a.left == b.left && a.bottom == b.bottom && a.right == b.right;
}

// Declared in the rectangle's own namespace so that the test library finds it when it prints a
// failure. The order is that of the brace initialisers: top, left, bottom, right.
std::ostream& operator<<(std::ostream& out, const VRect& r)
{
    return out << '(' << r.top << ',' << r.left << ',' << r.bottom << ',' << r.right << ')';
}

} // namespace qorTypes

namespace {

// Keeps the visited tiles, plus the rectangle left behind by the call that ended the walk.
struct Walk
{
    std::vector<VRect> tiles;
    VRect last;
};

Walk walk(const VRect& area, uint64_t width, uint64_t height, int64_t originH, int64_t originV,
          unsigned char rowFirst)
{
    Walk w;
    VRect tile;
    UVRectIterator::InitialVRect(&area, &tile, width, height, originH, originV);
    // The first tile is valid before any NextVRect call, so it is stored before the condition
    // runs. The size limit stops a walk that would never end.
    do
        w.tiles.push_back(tile);
    while (UVRectIterator::NextVRect(&area, &tile, width, height, originH, originV, rowFirst) &&
           w.tiles.size() < 100000);
    w.last = tile;
    return w;
}

} // namespace

TEST(UVRectIterator, WalksTheTilesInOrder)
{
    struct Case
    {
        VRect area;
        int64_t originH;
        unsigned char rowFirst;
        std::vector<VRect> expected;
    };
    // An area 25 wide and 10 high in 10 by 4 cells gives three columns and three rows, with the
    // last column cut to 5 and the last row to 2. With origin 3 the vertical grid lines are at 3,
    // 13 and 23, so an area from 5 to 25 starts with a tile of width 8.
    const Case cases[] = {
        {{0, 0, 10, 25},
         0,
         1,
         {{0, 0, 4, 10},
          {0, 10, 4, 20},
          {0, 20, 4, 25},
          {4, 0, 8, 10},
          {4, 10, 8, 20},
          {4, 20, 8, 25},
          {8, 0, 10, 10},
          {8, 10, 10, 20},
          {8, 20, 10, 25}}},
        {{0, 0, 10, 25},
         0,
         0,
         {{0, 0, 4, 10},
          {4, 0, 8, 10},
          {8, 0, 10, 10},
          {0, 10, 4, 20},
          {4, 10, 8, 20},
          {8, 10, 10, 20},
          {0, 20, 4, 25},
          {4, 20, 8, 25},
          {8, 20, 10, 25}}},
        {{0, 5, 4, 25}, 3, 1, {{0, 5, 4, 13}, {0, 13, 4, 23}, {0, 23, 4, 25}}},
        {{1, 2, 3, 7}, 0, 1, {{1, 2, 3, 7}}}, // fits in one tile
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.area << " rowFirst " << int(c.rowFirst));
        const Walk w = walk(c.area, 10, 4, c.originH, 0, c.rowFirst);
        EXPECT_EQ(w.tiles, c.expected);
        // A finished walk leaves the tile zeroed, so it can't serve as a position afterwards.
        EXPECT_EQ(w.last, (VRect{0, 0, 0, 0}));
    }
}

TEST(UVRectIterator, IndexedWalkCountsColumnsAndRows)
{
    const VRect area{0, 0, 10, 25};
    VRect tile;
    // Starting at 99 shows that InitialVRect sets both counters itself.
    unsigned long column = 99, row = 99;
    UVRectIterator::InitialVRect(&area, &tile, &column, &row, 10, 4, 0, 0);
    std::vector<std::pair<unsigned long, unsigned long>> seen{{column, row}};
    while (UVRectIterator::NextVRect(&area, &tile, &column, &row, 10, 4, 0, 0, 1))
        seen.emplace_back(column, row);
    const std::vector<std::pair<unsigned long, unsigned long>> expected{
        {0, 0}, {1, 0}, {2, 0}, {0, 1}, {1, 1}, {2, 1}, {0, 2}, {1, 2}, {2, 2}};
    EXPECT_EQ(seen, expected);
    // The row has already moved past the last one, 2, when the walk ends.
    EXPECT_EQ(row, 3u);

    // Column first: the column is incremented before the walk ends.
    UVRectIterator::InitialVRect(&area, &tile, &column, &row, 10, 4, 0, 0);
    while (UVRectIterator::NextVRect(&area, &tile, &column, &row, 10, 4, 0, 0, 0))
        ;
    EXPECT_EQ(column, 3u);
}

TEST(UVRectIterator, CountsIndicesAndSnaps)
{
    const VRect area{0, 0, 10, 25};
    unsigned long columns = 0, rows = 0;
    UVRectIterator::CountVRects(&area, &columns, &rows, 10, 4, 0, 0);
    EXPECT_EQ(columns, 3u);
    EXPECT_EQ(rows, 3u);
    // This overload gives 16 for a grid of 3 by 3 tiles, so it is not interchangeable with the one
    // above where the exact number matters.
    EXPECT_EQ(UVRectIterator::CountVRects(&area, 10, 4, 0, 0), 16u);

    const VRect offset{0, 5, 10, 25};
    UVRectIterator::CountVRects(&offset, &columns, &rows, 10, 4, 3, 0);
    EXPECT_EQ(columns, 3u);

    unsigned long c0, r0, c1, r1;
    // The second index pair is inclusive: the last tile is column 2, row 2.
    UVRectIterator::IndexVRect(&offset, &c0, &r0, &c1, &r1, 10, 4, 3, 0);
    EXPECT_EQ((std::vector<unsigned long>{c0, r0, c1, r1}),
              (std::vector<unsigned long>{0, 0, 2, 2}));

    // Edges snap outwards to whole cells: left 12 goes to 10, right 21 to 30, top 1 to 0 and
    // bottom 9 to 12.
    VRect snapped{1, 12, 9, 21};
    UVRectIterator::AdjustVRect(&snapped, 10, 4, 0, 0);
    EXPECT_EQ(snapped, (VRect{0, 10, 12, 30}));
    // With origin 3, the edges 13 and 23 are grid lines already and must not grow by a cell.
    VRect onGrid{4, 13, 8, 23};
    UVRectIterator::AdjustVRect(&onGrid, 10, 4, 3, 0);
    EXPECT_EQ(onGrid, (VRect{4, 13, 8, 23}));
}

// Every pixel of an area at or after the origin is covered once, by tiles that each stay inside
// one grid cell, and the counts match the walk.
TEST(UVRectIterator, TilesCoverEveryPixelOnce)
{
    std::mt19937 random(37);
    std::uniform_int_distribution<int> small(0, 40);
    std::uniform_int_distribution<int> size(1, 13);
    for (int round = 0; round < 300; ++round) {
        const int64_t originH = small(random) - 20, originV = small(random) - 20;
        const uint64_t width = size(random), height = size(random);
        VRect area;
        // Starting at or after the origin keeps the offsets in the cell checks below from being
        // negative; integer division rounds towards zero and would merge the cells on both sides
        // of the origin.
        area.left = static_cast<int32_t>(originH + small(random));
        area.top = static_cast<int32_t>(originV + small(random));
        // The added 1 rules out empty areas.
        area.right = area.left + 1 + small(random);
        area.bottom = area.top + 1 + small(random);
        for (unsigned char rowFirst : {0, 1}) {
            SCOPED_TRACE(testing::Message() << area << " size " << width << 'x' << height
                                            << " origin " << originH << ',' << originV);
            const Walk w = walk(area, width, height, originH, originV, rowFirst);
            const int areaW = area.right - area.left, areaH = area.bottom - area.top;
            std::vector<int> hits(static_cast<size_t>(areaW * areaH), 0);
            for (const VRect& t : w.tiles) {
                ASSERT_LT(t.left, t.right);
                ASSERT_LT(t.top, t.bottom);
                // Right edges are exclusive, so the last pixel of the tile is right - 1. Both ends
                // must fall in the same grid column.
                EXPECT_EQ((t.left - originH) / int64_t(width),
                          (t.right - 1 - originH) / int64_t(width));
                EXPECT_EQ((t.top - originV) / int64_t(height),
                          (t.bottom - 1 - originV) / int64_t(height));
                for (int y = t.top; y < t.bottom; ++y)
                    for (int x = t.left; x < t.right; ++x) {
                        // Has to stop the test before the next line, which would otherwise index
                        // outside the counters.
                        ASSERT_TRUE(y >= area.top && y < area.bottom && x >= area.left &&
                                    x < area.right);
                        ++hits[static_cast<size_t>((y - area.top) * areaW + x - area.left)];
                    }
            }
            // Counting the pixels hit exactly once catches gaps and overlaps alike.
            EXPECT_EQ(std::count(hits.begin(), hits.end(), 1), areaW * areaH);
            unsigned long columns, rows;
            UVRectIterator::CountVRects(&area, &columns, &rows, width, height, originH, originV);
            EXPECT_EQ(columns * rows, w.tiles.size());
        }
    }
}
