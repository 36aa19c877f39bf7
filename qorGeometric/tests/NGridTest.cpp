// NGridTest.cpp (qorGeometric tests)

#include "NGrid.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

using qorTypes::Point;
using qorTypes::Rect;

namespace {

// Flattens the grid into {rows, cols, v, h, v, h, ...} in row order, so expected values can be
// read point by point. Point (i, j) starts at index 2 + 2 * (i * cols + j).
std::vector<int> gridPointsOf(const NGrid& grid)
{
    int rows, cols;
    grid.GetNumOfPoints(&rows, &cols);
    std::vector<int> values{rows, cols};
    for (int i = 0; i < rows; ++i)
        for (int j = 0; j < cols; ++j) {
            Point p;
            grid.GetPoint(i, j, &p);
            values.push_back(p.v);
            values.push_back(p.h);
        }
    return values;
}

// Builds the smallest grid, one sector with 2 by 2 points. Corners go in row by row: top left, top
// right, bottom left, bottom right, with v before h in each Point.
NGrid square(int side)
{
    NGrid grid;
    grid.Create(Point{0, 0}, Point{0, short(side)}, Point{short(side), 0},
                Point{short(side), short(side)});
    return grid;
}

} // namespace

TEST(NGrid, CreatesRegularAndPolarGrids)
{
    NGrid grid;
    // The counts are sectors, so 2 and 4 give 3 by 5 points. Point (1, 2) lies at v = 100 * 1 / 2
    // = 50 and h = 200 * 2 / 4 = 100.
    grid.Create(Rect{0, 0, 100, 200}, 2, 4);
    int rows, cols;
    grid.GetNumOfPoints(&rows, &cols);
    EXPECT_EQ(rows, 3);
    EXPECT_EQ(cols, 5);
    Point p;
    ASSERT_EQ(grid.GetPoint(1, 2, &p), 1);
    EXPECT_EQ(p.v, 50);
    EXPECT_EQ(p.h, 100);
    grid.GetPoint(2, 4, &p);
    EXPECT_EQ(p.v, 100);
    EXPECT_EQ(p.h, 200);
    grid.GetNumOfSectors(&rows, &cols);
    EXPECT_EQ(rows, 2);
    EXPECT_EQ(cols, 4);

    // Only the corners count: a point set on an edge is overwritten.
    NGrid corners;
    corners.Create(Point{0, 0}, Point{0, 10}, Point{10, 0}, Point{10, 10}, 2, 2);
    corners.SetPoint(0, 1, Point{-40, -40});
    // Rebuilds the other points from the four corners, so (0, 1) returns to the middle of 0 and
    // 10, and the edit made just before is lost.
    corners.Cuadricule();
    EXPECT_EQ(gridPointsOf(corners),
              (std::vector<int>{3, 3, 0, 0, 0, 5, 0, 10, 5, 0, 5, 5, 5, 10, 10, 0, 10, 5, 10, 10}));

    NGrid polar;
    // The radii are passed inner first, but row 0 is the outer circle. It starts above the centre
    // at v = 100 - 50 and goes on to the right, below and left. The fifth column repeats the
    // first, which closes the ring for 4 sectors.
    polar.Create(Point{100, 100}, 10, 50, 1, 4);
    EXPECT_EQ(gridPointsOf(polar),
              (std::vector<int>{2,   5,  50,  100, 100, 150, 150, 100, 100, 50, 50,
                                100, 90, 100, 100, 110, 110, 100, 100, 90,  90, 100}));
    NGrid arc;
    // Half a turn centred on the top: the outer row runs left, top, right. An inner radius of 0
    // puts all three points of the second row on the centre.
    arc.Create(Point{0, 0}, 0, 20, 180.0, 1, 2); // 270, 180 and 90 degrees
    EXPECT_EQ(gridPointsOf(arc), (std::vector<int>{2, 3, 0, -20, -20, 0, 0, 20, 0, 0, 0, 0, 0, 0}));
}

TEST(NGrid, RefinesAndCoarsens)
{
    NGrid grid;
    grid.Create(Point{0, 0}, Point{0, 9}, Point{5, 0}, Point{5, 9});
    // Inserts a row halfway between two neighbours and rounds halves up here: 0 and 5 give 2.5,
    // stored as 3. The columns do the same below, where 4.5 becomes 5.
    ASSERT_EQ(grid.MultiplyRows(), 1);
    EXPECT_EQ(gridPointsOf(grid), (std::vector<int>{3, 2, 0, 0, 0, 9, 3, 0, 3, 9, 5, 0, 5, 9}));
    ASSERT_EQ(grid.MultiplyColumns(), 1);
    EXPECT_EQ(gridPointsOf(grid),
              (std::vector<int>{3, 3, 0, 0, 0, 5, 0, 9, 3, 0, 3, 5, 3, 9, 5, 0, 5, 5, 5, 9}));
    // Dividing drops the lines in between and keeps the outer ones untouched, so the original
    // points return exactly, with no trace of the rounding.
    ASSERT_EQ(grid.DivideRows(), 1);
    ASSERT_EQ(grid.DivideColumns(), 1);
    EXPECT_EQ(gridPointsOf(grid), (std::vector<int>{2, 2, 0, 0, 0, 9, 5, 0, 5, 9}));

    struct Case
    {
        int rows, cols, divideRows, divideColumns;
    };
    // An even count is refused, as with 4 rows or 2 columns. A count of one differs by direction:
    // a single row answers 1, a single column 0.
    const Case cases[] = {{4, 3, 0, 1}, {1, 1, 1, 0}, {3, 2, 1, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.rows << 'x' << c.cols);
        NGrid sized;
        sized.SetNumOfPoints(c.rows, c.cols);
        const std::vector<int> before = gridPointsOf(sized);
        EXPECT_EQ(sized.DivideRows(), c.divideRows);
        // A successful DivideRows has changed the row count, so the size is set again before the
        // columns are tried.
        sized.SetNumOfPoints(c.rows, c.cols);
        EXPECT_EQ(sized.DivideColumns(), c.divideColumns);
        // After a refusal the grid must equal the copy taken earlier. That copy is still valid
        // because the points of these freshly sized grids are all zero.
        if (!c.divideColumns) {
            EXPECT_EQ(gridPointsOf(sized), before);
        }
    }
}

TEST(NGrid, EditsPoints)
{
    NGrid grid = square(10);
    // The 7 serves as a marker: failed reads must leave the caller's point alone, which is checked
    // after the three refused calls.
    Point p{7, 7};
    EXPECT_EQ(grid.GetPoint(2, 0, &p), 0);
    EXPECT_EQ(grid.GetPoint(0, -1, &p), 0);
    EXPECT_EQ(grid.SetPoint(0, 2, Point{1, 1}), 0);
    EXPECT_EQ(p.v, 7);

    grid.SetNumOfPoints(3, 2); // added points are zero
    grid.GetPoint(2, 1, &p);
    EXPECT_EQ(p.v, 0);
    EXPECT_EQ(p.h, 0);
    // Growing from 2 to 3 rows keeps the existing points at their row and column, so (1, 1) still
    // has h = 10.
    grid.GetPoint(1, 1, &p);
    EXPECT_EQ(p.h, 10);

    NGrid moved = square(10);
    // Offset takes the horizontal amount first. Here 10 + 32767 = 32777, which wraps to 32777 -
    // 65536 = -32759.
    moved.Offset(32767, -3);
    moved.GetPoint(0, 1, &p);
    EXPECT_EQ(p.h, -32759); // 16-bit wrap-around
    EXPECT_EQ(p.v, -3);
    moved = square(10);
    // The horizontal factor comes first as well: h is 10 * 0.25 and v is 10 * 1.5.
    moved.Scale(0.25, 1.5);
    moved.GetPoint(1, 1, &p);
    EXPECT_EQ(p.h, 3); // 2.5 rounds away from zero
    EXPECT_EQ(p.v, 15);

    NGrid stretched = square(10);
    // The displacement {1, -1} applies in full at {4, 4} and grows with the distance from {0, 0}.
    // The point at 10 is 10 / 4 = 2.5 times as far out, so v becomes 10 + 2.5 and h becomes 10 -
    // 2.5, both rounded.
    ASSERT_EQ(stretched.ProportionPoint(1, 1, Point{0, 0}, Point{4, 4}, Point{1, -1}), 1);
    stretched.GetPoint(1, 1, &p);
    EXPECT_EQ(p.v, 13); // 12.5
    EXPECT_EQ(p.h, 8);  // 7.5
    EXPECT_EQ(stretched.ProportionPoint(2, 1, Point{0, 0}, Point{4, 4}, Point{1, 1}), 0);
}

TEST(NGrid, SearchesPointsAndLines)
{
    NGrid grid;
    grid.Create(Point{10, 20}, Point{10, 40}, Point{30, 20}, Point{30, 40});
    struct Case
    {
        Point p;
        int tolerance;
        int found, row, col;
    };
    // The tolerance works on each axis separately and reaches one further on the high side. Around
    // point (10, 20) with tolerance 2, v = 8 and v = 13 are found, while 7 and 14 are missed.
    const Case cases[] = {
        {{12, 22}, 2, 1, 0, 0}, {{14, 22}, 2, 0, -1, -1}, {{8, 18}, 2, 1, 0, 0},
        {{13, 23}, 2, 1, 0, 0}, {{7, 20}, 2, 0, -1, -1},  {{31, 41}, 1, 1, 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.p.v << ',' << c.p.h);
        // Row and column start at 9 so that the -1 written on a miss can be told from values left
        // alone.
        int tolerance = c.tolerance, row = 9, col = 9;
        EXPECT_EQ(grid.SearchPt(c.p, &row, &col, &tolerance), c.found);
        EXPECT_EQ(row, c.row);
        EXPECT_EQ(col, c.col);
    }
    int row, col;
    // The grid is scaled before it is compared: (10, 20) * 2 = (20, 40), one away from the point
    // searched. A null tolerance is accepted.
    EXPECT_EQ(grid.SearchPt(Point{21, 41}, 2.0, &row, &col, nullptr), 1); // (10, 20) * 2
    // The offset is subtracted after scaling: (20, 40) - (10, 10) = (10, 30), again one away.
    EXPECT_EQ(grid.SearchPt(Point{11, 31}, 2.0, Point{10, 10}, &row, &col, nullptr), 1);

    NGrid lines = square(10);
    struct LineCase
    {
        Point p;
        int found;
        // The two ends of the line found, as {row, column, row, column}; a miss sets all four to
        // -1.
        std::vector<int> ends;
    };
    // The four edges of the square are hit at their middles. The centre (5, 5) is 5 away from each
    // of them, beyond what a null tolerance allows.
    const LineCase lineCases[] = {
        {{5, 0}, 1, {0, 0, 1, 0}},  {{0, 5}, 1, {0, 0, 0, 1}},     {{10, 5}, 1, {1, 0, 1, 1}},
        {{5, 10}, 1, {0, 1, 1, 1}}, {{5, 5}, 0, {-1, -1, -1, -1}},
    };
    for (const LineCase& c : lineCases) {
        SCOPED_TRACE(testing::Message() << c.p.v << ',' << c.p.h);
        std::vector<int> ends(4, 9);
        EXPECT_EQ(lines.SearchLine(c.p, &ends[0], &ends[1], &ends[2], &ends[3], nullptr), c.found);
        EXPECT_EQ(ends, c.ends);
    }
    std::vector<int> ends(4);
    EXPECT_EQ(lines.SearchLine(Point{15, 0}, 2.0, &ends[0], &ends[1], &ends[2], &ends[3], nullptr),
              1);
    EXPECT_EQ(ends, (std::vector<int>{0, 0, 1, 0}));
    // Scaled by 2 and shifted by (5, 5), the bottom left corner falls exactly on (15, -5), where
    // the left and bottom edges meet. The expected answer is the bottom one, (1, 0) to (1, 1).
    EXPECT_EQ(lines.SearchLine(Point{15, -5}, 2.0, Point{5, 5}, &ends[0], &ends[1], &ends[2],
                               &ends[3], nullptr),
              1);
    EXPECT_EQ(ends, (std::vector<int>{1, 0, 1, 1}));
}

TEST(NGrid, SectorsAndBounds)
{
    NGrid grid;
    grid.Create(Point{0, 0}, Point{2, 10}, Point{9, -1}, Point{12, 8});
    Point q[4];
    // Corners come back going round the sector, not row by row as Create takes them: q[2] is point
    // (1, 1) and q[3] is point (1, 0).
    EXPECT_EQ(grid.GetSector(0, 0, &q[0], &q[1], &q[2], &q[3]), 1);
    EXPECT_EQ(q[2].v, 12);
    EXPECT_EQ(q[3].h, -1);
    EXPECT_EQ(grid.GetSector(0, 1, &q[0], &q[1], &q[2], &q[3]), 0);
    Rect r;
    // The box is taken over all four corners because the sector is skewed: the left edge -1 comes
    // from (1, 0), while the right edge 10 comes from (0, 1).
    grid.RectSector(0, 0, &r);
    EXPECT_EQ((std::vector<int>{r.top, r.left, r.bottom, r.right}),
              (std::vector<int>{0, -1, 12, 10}));
    // For a sector that does not exist the rectangle is written as zeros, replacing the earlier
    // values. An empty grid, further down, gives the inverted 16-bit extremes instead.
    grid.RectSector(1, 0, &r);
    EXPECT_EQ((std::vector<int>{r.top, r.left, r.bottom, r.right}), (std::vector<int>{0, 0, 0, 0}));
    grid.RectGrid(&r);
    EXPECT_EQ((std::vector<int>{r.top, r.left, r.bottom, r.right}),
              (std::vector<int>{0, -1, 12, 10}));
    // The corners of the whole grid use the same circular order: q[1] is top right and q[3] bottom
    // left.
    grid.GetGrid(&q[0], &q[1], &q[2], &q[3]);
    EXPECT_EQ(q[1].h, 10);
    EXPECT_EQ(q[3].v, 9);
    NGrid empty;
    empty.RectGrid(&r);
    EXPECT_EQ((std::vector<int>{r.top, r.left, r.bottom, r.right}),
              (std::vector<int>{32767, 32767, -32768, -32768}));
    // Lock exposes the points as one array in row order, so entry 1 * 2 + 1 = 3 is point (1, 1).
    // IsLocked answers 0 even after this call.
    EXPECT_EQ(static_cast<Point*>(grid.Lock())[3].h, 8);
    EXPECT_EQ(grid.IsLocked(), 0);
}

TEST(NGrid, StreamRoundTrip)
{
    NGrid grid;
    grid.Create(Rect{-2, 1, 300, 0x1234}, 1, 2);
    // A 12-byte header and 2 by 3 points of 4 bytes each make 36.
    ASSERT_EQ(grid.GetStreamSize(), 36u);
    std::vector<char> bytes(36);
    EXPECT_EQ(grid.SaveToStream(bytes.data()), 0);
    // Rows, columns and element size, then the first point: v = -2 is stored as FF FE in two's
    // complement, followed by h = 1.
    const unsigned char header[] = {0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0, 4, 0xFF, 0xFE, 0, 1};
    EXPECT_EQ(std::memcmp(bytes.data(), header, sizeof header), 0);
    // The last h was chosen with two different bytes, so swapped byte order would show.
    EXPECT_EQ(static_cast<unsigned char>(bytes[34]), 0x12);
    EXPECT_EQ(static_cast<unsigned char>(bytes[35]), 0x34);

    NGrid copy;
    EXPECT_EQ(copy.LoadFromStream(bytes.data()), 0);
    EXPECT_EQ(gridPointsOf(copy), gridPointsOf(grid));
    NGrid bounded;
    EXPECT_EQ(bounded.LoadFromStream(static_cast<const char*>(bytes.data()), bytes.size()), 0);
    EXPECT_EQ(gridPointsOf(bounded), gridPointsOf(grid));
}

TEST(NGrid, RefusesBadStreams)
{
    const NGrid original = square(10);
    std::vector<char> good(original.GetStreamSize());
    // The original is const, so a temporary copy does the saving. The result has 28 bytes: 12 of
    // header and 16 of points.
    NGrid(original).SaveToStream(good.data());

    // Returns the good bytes with the three header fields replaced in big-endian order. The points
    // behind them stay as they were, so a refusal comes from the header or the length.
    auto withHeader = [&](uint32_t rows, uint32_t cols, uint32_t size) {
        std::vector<char> bytes = good;
        const uint32_t fields[] = {rows, cols, size};
        for (int f = 0; f < 3; ++f)
            for (int b = 0; b < 4; ++b)
                bytes[size_t(4 * f + b)] = static_cast<char>(fields[f] >> (24 - 8 * b));
        return bytes;
    };
    struct Case
    {
        const char* name;
        std::vector<char> bytes;
        size_t length;
    };
    // Lengths 11 and 27 are one byte short of the header and of the whole stream. Fields with the
    // top bit set count as negative. Three rows of 2 points need 24 bytes where only 16 follow,
    // and the huge counts give a product far beyond 32 bits.
    const Case cases[] = {
        {"element size 8", withHeader(2, 2, 8), 28},
        {"short header", good, 11},
        {"short body", good, 27},
        {"negative rows", withHeader(0xFFFFFFFF, 2, 4), 28},
        {"negative columns", withHeader(1, 0x80000000, 4), 28},
        {"huge", withHeader(0x7FFFFFFF, 0x7FFFFFFF, 4), 12},
        {"more rows than bytes", withHeader(3, 2, 4), 28},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NGrid grid = original;
        EXPECT_EQ(grid.LoadFromStream(static_cast<const char*>(c.bytes.data()), c.length), -1);
        // A refused stream must leave the previous points in place, so the header and length have
        // to be checked before anything is replaced.
        EXPECT_EQ(gridPointsOf(grid), gridPointsOf(original));
    }
    NGrid grid = original;
    std::vector<char> wrongSize = withHeader(2, 2, 8);
    // The element size can be checked without knowing the length, so the unbounded overload
    // refuses it too.
    EXPECT_EQ(grid.LoadFromStream(wrongSize.data()), -1);
    EXPECT_EQ(gridPointsOf(grid), gridPointsOf(original));
}
