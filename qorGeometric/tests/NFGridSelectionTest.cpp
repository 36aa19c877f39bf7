// NFGridSelectionTest.cpp (qorGeometric tests)

#include "NFGridSelection.h"
#include "NGridSelection.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

using qorTypes::FPoint;
using qorTypes::VRect;

namespace {

// Puts the row and column counts ahead of the flags, which follow row by row, so one comparison
// covers both size and selection.
std::vector<int> maskOf(const NFGridSelection& grid)
{
    int rows, cols;
    grid.GetNumOfPoints(&rows, &cols);
    std::vector<int> values{rows, cols};
    for (int i = 0; i < rows; ++i)
        for (int j = 0; j < cols; ++j)
            values.push_back(grid.IsSelectedPoint(i, j));
    return values;
}

std::vector<int> rectOf(const VRect& r)
{
    return {r.top, r.left, r.bottom, r.right};
}

} // namespace

TEST(NFGridSelection, PolarFormsWithDoubleRadiiKeepTheMask)
{
    NFGridSelection grid;
    grid.Create(VRect{0, 0, 10, 10}, 1, 1);
    grid.SelectAllPoints();
    // One cell each way makes 2 x 2 points. The double radii pick a different overload from the
    // short ones below, which clear the selection.
    grid.Create(FPoint{0, 0}, 1.0, 5.0, 1, 1); // inherited: same size, mask kept
    EXPECT_EQ(maskOf(grid), (std::vector<int>{2, 2, 1, 1, 1, 1}));
    grid.Create(FPoint{0, 0}, short(1), short(5), 1, 1);
    EXPECT_EQ(grid.ExistSelection(), 0);
    grid.SelectAllPoints();
    grid.Create(FPoint{0, 0}, short(1), short(5), 90.0, 2, 3);
    // Two by three cells give 3 x 4 points, all of them deselected.
    EXPECT_EQ(maskOf(grid), (std::vector<int>{3, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
}

TEST(NFGridSelection, ConvertsAnIntegerSelection)
{
    NGridSelection integer;
    integer.Create(qorTypes::Rect{0, 0, 20, 20}, 2, 2);
    integer.ChangeSelectionPoint(1, 2, 1);
    NFGridSelection grid;
    grid = integer;
    // Three points each way, spaced 10 apart. Point (1, 2) is flag 1 * 3 + 2 = 5 after the two
    // counts.
    EXPECT_EQ(maskOf(grid), (std::vector<int>{3, 3, 0, 0, 0, 0, 0, 1, 0, 0, 0}));
    FPoint p;
    grid.GetPoint(1, 2, &p);
    EXPECT_EQ(p.v, 10);
    EXPECT_EQ(p.h, 20);
    NFGridSelection copy(grid);
    EXPECT_EQ(maskOf(copy), maskOf(grid));
}

TEST(NFGridSelection, AreaAndPasteInFloat)
{
    NFGridSelection grid;
    grid.Create(FPoint{0.5f, -0.5f}, FPoint{0, 10.4f}, FPoint{9.5f, 0}, FPoint{10, 10});
    VRect r;
    grid.RectSelection(&r);
    // With nothing selected the area is inside out, its minimum fields at the largest integer and
    // its maximum fields at the smallest. Callers must not treat it as a real rectangle.
    EXPECT_EQ(rectOf(r), (std::vector<int>{INT32_MAX, INT32_MAX, INT32_MIN, INT32_MIN}));
    grid.ChangeSelectionPoint(1, 1, 1);
    grid.RectSelection(&r);
    // One selected point brings in its neighbours: left is -0.5 rounded to -1, right is 10.4
    // rounded to 10, and top comes from the 0 of point (0, 1).
    EXPECT_EQ(rectOf(r), (std::vector<int>{0, -1, 10, 10}));

    NFGridSelection source;
    source.Create(FPoint{0, 0}, FPoint{0, 1}, FPoint{1, 0}, FPoint{1.25f, 1.5f});
    source.ChangeSelectionPoint(0, 1, 1);
    source.ChangeSelectionPoint(1, 1, 1);
    grid.DeselectAllPoints();
    grid.ChangeSelectionPoint(0, 0, 1);
    // The first selected source point (0, 1) is laid on the selected target point (0, 0). The
    // shift is (0.5, -0.5) - (0, 1) = (0.5, -1.5), and source point (1, 1) lands one row down, at
    // (1, 0).
    ASSERT_EQ(grid.ReplaceSelectedPtFromGrid(&source), 1);
    FPoint p;
    grid.GetPoint(1, 0, &p); // (1.25, 1.5) + (0.5, -1.5)
    EXPECT_EQ(p.v, 1.75f);
    EXPECT_EQ(p.h, 0);
    grid.GetPoint(0, 0, &p);
    EXPECT_EQ(p.v, 0.5f);
}

TEST(NFGridSelection, StreamRoundTripAndRefusals)
{
    NFGridSelection grid;
    grid.Create(VRect{0, 0, 10, 30}, 1, 2);
    grid.ChangeSelectionPoint(1, 2, 1);
    // 2 x 3 points: a 12-byte header and 8 bytes per point, then a second 12-byte header and one
    // byte per flag, 78 in all.
    ASSERT_EQ(grid.GetStreamSize(), 12u + 6 * 8 + 12 + 6);
    std::vector<char> bytes(grid.GetStreamSize());
    ASSERT_EQ(grid.SaveToStream(bytes.data()), 0);
    NFGridSelection loaded;
    ASSERT_EQ(loaded.LoadFromStream(static_cast<const char*>(bytes.data()), bytes.size()), 0);
    EXPECT_EQ(maskOf(loaded), maskOf(grid));
    FPoint p;
    loaded.GetPoint(1, 2, &p);
    EXPECT_EQ(p.v, 10);
    EXPECT_EQ(p.h, 30);

    // The lengths end inside the first header, right after the points, one byte short of the
    // second header, and one byte short of the whole.
    const size_t sizes[] = {0, 11, 60, 71, bytes.size() - 1};
    for (size_t length : sizes) {
        SCOPED_TRACE(length);
        NFGridSelection target;
        target.Create(VRect{0, 0, 1, 1}, 1, 1);
        // A fully selected grid of another size makes any partial change by a refused load
        // visible.
        target.SelectAllPoints();
        EXPECT_EQ(target.LoadFromStream(static_cast<const char*>(bytes.data()), length), -1);
        EXPECT_EQ(maskOf(target), (std::vector<int>{2, 2, 1, 1, 1, 1}));
    }
    // An integer selection stream is refused by the float class.
    NGridSelection integer;
    integer.Create(qorTypes::Rect{0, 0, 10, 10}, 1, 1);
    std::vector<char> integerBytes(integer.GetStreamSize());
    integer.SaveToStream(integerBytes.data());
    EXPECT_EQ(
        loaded.LoadFromStream(static_cast<const char*>(integerBytes.data()), integerBytes.size()),
        -1);
    // The refused stream must leave the earlier contents in place.
    EXPECT_EQ(maskOf(loaded), maskOf(grid));
}
