// UImageIteratorTest.cpp (qorOlderLayer tests)
// Tiling an area on a grid: order of the walk, indices, counts and degenerate tile sizes.

#include "UImageIterator.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

// Comparison and printing for the test's expectations.
namespace qorTypes {

// These operators sit in VRect's own namespace because GoogleTest's templates find == and << by
// argument-dependent lookup; in the unnamed namespace below they would not be found. The static
// keeps them local to this source file.
static bool operator==(const VRect& a, const VRect& b)
{
    return a.top == b.top && a.left == b.left && a.bottom == b.bottom && a.right == b.right;
}

static std::ostream& operator<<(std::ostream& out, const VRect& r)
{
    return out << '(' << r.top << ", " << r.left << ", " << r.bottom << ", " << r.right << ')';
}

} // namespace qorTypes

namespace {

using qorTypes::VRect;

struct Visit
{
    VRect tile;
    int col;
    int row;
};

// Every tile of a walk with its indices; the end state is appended last.
std::vector<Visit> walk(const VRect& area, int w, int h, int ox, int oy, bool byRows)
{
    std::vector<Visit> visits;
    VRect tile{};
    // Starts at a value no walk should produce, so an index that InitialVRect leaves unset shows
    // up.
    int col = -9;
    int row = -9;
    UImageIterator::InitialVRect(&area, &tile, &col, &row, w, h, ox, oy);
    visits.push_back({tile, col, row});
    // NextVRect takes the previous tile and indices and overwrites them with the next, so the same
    // variables must go back in untouched. The result turns false after the last tile.
    while (UImageIterator::NextVRect(&area, &tile, &col, &row, w, h, ox, oy, byRows ? 1 : 0)) {
        visits.push_back({tile, col, row});
        // Stops a walk that never ends. The largest expected here, 41 x 41 pixels in 1 x 1 tiles,
        // has 1681 visits plus the end state.
        if (visits.size() > 10000)
            break;
    }
    // Because of this extra entry the number of tiles is visits.size() - 1, and loops that look at
    // tiles stop one short.
    visits.push_back({tile, col, row});
    return visits;
}

} // namespace

TEST(UImageIterator, WalksByRowsAndByColumns)
{
    const VRect area{0, 0, 4, 4};
    const std::vector<Visit> rows = walk(area, 3, 3, 0, 0, true);
    const std::vector<Visit> expectRows = {
        {{0, 0, 3, 3}, 0, 0}, {{0, 3, 3, 4}, 1, 0}, {{3, 0, 4, 3}, 0, 1}, {{3, 3, 4, 4}, 1, 1},
        {{0, 0, 0, 0}, 1, 2},       // ended: tile cleared, row moved on once more
    };
    const std::vector<Visit> columns = walk(area, 3, 3, 0, 0, false);
    // Going down first makes {3, 0, 4, 3} the second tile. At the end the column has moved on to 2
    // and the row stays at 1, the mirror of the walk by rows.
    const std::vector<Visit> expectColumns = {
        {{0, 0, 3, 3}, 0, 0}, {{3, 0, 4, 3}, 0, 1}, {{0, 3, 3, 4}, 1, 0}, {{3, 3, 4, 4}, 1, 1},
        {{0, 0, 0, 0}, 2, 1},
    };
    for (const auto& [got, expected] : {std::make_pair(rows, expectRows),
                                        std::make_pair(columns, expectColumns)}) {
        ASSERT_EQ(got.size(), expected.size());
        for (size_t i = 0; i < got.size(); ++i) {
            SCOPED_TRACE(testing::Message() << "visit " << i);
            EXPECT_EQ(got[i].tile, expected[i].tile);
            EXPECT_EQ(got[i].col, expected[i].col);
            EXPECT_EQ(got[i].row, expected[i].row);
        }
    }
    EXPECT_EQ(UImageIterator::CountVRects(&area, 3, 3, 0, 0), 4);

    // The plain forms walk the same tiles.
    VRect tile{};
    // Without index arguments, the tile is all the caller hands from one call to the next. The
    // loop starts at 1, since InitialVRect has already produced tile 0, and leaves out the end
    // state.
    UImageIterator::InitialVRect(&area, &tile, 3, 3, 0, 0);
    for (size_t i = 1; i < expectRows.size() - 1; ++i) {
        ASSERT_TRUE(UImageIterator::NextVRect(&area, &tile, 3, 3, 0, 0, 1));
        EXPECT_EQ(tile, expectRows[i].tile);
    }
    EXPECT_FALSE(UImageIterator::NextVRect(&area, &tile, 3, 3, 0, 0, 1));
    EXPECT_EQ(tile, (VRect{0, 0, 0, 0}));
}

TEST(UImageIterator, TilesFollowTheGridFromItsOrigin)
{
    struct Case { VRect area; int size, ox, oy; std::vector<int> rights; int firstRow; };
    // With size 10 and x origin 2 the grid lines are 12 and 22, so columns 5 to 25 split into
    // right edges 12, 22 and 25. In the third case the row is 12 / 10 = 1; in the last it is (7 -
    // 5) / 10 = 0.
    const Case cases[] = {
        {{0, 5, 10, 25}, 10, 0, 0, {10, 20, 25}, 0},
        {{0, 5, 10, 25}, 10, 2, 0, {12, 22, 25}, 0},
        {{12, 30, 14, 31}, 10, 0, 0, {31}, 1},
        {{7, 0, 9, 30}, 10, 0, 5, {10, 20, 30}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.area << " size " << c.size << " origin " << c.ox
                                        << ", " << c.oy);
        const std::vector<Visit> visits = walk(c.area, c.size, c.size, c.ox, c.oy, true);
        std::vector<int> rights;
        for (size_t i = 0; i + 1 < visits.size(); ++i)
            rights.push_back(visits[i].tile.right);
        EXPECT_EQ(rights, c.rights);
        EXPECT_EQ(visits.front().row, c.firstRow);
        int cols = 0;
        int rows = 0;
        EXPECT_EQ(UImageIterator::CountVRects(&c.area, &cols, &rows, c.size, c.size, c.ox, c.oy),
                  static_cast<int>(c.rights.size()));
        EXPECT_EQ(cols, static_cast<int>(c.rights.size()));
        EXPECT_EQ(rows, 1);
    }
}

TEST(UImageIterator, TilesCoverTheAreaOnceAndCountMatches)
{
    std::mt19937 random(49);
    std::uniform_int_distribution<int> coordinate(0, 40);
    std::uniform_int_distribution<int> size(1, 9);
    for (int trial = 0; trial < 200; ++trial) {
        const int ox = coordinate(random) / 4;
        const int oy = coordinate(random) / 4;
        // The area never starts before the grid origin, so the index divisions below see no
        // negative numbers, which C++ would round towards zero instead of down.
        const int top = oy + coordinate(random);
        const int left = ox + coordinate(random);
        const VRect area{top, left, top + 1 + coordinate(random), left + 1 + coordinate(random)};
        const int w = size(random);
        const int h = size(random);
        SCOPED_TRACE(testing::Message() << area << " tiles " << w << " x " << h << " origin "
                                        << ox << ", " << oy);
        for (bool byRows : {true, false}) {
            const std::vector<Visit> visits = walk(area, w, h, ox, oy, byRows);
            std::vector<int> cover(static_cast<size_t>((area.bottom - area.top)
                                                       * (area.right - area.left)));
            for (size_t i = 0; i + 1 < visits.size(); ++i) {
                const Visit& v = visits[i];
                // Inside one grid cell, and indexed by it.
                ASSERT_EQ((v.tile.left - ox) / w, v.col);
                ASSERT_EQ((v.tile.top - oy) / h, v.row);
                // Right and bottom edges are exclusive, hence the - 1. With w = 3 and ox = 0, a
                // tile from 3 to 6 has its last pixel at 5, and 5 / 3 = 1 is its own column; 6 / 3
                // would give 2.
                ASSERT_EQ((v.tile.right - 1 - ox) / w, v.col);
                ASSERT_EQ((v.tile.bottom - 1 - oy) / h, v.row);
                for (int y = v.tile.top; y < v.tile.bottom; ++y)
                    for (int x = v.tile.left; x < v.tile.right; ++x)
                        ++cover[static_cast<size_t>((y - area.top) * (area.right - area.left)
                                                    + x - area.left)];
            }
            // A 0 would be a gap between tiles and a 2 an overlap.
            EXPECT_EQ(cover, std::vector<int>(cover.size(), 1));
            EXPECT_EQ(static_cast<int>(visits.size()) - 1,
                      UImageIterator::CountVRects(&area, w, h, ox, oy));
        }

        int firstCol = 0, firstRow = 0, lastCol = 0, lastRow = 0;
        UImageIterator::IndexVRect(&area, &firstCol, &firstRow, &lastCol, &lastRow, w, h, ox, oy);
        int cols = 0, rows = 0;
        UImageIterator::CountVRects(&area, &cols, &rows, w, h, ox, oy);
        EXPECT_EQ(lastCol - firstCol + 1, cols);
        EXPECT_EQ(lastRow - firstRow + 1, rows);

        VRect widened = area;
        // AdjustVRect widens the rectangle in place to whole grid cells and returns the first row.
        // Columns 5 to 25 with size 10 and origin 2 touch cells 0 to 2, so the edges become 2 and
        // 32.
        EXPECT_EQ(UImageIterator::AdjustVRect(&widened, w, h, ox, oy), firstRow);
        EXPECT_EQ(widened, (VRect{oy + firstRow * h, ox + firstCol * w, oy + (lastRow + 1) * h,
                                  ox + (lastCol + 1) * w}));
    }
}

TEST(UImageIterator, TileSizesBelowOneGiveNoTiles)
{
    const VRect area{0, 0, 10, 10};
    const int sizes[][2] = {{0, 5}, {5, 0}, {-3, 5}, {5, -1}, {0, 0}};
    for (const auto& s : sizes) {
        SCOPED_TRACE(testing::Message() << s[0] << " x " << s[1]);
        VRect tile{1, 2, 3, 4};
        int col = 7;
        int row = 7;
        UImageIterator::InitialVRect(&area, &tile, &col, &row, s[0], s[1], 0, 0);
        EXPECT_EQ(tile, (VRect{0, 0, 0, 0}));
        EXPECT_FALSE(UImageIterator::NextVRect(&area, &tile, &col, &row, s[0], s[1], 0, 0, 1));
        // A plausible tile is put back so that NextVRect has to refuse because of the size and not
        // because the tile is already cleared.
        tile = VRect{0, 0, 5, 5};
        EXPECT_FALSE(UImageIterator::NextVRect(&area, &tile, s[0], s[1], 0, 0, 0));
        EXPECT_EQ(UImageIterator::CountVRects(&area, s[0], s[1], 0, 0), 0);
        // The starting values differ from 0, so the zeros checked below must have been written by
        // the call.
        int cols = 1;
        int rows = 1;
        EXPECT_EQ(UImageIterator::CountVRects(&area, &cols, &rows, s[0], s[1], 0, 0), 0);
        EXPECT_EQ(cols + rows, 0);
        int indices[4] = {9, 9, 9, 9};
        UImageIterator::IndexVRect(&area, &indices[0], &indices[1], &indices[2], &indices[3],
                                   s[0], s[1], 0, 0);
        EXPECT_EQ(indices[0] + indices[1] + indices[2] + indices[3], 0);
        VRect widened = area;
        EXPECT_EQ(UImageIterator::AdjustVRect(&widened, s[0], s[1], 0, 0), 0);
        EXPECT_EQ(widened, area);
    }
}
