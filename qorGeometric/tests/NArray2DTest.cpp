// NArray2DTest.cpp (qorGeometric tests)

#include "NArray2D.h"
#include "UPolar.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Checks resizing, resetting and copying of a two-dimensional array, then conversion between polar
// and plane coordinates. The array tests fill storage with 1, 2, 3 and so on through numbered and
// read it back as a flat vector through contents, so a misplaced element shows by its value.
std::vector<int> contents(const NArray2D<int>& a)
{
    return std::vector<int>(a.Data(), a.Data() + a.Count());
}

NArray2D<int> numbered(int rows, int cols)
{
    NArray2D<int> a;
    a.Reset(rows, cols);
    for (int i = 0; i < rows * cols; ++i)
        a.Data()[i] = i + 1;
    return a;
}

} // namespace

TEST(NArray2D, ResizeKeepsTheOverlapInPlace)
{
    NArray2D<int> a = numbered(2, 3);
    a.Resize(3, 2);
    // Rows 1 2 3 and 4 5 6 lose their third column, and the added row is zero.
    EXPECT_EQ(contents(a), (std::vector<int>{1, 2, 4, 5, 0, 0}));
    EXPECT_EQ(a.At(1, 1), 5);
    // One zero dimension empties the array, so the column count becomes 0 and not 4.
    a.Resize(0, 4);
    EXPECT_EQ(a.Rows(), 0);
    EXPECT_EQ(a.Columns(), 0);
    EXPECT_EQ(a.Data(), nullptr);

    NArray2D<int> b = numbered(2, 2);
    b.Reset(2, 2); // same size: contents stay
    EXPECT_EQ(contents(b), (std::vector<int>{1, 2, 3, 4}));
    b.Reset(1, 3);
    EXPECT_EQ(contents(b), (std::vector<int>{0, 0, 0}));

    NArray2D<int> c;
    c = numbered(2, 2);
    NArray2D<int> d(c);
    // Changing c after the copy shows that d has its own storage.
    c.At(0, 0) = 9;
    EXPECT_EQ(contents(d), (std::vector<int>{1, 2, 3, 4}));
    EXPECT_FALSE(d.Contains(2, 0));
    EXPECT_FALSE(d.Contains(0, -1));
}

TEST(UPolar, ConvertsBothWays)
{
    struct Case
    {
        double x, y, angle, radius;
    };
    const Case cases[] = {
        {10, 5, 0.0, 5}, // straight down from the centre (cy - y < 0 is up)
        {15, 0, 1.5707963268, 5},
        {10, -5, 3.141592654, 5},
        {5, 0, 4.712388981, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.x << ',' << c.y);
        double x, y;
        UPolar::Polar2Square(c.angle, c.radius, 10, 0, &x, &y);
        EXPECT_NEAR(x, c.x, 1e-8);
        EXPECT_NEAR(y, c.y, 1e-8);
    }
    // Square2Polar measures against cy - y, so the angle of the point below is pi.
    double angle, radius;
    // Polar2Square reached this same point from angle 0, so feeding one function's angle to the
    // other does not give the point back here.
    UPolar::Square2Polar(10, 5, 10, 0, &angle, &radius);
    EXPECT_NEAR(angle, 3.141592654, 1e-9);
    EXPECT_EQ(radius, 5);
    // Up and to the left gives 7/4 pi, not -pi/4: the angle is reported as a positive turn.
    UPolar::Square2Polar(5, -5, 10, 0, &angle, &radius);
    EXPECT_NEAR(angle, 6.283185308 - 0.7853981634, 1e-9);
    UPolar::Square2Polar(15, -5, 10, 0, &angle, &radius);
    EXPECT_NEAR(angle, 0.7853981634, 1e-9);
}
