// Grid and selection streams from outside: exact bytes, the bounded loaders on hostile
// headers, and masks whose size differs from their grid's.

#include "NFGrid.h"
#include "NFGridSelection.h"
#include "NGrid.h"
#include "NGridSelection.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace {

using qorTypes::FPoint;
using qorTypes::Point;
using qorTypes::Rect;
using qorTypes::VRect;

// Writes the most significant byte first by shifting 24, 16, 8 and 0 bits, so the result does not
// depend on the host's byte order: 4 becomes 00 00 00 04.
std::string Be32(uint32_t v)
{
    std::string s(4, '\0');
    for (int i = 0; i < 4; ++i)
        s[i] = static_cast<char>(v >> (24 - 8 * i));
    return s;
}

// Twelve bytes: rows, columns, then bytes per element. Negative counts pass through the unsigned
// cast as two's complement, so -1 goes out as FF FF FF FF, which lets the tests build headers that
// no real grid would write.
std::string GridHeader(int32_t rows, int32_t cols, int32_t size)
{
    return Be32(static_cast<uint32_t>(rows)) + Be32(static_cast<uint32_t>(cols)) +
           Be32(static_cast<uint32_t>(size));
}

// SaveToStream gets no length, so the buffer must be sized from GetStreamSize of the same object
// in the same state. EXPECT rather than ASSERT is used because the function returns a value.
template <class G> std::vector<char> Save(G& g)
{
    std::vector<char> out(g.GetStreamSize());
    EXPECT_EQ(g.SaveToStream(out.data()), 0);
    return out;
}

// 2 x 2 integer grid: (0,0) {0,0}, (0,1) {0,20}, (1,0) {10,0}, (1,1) {10,20}.
void Make2x2(NGrid& g)
{
    // Create counts intervals, not points: 1 and 1 give two rows and two columns.
    g.Create(Rect{0, 0, 10, 20}, 1, 1);
}

bool Same(const Point& a, const Point& b)
{
    return a.v == b.v && a.h == b.h;
}

} // namespace

TEST(ProbeGridStream, SelectionStreamBytesAndRoundTrip)
{
    NGridSelection sel;
    Make2x2(sel);
    ASSERT_EQ(sel.ChangeSelectionPoint(0, 1, 1), 1);
    // 12 header + 4 points of 4 bytes + 12 mask header + 4 mask bytes = 44.
    ASSERT_EQ(sel.GetStreamSize(), 44u);
    const std::vector<char> bytes = Save(sel);
    // The explicit lengths are needed because the literals contain zero bytes, at which a plain
    // conversion would stop. Each point is a 16-bit v followed by a 16-bit h, high byte first, in
    // row order. The mask holds one byte per point in the same order, so (0, 1) is its second
    // byte.
    const std::string want = GridHeader(2, 2, 4) +
                             std::string("\0\0\0\0\0\0\0\x14\0\x0a\0\0\0\x0a\0\x14", 16) +
                             GridHeader(2, 2, 1) + std::string("\0\1\0\0", 4);
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), want);

    NGridSelection back;
    EXPECT_EQ(back.LoadFromStream(static_cast<const char*>(bytes.data()), bytes.size()), 0);
    Point p{};
    ASSERT_EQ(back.GetPoint(1, 1, &p), 1);
    EXPECT_TRUE(Same(p, Point{10, 20}));
    EXPECT_EQ(back.IsSelectedPoint(0, 1), 1);
    EXPECT_EQ(back.IsSelectedPoint(0, 0), 0);

    // One byte short: refused, nothing changed.
    NGridSelection other;
    // A 3 x 3 grid, so that a partial load of the 2 x 2 stream would show up in the counts checked
    // below.
    other.Create(Rect{0, 0, 30, 30}, 2, 2);
    other.SelectAllPoints();
    EXPECT_EQ(other.LoadFromStream(static_cast<const char*>(bytes.data()), bytes.size() - 1), -1);
    int rows = 0, cols = 0;
    other.GetNumOfPoints(&rows, &cols);
    EXPECT_EQ(rows, 3);
    EXPECT_EQ(cols, 3);
    EXPECT_EQ(other.IsSelectedPoint(2, 2), 1);
}

TEST(ProbeGridStream, BoundedLoadersRefuseHostileHeaders)
{
    // Smallest well-formed grid blocks, one point each: 4 bytes of data for the integer grid, 8
    // for the float grid. The mask cases below append their broken mask blocks to these.
    const std::string gridOk = GridHeader(1, 1, 4) + std::string(4, '\0');
    const std::string fgridOk = GridHeader(1, 1, 8) + std::string(8, '\0');
    struct Case { const char* name; std::string bytes; };
    // The sizes aim at arithmetic that overflows. 0x10000 * 0x10000 is 2^32, which is 0 in 32
    // bits. 0x7FFFFFFF squared is 1 in 32 bits, so a wrapped product would ask for just 4 bytes (8
    // for floats) and the case with 8 bytes would seem to fit.
    const Case grid[] = {
        {"short", GridHeader(1, 1, 4).substr(0, 11)},
        {"negative rows", GridHeader(-1, 2, 4) + std::string(64, '\0')},
        {"negative cols", GridHeader(2, -3, 4) + std::string(64, '\0')},
        {"huge", GridHeader(0x7FFFFFFF, 0x7FFFFFFF, 4)},
        {"huge with 8 bytes", GridHeader(0x7FFFFFFF, 0x7FFFFFFF, 4) + std::string(8, '\0')},
        {"product wraps 32 bits", GridHeader(0x10000, 0x10000, 4) + std::string(16, '\0')},
        {"one point short", GridHeader(2, 2, 4) + std::string(15, '\0')},
    };
    for (const Case& c : grid) {
        SCOPED_TRACE(c.name);
        NGrid g;
        Make2x2(g);
        EXPECT_EQ(g.LoadFromStream(c.bytes.data(), c.bytes.size()), -1);
        int rows = 0, cols = 0;
        g.GetNumOfPoints(&rows, &cols);
        // Packs both counts into one number, 2 rows and 2 columns giving 22, so one check shows
        // that the refused load left the dimensions alone.
        EXPECT_EQ(rows * 10 + cols, 22);

        NFGrid f;
        f.Create(VRect{0, 0, 10, 20}, 1, 1);
        std::string fb = c.bytes;
        // Patches the element size to the float grid's 8, so that the counts or the length cause
        // the refusal and not the size field. The 11-byte case is left alone, since replacing at
        // offset 8 would lengthen it to a full 12-byte header.
        if (fb.size() >= 12)
            fb.replace(8, 4, Be32(8));
        EXPECT_EQ(f.LoadFromStream(fb.data(), fb.size()), -1);
        f.GetNumOfPoints(&rows, &cols);
        EXPECT_EQ(rows * 10 + cols, 22);
    }

    // Selections: the grid fits but its mask block does not.
    const Case masks[] = {
        {"no mask", gridOk},
        {"short mask header", gridOk + GridHeader(1, 1, 1).substr(0, 8)},
        {"mask bytes missing", gridOk + GridHeader(1, 1, 1)},
        {"huge mask", gridOk + GridHeader(0x7FFFFFFF, 0x7FFFFFFF, 1)},
        {"negative mask", gridOk + GridHeader(-1, 1, 1) + "x"},
    };
    for (const Case& c : masks) {
        SCOPED_TRACE(c.name);
        NGridSelection s;
        Make2x2(s);
        s.ChangeSelectionPoint(1, 1, 1);
        // The leading 1 x 1 grid block is valid by itself. Keeping 2 x 2 and the selected point
        // shows that the mask block is checked before the grid is replaced.
        EXPECT_EQ(s.LoadFromStream(c.bytes.data(), c.bytes.size()), -1);
        int rows = 0, cols = 0;
        s.GetNumOfPoints(&rows, &cols);
        EXPECT_EQ(rows * 10 + cols, 22);
        EXPECT_EQ(s.IsSelectedPoint(1, 1), 1);

        NFGridSelection fs;
        fs.Create(VRect{0, 0, 10, 20}, 1, 1);
        fs.ChangeSelectionPoint(1, 1, 1);
        // Swaps the integer grid block for the float one and keeps the mask tail of the case. For
        // "no mask" the tail is empty, as substr allows a start equal to the length.
        const std::string fb = fgridOk + c.bytes.substr(gridOk.size());
        EXPECT_EQ(fs.LoadFromStream(fb.data(), fb.size()), -1);
        fs.GetNumOfPoints(&rows, &cols);
        EXPECT_EQ(rows * 10 + cols, 22);
        EXPECT_EQ(fs.IsSelectedPoint(1, 1), 1);
    }
}

// A failed load is not always without effect. Here the lengths add up, as a 1 x 1 mask of 2-byte
// elements has its 2 bytes, so the grid is taken over before the mask's element size is refused.
// After this -1 the object holds the new grid with its previous mask.
TEST(ProbeGridStream, MaskElementSizeTwoReplacesGridThenFails)
{
    const std::string bytes =
        GridHeader(1, 1, 4) + std::string("\0\5\0\6", 4) + GridHeader(1, 1, 2) + "xx";
    NGridSelection s;
    Make2x2(s);
    s.ChangeSelectionPoint(1, 1, 1);
    EXPECT_EQ(s.LoadFromStream(bytes.data(), bytes.size()), -1);
    int rows = 0, cols = 0;
    s.GetNumOfPoints(&rows, &cols);
    EXPECT_EQ(rows, 1);
    Point p{};
    ASSERT_EQ(s.GetPoint(0, 0, &p), 1);
    EXPECT_TRUE(Same(p, Point{5, 6}));
    // The 2 x 2 mask stayed; reading it through a 1 x 1 grid stays in bounds.
    EXPECT_EQ(s.IsSelectedPoint(0, 0), 0);
    Rect r{};
    // The rectangle is not compared; the call is made to walk the 1 x 1 grid with the 2 x 2 mask
    // still in place. The save below does the same for the stream code.
    s.RectSelection(&r);
    const std::vector<char> out = Save(s);
    EXPECT_EQ(out.size(), s.GetStreamSize());
}

// A stream may carry a mask of another size than its grid; nothing reads or writes past it.
TEST(ProbeGridStream, MaskSmallerThanGrid)
{
    const std::string bytes = GridHeader(2, 2, 4) +
                              std::string("\0\0\0\0\0\0\0\x14\0\x0a\0\0\0\x0a\0\x14", 16) +
                              GridHeader(1, 1, 1) + "\1";
    NGridSelection s;
    ASSERT_EQ(s.LoadFromStream(bytes.data(), bytes.size()), 0);
    // The single mask byte belongs to (0, 0). Grid points beyond the mask read as unselected.
    EXPECT_EQ(s.IsSelectedPoint(0, 0), 1);
    EXPECT_EQ(s.IsSelectedPoint(1, 1), 0);
    EXPECT_EQ(s.ExistSelection(), 1);
    Rect r{};
    // The area reaches from a selected point to its neighbours, so (0, 0) alone yields the
    // rectangle out to (1, 1) at {10, 20}.
    s.RectSelection(&r);
    EXPECT_EQ(r.top, 0);
    EXPECT_EQ(r.left, 0);
    EXPECT_EQ(r.bottom, 10);
    EXPECT_EQ(r.right, 20);
    // (1, 1) is in the grid but outside the loaded mask. The result is left unchecked; what
    // matters is that saving still matches GetStreamSize afterwards.
    s.ChangeSelectionPoint(1, 1, 1);
    const std::vector<char> out = Save(s);
    EXPECT_EQ(out.size(), s.GetStreamSize());

    NGridSelection target;
    Make2x2(target);
    target.ChangeSelectionPoint(1, 1, 1);
    EXPECT_EQ(target.ReplaceSelectedPtFromGrid(&s), 1);
}

TEST(ProbeGridStream, MaskLargerThanGrid)
{
    std::string maskBytes(9, '\0');
    // Index 8 is row 2 * 3 columns + column 2.
    maskBytes[8] = 1; // (2, 2): no such grid point
    const std::string bytes = GridHeader(2, 2, 4) +
                              std::string("\0\0\0\0\0\0\0\x14\0\x0a\0\0\0\x0a\0\x14", 16) +
                              GridHeader(3, 3, 1) + maskBytes;
    NGridSelection s;
    ASSERT_EQ(s.LoadFromStream(bytes.data(), bytes.size()), 0);
    // The mask block keeps its own 3 x 3 size: 28 bytes of grid, 12 of header and 9 of mask make
    // 49. Saving therefore reproduces the loaded bytes exactly.
    EXPECT_EQ(s.GetStreamSize(), 28u + 12u + 9u);
    const std::vector<char> out = Save(s);
    EXPECT_EQ(std::string(out.begin(), out.end()), bytes);

    NGridSelection target;
    Make2x2(target);
    target.ChangeSelectionPoint(0, 0, 1);
    const int result = target.ReplaceSelectedPtFromGrid(&s);
    Point p{};
    target.GetPoint(0, 0, &p);
    // Both outcomes are accepted, since the one selected source point has no coordinates. If the
    // paste reports 0, the target point must still be where it was.
    if (result == 0) {
        EXPECT_TRUE(Same(p, Point{0, 0}));
    }
    Rect r{};
    s.RectSelection(&r);
    // With everything selected, the bounds must come from the four real grid points, although the
    // mask has nine entries.
    s.SelectAllPoints();
    s.RectSelection(&r);
    EXPECT_EQ(r.bottom, 10);
    EXPECT_EQ(r.right, 20);
}

// The float selection's inherited polar Create keeps the old mask.
TEST(ProbeGridStream, FloatSelectionAfterInheritedPolarCreate)
{
    NFGridSelection s;
    s.Create(VRect{0, 0, 10, 10}, 1, 1); // 2 x 2
    s.SelectAllPoints();
    // The double radii pick the inherited overload, which rebuilds the points but leaves the 2 x 2
    // mask. The short radii used in SizeChangesClearTheMask pick another overload that clears it.
    s.Create(FPoint{50, 50}, 10.0, 20.0, 5, 5);
    int rows = 0, cols = 0;
    s.GetNumOfPoints(&rows, &cols);
    // The rest of the test needs a grid with more points than the mask's four entries.
    ASSERT_GT(rows * cols, 4);
    EXPECT_EQ(s.IsSelectedPoint(0, 0), 1);
    EXPECT_EQ(s.IsSelectedPoint(rows - 1, cols - 1), 0);
    VRect r{};
    s.RectSelection(&r);
    const std::vector<char> out = Save(s);
    NFGridSelection back;
    EXPECT_EQ(back.LoadFromStream(static_cast<const char*>(out.data()), out.size()), 0);
    // The small mask travels with its own dimensions, so (1, 1), its last entry, is still selected
    // after the reload.
    EXPECT_EQ(back.IsSelectedPoint(1, 1), 1);
    NFGridSelection target;
    target.Create(VRect{0, 0, 100, 100}, 6, 6);
    target.ChangeSelectionPoint(0, 0, 1);
    EXPECT_EQ(target.ReplaceSelectedPtFromGrid(&s), 1);

    // The other way: a big mask over a small grid.
    NFGridSelection big;
    big.Create(VRect{0, 0, 100, 100}, 6, 6);
    big.SelectAllPoints();
    // Leaves a 7 x 7 mask, fully selected, over the new polar grid. The calls that follow must
    // cope with mask entries that have no point.
    big.Create(FPoint{50, 50}, 10.0, 20.0, 1, 1);
    big.RectSelection(&r);
    const std::vector<char> out2 = Save(big);
    EXPECT_EQ(target.ReplaceSelectedPtFromGrid(&big), 1);
}

// On saving, a float coordinate is cut to an integer, its bytes are reversed and the result is
// stored as a float again. The fraction is lost in the stream but not in the saved object.
TEST(ProbeGridStream, FloatCoordinatesTravelAsReversedIntegers)
{
    NFGrid g;
    g.Create(VRect{0, 0, 10, 10}, 1, 1);
    ASSERT_EQ(g.SetPoint(0, 0, FPoint{100.7f, 3.0f}), 1);
    const std::vector<char> out = Save(g);
    ASSERT_EQ(out.size(), 12u + 4 * 8);
    float stored = 0;
    std::memcpy(&stored, out.data() + 12, 4);
    // 100.7 is cut to 100, or 0x00000064. Reversed, that is 0x64000000 = 1677721600, which a float
    // holds exactly because it is 100 * 2^24.
    EXPECT_EQ(stored, 1677721600.0f);
    FPoint p{};
    g.GetPoint(0, 0, &p);
    EXPECT_EQ(p.v, 100.7f);
    NFGrid back;
    ASSERT_EQ(back.LoadFromStream(static_cast<const char*>(out.data()), out.size()), 0);
    back.GetPoint(0, 0, &p);
    EXPECT_EQ(p.v, 100.0f);
    EXPECT_EQ(p.h, 3.0f);
}

TEST(ProbeGridStream, SetNumOfPointsClearsMaskAndZeroFills)
{
    NGridSelection s;
    s.Create(Rect{0, 0, 30, 30}, 2, 2);
    s.SelectAllPoints();
    // Takes point counts, unlike Create, which takes intervals: the grid goes from 3 x 3 to 4 x 5
    // points.
    EXPECT_EQ(s.SetNumOfPoints(4, 5), 1);
    int rows = 0, cols = 0;
    s.GetNumOfPoints(&rows, &cols);
    EXPECT_EQ(rows, 4);
    EXPECT_EQ(cols, 5);
    EXPECT_EQ(s.ExistSelection(), 0);
    // Starts at {7, 7} so that the zeros checked below must have been written by GetPoint.
    Point p{7, 7};
    ASSERT_EQ(s.GetPoint(3, 4, &p), 1);
    EXPECT_TRUE(Same(p, Point{0, 0}));
    // (3, 4) lies outside the former 3 x 3 mask, so accepting it shows that the mask was resized
    // with the grid. Indexes outside 4 x 5 return 0 for both changing and reading.
    EXPECT_EQ(s.ChangeSelectionPoint(3, 4, 1), 1);
    EXPECT_EQ(s.ChangeSelectionPoint(4, 0, 1), 0);
    EXPECT_EQ(s.ChangeSelectionPoint(-1, 0, 1), 0);
    EXPECT_EQ(s.IsSelectedPoint(3, 4), 1);
    EXPECT_EQ(s.IsSelectedPoint(4, 4), 0);
}

// The paste lines up source anchor (1, 1) with the target's selected (1, 1) and carries offsets,
// not absolute coordinates. Source (2, 2) lies {25, 27} - {10, 10} = {15, 17} from its anchor, so
// target (2, 2) becomes {110, 110} + {15, 17} = {125, 127}, although it is not selected in the
// target.
TEST(ProbeGridSelection, PasteKeepsRelativePositionsAndSkipsLeftColumns)
{
    NGridSelection source;
    source.Create(Rect{0, 0, 20, 20}, 2, 2); // (r, c) = {10 r, 10 c}
    source.SetPoint(2, 2, Point{25, 27});
    source.SetPoint(2, 0, Point{21, 3});
    source.ChangeSelectionPoint(1, 1, 1);
    source.ChangeSelectionPoint(2, 2, 1);
    source.ChangeSelectionPoint(2, 0, 1); // left of the anchor's column: not pasted
    NGridSelection target;
    target.Create(Rect{100, 100, 120, 120}, 2, 2);
    target.ChangeSelectionPoint(1, 1, 1);
    EXPECT_EQ(target.ReplaceSelectedPtFromGrid(&source), 1);
    Point p{};
    target.GetPoint(2, 2, &p);
    EXPECT_TRUE(Same(p, Point{125, 127}));
    target.GetPoint(2, 0, &p);
    EXPECT_TRUE(Same(p, Point{120, 100}));
    target.GetPoint(1, 1, &p);
    EXPECT_TRUE(Same(p, Point{110, 110}));

    // The float classes follow the same rule, also from a converted integer selection.
    NFGridSelection fsource;
    // Assigning an integer selection converts the points and also brings the mask along, as the
    // next check shows.
    fsource = source;
    EXPECT_EQ(fsource.IsSelectedPoint(2, 0), 1);
    NFGridSelection ftarget;
    ftarget.Create(VRect{100, 100, 120, 120}, 2, 2);
    ftarget.ChangeSelectionPoint(1, 1, 1);
    EXPECT_EQ(ftarget.ReplaceSelectedPtFromGrid(&fsource), 1);
    FPoint f{};
    ftarget.GetPoint(2, 2, &f);
    EXPECT_EQ(f.v, 125.0f);
    EXPECT_EQ(f.h, 127.0f);
    ftarget.GetPoint(2, 0, &f);
    EXPECT_EQ(f.v, 120.0f);
    EXPECT_EQ(f.h, 100.0f);

    NGridSelection none;
    none.Create(Rect{0, 0, 20, 20}, 2, 2);
    // The target still has a selected point, so the 0 comes from the empty source.
    EXPECT_EQ(target.ReplaceSelectedPtFromGrid(&none), 0);
}

TEST(ProbeGridSelection, SelectionAreas)
{
    NGridSelection s;
    s.Create(Rect{0, 0, 20, 20}, 2, 2);
    Rect r{};
    s.RectSelection(&r);
    // With nothing selected the rectangle comes back inverted, holding the 16-bit extremes.
    // Callers must check ExistSelection or test for top > bottom before using it as an area.
    EXPECT_EQ(r.top, 32767);
    EXPECT_EQ(r.left, 32767);
    EXPECT_EQ(r.bottom, -32768);
    EXPECT_EQ(r.right, -32768);
    s.ChangeSelectionPoint(0, 0, 1);
    s.RectSelection(&r);
    EXPECT_EQ(r.top, 0);
    EXPECT_EQ(r.left, 0);
    EXPECT_EQ(r.bottom, 10);
    EXPECT_EQ(r.right, 10);

    // Float bounds round half away from zero.
    NFGridSelection f;
    // Each bound lies on a half: -0.5 becomes -1, 0.5 becomes 1, 9.5 becomes 10 and 10.5 becomes
    // 11. Rounding half to even would give 0, 0, 10 and 10. Selecting (1, 1) is enough, as its
    // neighbours extend the area over the whole cell.
    f.Create(FPoint{-0.5f, 0.5f}, FPoint{-0.5f, 10.5f}, FPoint{9.5f, 0.5f}, FPoint{9.5f, 10.5f});
    f.ChangeSelectionPoint(1, 1, 1);
    VRect v{};
    f.RectSelection(&v);
    EXPECT_EQ(v.top, -1);
    EXPECT_EQ(v.left, 1);
    EXPECT_EQ(v.bottom, 10);
    EXPECT_EQ(v.right, 11);
}

TEST(ProbeGridSelection, SizeChangesClearTheMask)
{
    NFGridSelection f;
    f.Create(VRect{0, 0, 40, 40}, 4, 4); // 5 x 5
    struct Step { const char* name; int (NFGridSelection::*op)(); int result; int rows, cols; };
    // The steps run on the same grid, so their order matters: 5 x 5, 3 x 5, 3 x 3, 5 x 3, 5 x 5.
    // Dividing halves the intervals, 5 points or 4 intervals becoming 2 intervals or 3 points;
    // multiplying doubles them back.
    const Step steps[] = {
        {"DivideRows", &NFGridSelection::DivideRows, 1, 3, 5},
        {"DivideColumns", &NFGridSelection::DivideColumns, 1, 3, 3},
        {"MultiplyRows", &NFGridSelection::MultiplyRows, 1, 5, 3},
        {"MultiplyColumns", &NFGridSelection::MultiplyColumns, 1, 5, 5},
    };
    for (const Step& st : steps) {
        SCOPED_TRACE(st.name);
        f.SelectAllPoints();
        EXPECT_EQ((f.*st.op)(), st.result);
        int rows = 0, cols = 0;
        f.GetNumOfPoints(&rows, &cols);
        EXPECT_EQ(rows, st.rows);
        EXPECT_EQ(cols, st.cols);
        EXPECT_EQ(f.ExistSelection(), 0);
        // Accepting the last point shows that the mask has the new dimensions and was not merely
        // emptied.
        EXPECT_EQ(f.ChangeSelectionPoint(rows - 1, cols - 1, 1), 1);
    }
    // A refused division keeps the selection.
    f.SetNumOfPoints(4, 4);
    f.SelectAllPoints();
    EXPECT_EQ(f.DivideRows(), 0);
    EXPECT_EQ(f.ExistSelection(), 1);
    // The polar form with 16-bit radii clears the mask.
    f.Create(FPoint{50, 50}, short(10), short(20), 3, 3);
    EXPECT_EQ(f.ExistSelection(), 0);
    int rows = 0, cols = 0;
    f.GetNumOfPoints(&rows, &cols);
    // Holds only if the mask block has as many entries as the new grid has points.
    EXPECT_EQ(f.GetStreamSize(), 12u + rows * cols * 8u + 12u + rows * cols);
}

TEST(ProbeGridStream, GridStreamBytesAndElementSize)
{
    NGrid g;
    g.Create(Rect{0, 0, 10, 20}, 1, 2); // 2 x 3
    ASSERT_EQ(g.GetStreamSize(), 36u);
    std::vector<char> bytes = Save(g);
    EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 12), GridHeader(2, 3, 4));
    EXPECT_EQ(std::string(bytes.begin() + 12, bytes.begin() + 20), std::string("\0\0\0\0\0\0\0\x0a", 8));
    // Saving leaves the points in memory as they were.
    Point p{};
    g.GetPoint(0, 1, &p);
    EXPECT_TRUE(Same(p, Point{0, 10}));

    NGrid back;
    ASSERT_EQ(back.LoadFromStream(static_cast<const char*>(bytes.data()), bytes.size()), 0);
    back.GetPoint(1, 2, &p);
    EXPECT_TRUE(Same(p, Point{10, 20}));
    // This form is given no length, so the buffer must hold as much data as its header announces.
    ASSERT_EQ(back.LoadFromStream(bytes.data()), 0);

    // Element size 8 for the integer grid, 4 for the float one: -1, grid unchanged.
    bytes[11] = 8;
    NGrid keep;
    keep.Create(Rect{0, 0, 5, 5}, 1, 1);
    EXPECT_EQ(keep.LoadFromStream(static_cast<const char*>(bytes.data()), bytes.size() + 0), -1);
    // Without a length, the element size is the one thing here that can cause the refusal. In the
    // bounded call above, 6 points of 8 bytes would also exceed the data.
    EXPECT_EQ(keep.LoadFromStream(bytes.data()), -1);
    int rows = 0, cols = 0;
    keep.GetNumOfPoints(&rows, &cols);
    EXPECT_EQ(rows * 10 + cols, 22);
    bytes[11] = 4;
    // Room for six 8-byte points, so the buffer is long enough for a float grid and the element
    // size of 4 in the copied header is what gets refused.
    std::vector<char> fbytes(12 + 6 * 8, '\0');
    std::memcpy(fbytes.data(), bytes.data(), 12);
    NFGrid fkeep;
    fkeep.Create(VRect{0, 0, 5, 5}, 1, 1);
    EXPECT_EQ(fkeep.LoadFromStream(static_cast<const char*>(fbytes.data()), fbytes.size()), -1);
    fkeep.GetNumOfPoints(&rows, &cols);
    EXPECT_EQ(rows * 10 + cols, 22);
}
