// NFGridTest.cpp (qorGeometric tests)

#include "NFGrid.h"
#include "NGrid.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

using qorTypes::FPoint;
using qorTypes::Point;
using qorTypes::VRect;

namespace {

// Lists the row and column counts as floats and then v and h of each point, row by row, so one
// comparison covers size and positions.
std::vector<float> pointsOf(const NFGrid& grid)
{
    int rows, cols;
    grid.GetNumOfPoints(&rows, &cols);
    std::vector<float> values{float(rows), float(cols)};
    for (int i = 0; i < rows; ++i)
        for (int j = 0; j < cols; ++j) {
            FPoint p;
            grid.GetPoint(i, j, &p);
            values.push_back(p.v);
            values.push_back(p.h);
        }
    return values;
}

} // namespace

TEST(NFGrid, CreatesInFloat)
{
    NFGrid grid;
    grid.Create(VRect{0, 0, 10, 10}, 3, 1);
    // Three by one cells make 4 x 2 points. The expected values repeat the float arithmetic, 2 *
    // (10.0f / 3), because the comparison is exact.
    EXPECT_EQ(pointsOf(grid),
              (std::vector<float>{4, 2, 0, 0, 0, 10, 10.0f / 3, 0, 10.0f / 3, 10, 2 * (10.0f / 3),
                                  0, 2 * (10.0f / 3), 10, 10, 0, 10, 10}));
    NFGrid polar;
    polar.Create(FPoint{100, 100}, 10.0, 50.0, 1, 4);
    FPoint p;
    // Row 0 lies on the radius of 50, and one of four steps points along h: 100 + 50 = 150. Row 1
    // lies on the radius of 10, and two steps point down v: 100 + 10 = 110.
    polar.GetPoint(0, 1, &p);
    EXPECT_NEAR(p.v, 100, 1e-4);
    EXPECT_NEAR(p.h, 150, 1e-4);
    polar.GetPoint(1, 2, &p);
    EXPECT_NEAR(p.v, 110, 1e-4);

    // Doubling the single column adds a midpoint at h = 5. The three rows of cells cannot be
    // halved, and DivideRows returns 0.
    ASSERT_EQ(grid.MultiplyColumns(), 1);
    grid.GetPoint(0, 1, &p);
    EXPECT_EQ(p.h, 5);
    ASSERT_EQ(grid.DivideRows(), 0);
}

TEST(NFGrid, ConvertsAnIntegerGrid)
{
    NGrid integer;
    integer.Create(Point{-3, 7}, Point{-3, 300}, Point{40, 7}, Point{40, 300});
    NFGrid grid;
    // Starts with another size, so the assignment has to replace the dimensions as well as the
    // points.
    grid.SetNumOfPoints(5, 5);
    grid = integer;
    EXPECT_EQ(pointsOf(grid), (std::vector<float>{2, 2, -3, 7, -3, 300, 40, 7, 40, 300}));
}

TEST(NFGrid, EditsAndMeasures)
{
    NFGrid grid;
    grid.Create(FPoint{0, 0}, FPoint{0.4f, 10}, FPoint{9.5f, -1.5f}, FPoint{12, 8});
    VRect r;
    // The bounds cover all four corners: left is -1.5 rounded to -2, and top is 0 although the
    // other upper corner lies at 0.4.
    grid.RectSector(0, 0, &r);
    EXPECT_EQ((std::vector<int>{r.top, r.left, r.bottom, r.right}),
              (std::vector<int>{0, -2, 12, 10})); // halves away from zero
    // There is only one sector, so column 1 is out of range and gives an all-zero rectangle.
    grid.RectSector(0, 1, &r);
    EXPECT_EQ((std::vector<int>{r.top, r.left, r.bottom, r.right}), (std::vector<int>{0, 0, 0, 0}));

    // The first factor scales h and the second v.
    ASSERT_EQ(grid.ProportionPoint(1, 1, FPoint{2, 2}, 0.5f, 2.0f), 1);
    FPoint p;
    grid.GetPoint(1, 1, &p);
    EXPECT_EQ(p.v, 22); // (12 - 2) * 2 + 2
    EXPECT_EQ(p.h, 5);  // (8 - 2) * 0.5 + 2
    // The shift (1, -1) over the span of 4 gives factors of 1.25 for v and 0.75 for h: 22 * 1.25 =
    // 27.5 and 5 * 0.75 = 3.75.
    ASSERT_EQ(grid.ProportionPoint(1, 1, FPoint{0, 0}, FPoint{4, 4}, FPoint{1, -1}), 1);
    grid.GetPoint(1, 1, &p);
    EXPECT_EQ(p.v, 27.5f);
    EXPECT_EQ(p.h, 3.75f);
    EXPECT_EQ(grid.ProportionPoint(2, 0, FPoint{0, 0}, 1, 1), 0);

    // Offset also takes h first: (0, 0) moves to v -1, h 0.5, and doubling gives -2 and 1.
    grid.Offset(0.5f, -1);
    grid.Scale(2);
    grid.GetPoint(0, 0, &p);
    EXPECT_EQ(p.v, -2);
    EXPECT_EQ(p.h, 1);
}

TEST(NFGrid, SearchesWithRoundedWindows)
{
    NFGrid grid;
    grid.Create(FPoint{10, 20}, FPoint{10, 40}, FPoint{30, 20}, FPoint{30, 40});
    struct Case
    {
        FPoint p;
        float tolerance;
        int found;
    };
    // Around v = 10 with tolerance 2, positions rounding to 8 and 13 are hits, while 7 and 14 are
    // misses, so the window reaches one unit further on the high side.
    const Case cases[] = {
        {{12, 22}, 2, 1},   {{13.4f, 23.4f}, 2, 1}, {{13.6f, 22}, 2, 0},
        {{7.6f, 18}, 2, 1}, {{7.4f, 18}, 2, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.p.v << ',' << c.p.h);
        float tolerance = c.tolerance;
        int row, col;
        EXPECT_EQ(grid.SearchPt(c.p, &row, &col, &tolerance), c.found);
        // A miss sets the row to -1, so callers need not clear it beforehand.
        EXPECT_EQ(row, c.found ? 0 : -1);
    }
    int ends[4];
    // Half a unit off the right edge still counts with a null tolerance. The ends are points (0,
    // 1) and (1, 1); a miss, as in the middle of the cell, sets the first end to -1.
    EXPECT_EQ(grid.SearchLine(FPoint{20, 40.5f}, &ends[0], &ends[1], &ends[2], &ends[3], nullptr),
              1);
    EXPECT_EQ((std::vector<int>(ends, ends + 4)), (std::vector<int>{0, 1, 1, 1}));
    EXPECT_EQ(grid.SearchLine(FPoint{25, 30}, &ends[0], &ends[1], &ends[2], &ends[3], nullptr), 0);
    EXPECT_EQ(ends[0], -1);
}

TEST(NFGrid, StreamCarriesTruncatedByteReversedIntegers)
{
    NFGrid grid;
    grid.Create(FPoint{100.7f, 3}, FPoint{0, 65535}, FPoint{-0.9f, 256}, FPoint{1, 2});
    // 12 header bytes and four points of two 4-byte values.
    ASSERT_EQ(grid.GetStreamSize(), 44u);
    std::vector<char> bytes(44);
    ASSERT_EQ(grid.SaveToStream(bytes.data()), 0);
    // The header fields are stored highest byte first: two rows, two columns, and 8 bytes per
    // point.
    const unsigned char header[] = {0, 0, 0, 2, 0, 0, 0, 2, 0, 0, 0, 8};
    EXPECT_EQ(std::memcmp(bytes.data(), header, 12), 0);
    // The coordinate is cut to an integer, its bytes are reversed, and the resulting integer is
    // stored as a float. Fractions are lost for good: 100.7 loads as 100 and -0.9 as 0.
    const float expected = 1677721600.0f; // 100 byte-reversed: 0x64000000
    EXPECT_EQ(std::memcmp(bytes.data() + 12, &expected, 4), 0);

    FPoint p;
    grid.GetPoint(0, 0, &p);
    EXPECT_EQ(p.v, 100.7f); // saving leaves the grid as it was

    NFGrid loaded;
    ASSERT_EQ(loaded.LoadFromStream(static_cast<const char*>(bytes.data()), bytes.size()), 0);
    EXPECT_EQ(pointsOf(loaded), (std::vector<float>{2, 2, 100, 3, 0, 65535, 0, 256, 1, 2}));
    NFGrid plain;
    // The form without a length takes a non-const pointer and has to give the same grid.
    ASSERT_EQ(plain.LoadFromStream(bytes.data()), 0);
    EXPECT_EQ(pointsOf(plain), pointsOf(loaded));
}

TEST(NFGrid, RefusesBadStreams)
{
    NFGrid original;
    original.Create(FPoint{1, 2}, FPoint{3, 4}, FPoint{5, 6}, FPoint{7, 8});
    std::vector<char> good(original.GetStreamSize());
    original.SaveToStream(good.data());

    // Copies the valid stream and overwrites only its three header fields, highest byte first, so
    // each case differs from a loadable stream in a known way.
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
    // 0xFFFFFFFF reads as -1 rows. In the huge case rows * columns * 8 does not fit even 64 bits,
    // so the sizes must be checked without trusting a wrapped product.
    const Case cases[] = {
        {"element size 4", withHeader(2, 2, 4), 44},
        {"short header", good, 11},
        {"short body", good, 43},
        {"negative rows", withHeader(0xFFFFFFFF, 2, 8), 44},
        {"huge", withHeader(0x7FFFFFFF, 0x7FFFFFFF, 8), 12},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The grid starts as a copy of the original, so the last check shows that a refused load
        // changed nothing.
        NFGrid grid = original;
        EXPECT_EQ(grid.LoadFromStream(static_cast<const char*>(c.bytes.data()), c.length), -1);
        EXPECT_EQ(pointsOf(grid), pointsOf(original));
    }

    // Stored values that do not fit a 32-bit integer load without fault.
    std::vector<char> odd = good;
    // Converting such a float to an integer is undefined in C++, so the load has to deal with them
    // first. Only the successful return is checked, not the points that result.
    const float values[] = {1e30f, -1e30f, std::numeric_limits<float>::quiet_NaN(), 0.5f};
    std::memcpy(odd.data() + 12, values, sizeof values);
    NFGrid grid;
    EXPECT_EQ(grid.LoadFromStream(static_cast<const char*>(odd.data()), odd.size()), 0);
}
