// NGridSelectionTest.cpp (qorGeometric tests)

#include "NGridSelection.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

using qorTypes::Point;
using qorTypes::Rect;

namespace {

// Flattens the grid into {rows, cols, mask values row by row}, so that one comparison covers both
// size and selection. Point (i, j) sits at index 2 + i * cols + j; in a 2 by 3 grid, point (1, 2)
// is entry 7.
std::vector<int> gridMaskOf(NGridSelection& grid)
{
    int rows, cols;
    grid.GetNumOfPoints(&rows, &cols);
    std::vector<int> values{rows, cols};
    for (int i = 0; i < rows; ++i)
        for (int j = 0; j < cols; ++j)
            values.push_back(grid.IsSelectedPoint(i, j));
    return values;
}

// Lists the vertical edge before the horizontal one, so expected vectors read {top, left, bottom,
// right}.
std::vector<int> gridRectOf(const Rect& r)
{
    return {r.top, r.left, r.bottom, r.right};
}

// A regular grid with points {v 10 * row, h 10 * col}.
NGridSelection regular(int rows, int cols)
{
    NGridSelection grid;
    // Create counts sectors, one fewer than points in each direction: regular(3, 3) asks for 2 by
    // 2 sectors over 0..20, which gives the spacing of 10. Rows and columns must both be at least
    // 2, or a sector count of zero is passed.
    grid.Create(Rect{0, 0, short(10 * (rows - 1)), short(10 * (cols - 1))}, rows - 1, cols - 1);
    return grid;
}

// Patches one 32-bit header field in big-endian order: the shifts run 24, 16, 8, 0, so the top
// byte goes first. The caller must leave four bytes after the offset; nothing is checked here.
void setHeaderField(std::vector<char>& bytes, size_t offset, uint32_t value)
{
    for (int b = 0; b < 4; ++b)
        bytes[offset + size_t(b)] = static_cast<char>(value >> (24 - 8 * b));
}

} // namespace

// The steps run in order on a single grid, so each expected size follows from the one before it.
// Adding, removing or moving a step changes the sizes that later steps must expect.
TEST(NGridSelection, SizeChangesClearTheMask)
{
    NGridSelection grid = regular(3, 3);
    grid.SelectAllPoints();
    struct Step
    {
        const char* name;
        // A plain function pointer is enough because none of the lambdas captures anything; each
        // one receives the shared grid as its argument.
        int (*run)(NGridSelection&);
        int result, rows, cols;
    };
    // Multiplying n lines gives 2n - 1 and dividing gives (n + 1) / 2: 4 rows become 7 and later 4
    // again, 5 columns become 3 and then 5. The first DivideRows meets an even 4 and is refused,
    // while the later one meets 7 and succeeds.
    const Step steps[] = {
        {"SetNumOfPoints", [](NGridSelection& g) { return g.SetNumOfPoints(4, 5); }, 1, 4, 5},
        {"DivideRows refused", [](NGridSelection& g) { return g.DivideRows(); }, 0, 4, 5},
        {"MultiplyRows", [](NGridSelection& g) { return g.MultiplyRows(); }, 1, 7, 5},
        {"DivideColumns", [](NGridSelection& g) { return g.DivideColumns(); }, 1, 7, 3},
        {"MultiplyColumns", [](NGridSelection& g) { return g.MultiplyColumns(); }, 1, 7, 5},
        {"DivideRows", [](NGridSelection& g) { return g.DivideRows(); }, 1, 4, 5},
        {"Create polar",
         [](NGridSelection& g) {
             // One ring and three sectors give 2 by 4 points: a ring has two bounding circles, and
             // the closing column is stored in addition to the three sector starts.
             g.Create(Point{0, 0}, 1, 5, 1, 3);
             // The lambda supplies the 1 itself, which sends the Create steps down the branch that
             // expects a cleared mask.
             return 1;
         },
         1, 2, 4},
        {"Create corners",
         [](NGridSelection& g) {
             g.Create({}, {}, {}, {});
             return 1;
         },
         1, 2, 2},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.name);
        // A successful step clears the mask, so everything is selected again before the next one.
        // Without this, an empty selection after a step would prove nothing.
        grid.SelectAllPoints();
        const std::vector<int> before = gridMaskOf(grid);
        EXPECT_EQ(s.run(grid), s.result);
        const std::vector<int> after = gridMaskOf(grid);
        EXPECT_EQ(after[0], s.rows);
        EXPECT_EQ(after[1], s.cols);
        // A successful size change drops the whole selection. A refused one must leave size and
        // mask exactly as they were, which the flattened copies compare in one go.
        if (s.result) {
            EXPECT_EQ(grid.ExistSelection(), 0);
        }
        else {
            EXPECT_EQ(after, before);
        }
    }
}

TEST(NGridSelection, SelectsPoints)
{
    NGridSelection grid = regular(2, 3);
    EXPECT_EQ(grid.ExistSelection(), 0);
    // The mask stores the value it is given, here 7, and reading the point returns that value, not
    // a plain 1.
    EXPECT_EQ(grid.ChangeSelectionPoint(1, 2, 7), 1);
    EXPECT_EQ(grid.IsSelectedPoint(1, 2), 7);
    EXPECT_EQ(grid.ExistSelection(), 1);
    // Valid rows are 0..1 and valid columns 0..2, so row 2 and column -1 are the nearest misses.
    // Setting answers 0 there, and reading outside also gives 0, the same as an unselected point.
    EXPECT_EQ(grid.ChangeSelectionPoint(2, 0, 1), 0);
    EXPECT_EQ(grid.ChangeSelectionPoint(0, -1, 1), 0);
    EXPECT_EQ(grid.IsSelectedPoint(-1, 0), 0);
    // Lock on this class exposes the mask as bytes in row order: point (1, 2) with 3 columns is
    // byte 1 * 3 + 2 = 5.
    EXPECT_EQ(static_cast<unsigned char*>(grid.Lock())[5], 7);
    // Starting from a single selected point, Balance(1) leaves all six entries at 1, including the
    // one that held 7.
    EXPECT_EQ(grid.Balance(1), 1);
    EXPECT_EQ(gridMaskOf(grid), (std::vector<int>{2, 3, 1, 1, 1, 1, 1, 1}));

    // The copy has a mask of its own: clearing the selection in the source must not reach it.
    NGridSelection copy(grid);
    grid.DeselectAllPoints();
    EXPECT_EQ(copy.ExistSelection(), 1);
}

TEST(NGridSelection, SelectionAreaIncludesNeighbours)
{
    NGridSelection grid = regular(4, 4);
    Rect r;
    grid.RectSelection(&r);
    // With nothing selected the rectangle comes back inverted, with the largest 16-bit value at
    // top and left and the smallest at bottom and right. Callers have to recognise this before
    // using it as an area.
    EXPECT_EQ(gridRectOf(r), (std::vector<int>{32767, 32767, -32768, -32768}));
    grid.ChangeSelectionPoint(0, 0, 1);
    grid.RectSelection(&r);
    // The area takes in the neighbours of a selected point. For (0, 0) these reach (1, 1), hence
    // 10 and 10; on the grid's border there is nothing further out to add.
    EXPECT_EQ(gridRectOf(r), (std::vector<int>{0, 0, 10, 10}));
    grid.ChangeSelectionPoint(2, 1, 1);
    grid.RectSelection(&r);
    // Point (2, 1) brings in rows 1..3 and columns 0..2, so the bottom becomes 30 and the right
    // 20. The top stays 0 because of (0, 0), which is still selected.
    EXPECT_EQ(gridRectOf(r), (std::vector<int>{0, 0, 30, 20}));
}

TEST(NGridSelection, PastesTheSelectedBlock)
{
    NGridSelection source = regular(3, 3);
    source.Offset(100, 200); // points {200 + 10 row, 100 + 10 col}
    // This is the first selected point in row order and so the source's anchor. The target's
    // anchor is (0, 0), and other source points keep their row and column distance from it: (2, 2)
    // lands on (1, 1).
    source.ChangeSelectionPoint(1, 1, 1);
    source.ChangeSelectionPoint(2, 2, 1);
    source.ChangeSelectionPoint(2, 0, 1); // left of the anchor's column: not pasted

    NGridSelection target = regular(3, 3);
    target.ChangeSelectionPoint(0, 0, 1);
    ASSERT_EQ(target.ReplaceSelectedPtFromGrid(&source), 1);
    Point p;
    // The coordinates move by the difference of the anchors: source (2, 2) is {220, 120}, the
    // source anchor is {210, 110} and the target anchor {0, 0}, which gives {10, 10}.
    target.GetPoint(1, 1, &p); // source (2, 2) shifted by P - Q
    EXPECT_EQ(p.v, 10);
    EXPECT_EQ(p.h, 10);
    target.GetPoint(0, 0, &p);
    EXPECT_EQ(p.v, 0);
    target.GetPoint(1, 0, &p); // untouched
    EXPECT_EQ(p.v, 10);
    EXPECT_EQ(p.h, 0);

    // Targets outside this grid still answer 1; nothing is written outside it.
    NGridSelection small = regular(2, 2);
    // With the target's anchor at (1, 1), source point (2, 2) would land on (2, 2), one row and
    // one column past a 2 by 2 grid.
    small.ChangeSelectionPoint(1, 1, 1);
    source.DeselectAllPoints();
    source.ChangeSelectionPoint(1, 1, 1);
    source.ChangeSelectionPoint(2, 2, 1);
    EXPECT_EQ(small.ReplaceSelectedPtFromGrid(&source), 1);

    NGridSelection none = regular(2, 2);
    // Both sides need a selection to supply an anchor; when either has none, the answer is 0.
    EXPECT_EQ(none.ReplaceSelectedPtFromGrid(&source), 0);
    EXPECT_EQ(source.ReplaceSelectedPtFromGrid(&none), 0);
}

TEST(NGridSelection, StreamLayoutAndRoundTrip)
{
    NGridSelection grid;
    grid.Create(Point{0, 0}, Point{0, 10}, Point{10, 0}, Point{10, 10});
    grid.ChangeSelectionPoint(0, 1, 1);
    // The 44 bytes are a 12-byte point header, four points of 4 bytes, a 12-byte mask header and
    // four mask bytes.
    ASSERT_EQ(grid.GetStreamSize(), 44u);
    std::vector<char> bytes(44);
    ASSERT_EQ(grid.SaveToStream(bytes.data()), 0);
    // Each header holds rows, columns and element size as big-endian 32-bit numbers: 2, 2, 4 for
    // the points and 2, 2, 1 for the mask. A point is stored as v and then h in 16 bits each. The
    // last four bytes are the mask, with only (0, 1) set.
    const unsigned char expected[] = {0, 0, 0, 2, 0,  0, 0,  2, 0, 0, 0,  4, 0,  0, 0,
                                      0, 0, 0, 0, 10, 0, 10, 0, 0, 0, 10, 0, 10, 0, 0,
                                      0, 2, 0, 0, 0,  2, 0,  0, 0, 1, 0,  1, 0,  0};
    EXPECT_EQ(std::vector<char>(bytes), std::vector<char>(expected, expected + 44));

    NGridSelection loaded;
    ASSERT_EQ(loaded.LoadFromStream(static_cast<const char*>(bytes.data()), bytes.size()), 0);
    EXPECT_EQ(gridMaskOf(loaded), gridMaskOf(grid));
    Point p;
    loaded.GetPoint(1, 0, &p);
    EXPECT_EQ(p.v, 10);
    NGridSelection plain;
    // This overload gets no length, so it can go only by the counts in the headers; for good bytes
    // it must read the same grid as the bounded call.
    ASSERT_EQ(plain.LoadFromStream(bytes.data()), 0);
    EXPECT_EQ(gridMaskOf(plain), gridMaskOf(grid));
}

TEST(NGridSelection, RefusesBadStreams)
{
    NGridSelection source = regular(2, 2);
    source.ChangeSelectionPoint(1, 1, 1);
    std::vector<char> good(source.GetStreamSize());
    source.SaveToStream(good.data());

    // A mask element size other than 1 replaces the grid, keeps the mask and answers -1.
    std::vector<char> wrongMask = good;
    // For a 2 by 2 grid the points end at byte 28, where the mask header starts: rows at 28,
    // columns at 32, element size at 36.
    setHeaderField(wrongMask, 36, 2);
    NGridSelection grid = regular(3, 3);
    grid.ChangeSelectionPoint(2, 2, 1);
    EXPECT_EQ(grid.LoadFromStream(static_cast<const char*>(wrongMask.data()), wrongMask.size()),
              -1);
    int rows, cols;
    grid.GetNumOfPoints(&rows, &cols);
    EXPECT_EQ(rows, 2);
    // The mask keeps its own dimensions, so (2, 2) still reads as selected although the grid now
    // has only 2 rows. Point (1, 1) reading 0 shows that the stream's selection was not taken
    // over.
    EXPECT_EQ(grid.IsSelectedPoint(2, 2), 1); // the old 3 by 3 mask
    EXPECT_EQ(grid.IsSelectedPoint(1, 1), 0);

    struct Case
    {
        const char* name;
        size_t field;
        uint32_t value;
        // The length told to the loader; the vector behind it keeps all 44 bytes.
        size_t length;
    };
    // The first two cases write back the value already there, so only the length is wrong: 28 ends
    // before the mask header and 43 lacks one mask byte. A mask of 2 by 3 needs 6 bytes where 4
    // remain. Three grid rows take the points up to byte 36, leaving 8 bytes for a 12-byte mask
    // header.
    const Case cases[] = {
        {"no mask header", 0, 2, 28},
        {"short mask", 0, 2, 43},
        {"negative mask rows", 28, 0xFFFFFFFF, 44},
        {"mask larger than the bytes", 32, 3, 44},
        {"huge mask", 28, 0x7FFFFFFF, 44},
        {"grid larger than the bytes", 0, 3, 44},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<char> bytes = good;
        setHeaderField(bytes, c.field, c.value);
        NGridSelection target = regular(3, 3);
        target.ChangeSelectionPoint(2, 2, 1);
        EXPECT_EQ(target.LoadFromStream(static_cast<const char*>(bytes.data()), c.length), -1);
        // Here the old size and the old mask both survive, so these checks must come before the
        // grid is replaced, unlike the mask element size case above.
        EXPECT_EQ(gridMaskOf(target), (std::vector<int>{3, 3, 0, 0, 0, 0, 0, 0, 0, 0, 1}));
    }
}

TEST(NGridSelection, MaskSmallerThanTheGridReadsAsNotSelected)
{
    NGridSelection source = regular(2, 2);
    source.SelectAllPoints();
    std::vector<char> bytes(source.GetStreamSize());
    source.SaveToStream(bytes.data());
    // The mask then needs 2 bytes and the stream holds 4; surplus bytes are no error.
    setHeaderField(bytes, 28, 1); // one mask row for two grid rows
    NGridSelection grid;
    ASSERT_EQ(grid.LoadFromStream(static_cast<const char*>(bytes.data()), bytes.size()), 0);
    EXPECT_EQ(gridMaskOf(grid), (std::vector<int>{2, 2, 1, 1, 0, 0}));
    Rect r;
    grid.RectSelection(&r);
    // Only row 0 is selected, yet its neighbours lie in row 1, so the area covers the whole grid
    // even though the mask has no such row.
    EXPECT_EQ(gridRectOf(r), (std::vector<int>{0, 0, 10, 10}));
}
