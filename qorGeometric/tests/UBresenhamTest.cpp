// UBresenhamTest.cpp (qorGeometric tests)

#include "UBresenham.h"

#include <gtest/gtest.h>

#include <random>
#include <utility>
#include <vector>

using qorTypes::Point;
using qorTypes::VPoint;

namespace {

using BresenhamPoints = std::vector<std::pair<long, long>>; // (x, y)

// Runs the line tracer through its 16-bit and 32-bit point outputs and compares both with expected
// pixel lists and with each other. This helper turns either point type into (x, y) pairs, so one
// expected list serves both widths. The V2 calls return the number of points, or 0 when the buffer
// is too small, while Calculate returns 0 for success and -1 for failure.
template <class P> BresenhamPoints asPairs(const std::vector<P>& points, long count)
{
    BresenhamPoints pairs;
    for (long i = 0; i < count; ++i)
        pairs.emplace_back(points[static_cast<size_t>(i)].h, points[static_cast<size_t>(i)].v);
    return pairs;
}

} // namespace

TEST(UBresenham, TracesLines)
{
    struct Case
    {
        long x0, y0, x1, y1;
        BresenhamPoints expected;
    };
    // The longer axis moves on every step and the other takes the nearest pixel: for (0,0) to
    // (5,2), x = 2 gives 0.8, so y is 1, and x = 3 gives 1.2, so y stays 1.
    const Case cases[] = {
        {0, 0, 5, 2, {{0, 0}, {1, 0}, {2, 1}, {3, 1}, {4, 2}, {5, 2}}},
        {3, 3, 3, 3, {{3, 3}}},
        {0, 0, -2, -5, {{0, 0}, {0, -1}, {-1, -2}, {-1, -3}, {-2, -4}, {-2, -5}}},
        {4, 1, 0, 1, {{4, 1}, {3, 1}, {2, 1}, {1, 1}, {0, 1}}},
        {0, 0, 3, -3, {{0, 0}, {1, -1}, {2, -2}, {3, -3}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.x0 << ',' << c.y0 << " - " << c.x1 << ',' << c.y1);
        // The buffer holds exactly the expected points, so an exact fit has to be accepted.
        const long capacity = static_cast<long>(c.expected.size());
        std::vector<Point> out16(c.expected.size());
        std::vector<VPoint> out32(c.expected.size());
        EXPECT_EQ(UBresenham::CalculateV2(out16.data(), capacity, c.x0, c.y0, c.x1, c.y1),
                  capacity);
        EXPECT_EQ(asPairs(out16, capacity), c.expected);
        EXPECT_EQ(UBresenham::Calculate32V2(out32.data(), capacity, c.x0, c.y0, c.x1, c.y1),
                  capacity);
        EXPECT_EQ(asPairs(out32, capacity), c.expected);
        // Cleared first, since the points left by CalculateV2 would otherwise satisfy the
        // comparison below.
        out16.assign(out16.size(), Point{0, 0});
        EXPECT_EQ(UBresenham::Calculate(out16.data(), capacity, c.x0, c.y0, c.x1, c.y1), 0);
        EXPECT_EQ(asPairs(out16, capacity), c.expected);
    }
}

TEST(UBresenham, TooSmallCapacityWritesNothing)
{
    const Point sentinel{-7, -7};
    std::vector<Point> out16(8, sentinel);
    std::vector<VPoint> out32(8, VPoint{-7, -7});
    // This line needs max(5, 2) + 1 = 6 points, so a capacity of 5 is one short.
    EXPECT_EQ(UBresenham::CalculateV2(out16.data(), 5, 0, 0, 5, 2), 0);
    EXPECT_EQ(UBresenham::Calculate32V2(out32.data(), 5, 0, 0, 5, 2), 0);
    EXPECT_EQ(UBresenham::Calculate(out16.data(), 5, 0, 0, 5, 2), -1);
    // Even a line that starts and ends on the same pixel needs room for one point.
    EXPECT_EQ(UBresenham::CalculateV2(out16.data(), 0, 1, 1, 1, 1), 0);
    EXPECT_EQ(UBresenham::Calculate(out16.data(), -3, 1, 1, 1, 1), -1);
    for (const Point& p : out16)
        EXPECT_TRUE(p.v == -7 && p.h == -7);
    for (const VPoint& p : out32)
        EXPECT_TRUE(p.v == -7 && p.h == -7);
}

// Both point widths agree, every step moves one pixel at most on each axis, and the line ends
// where asked.
TEST(UBresenham, WidthsAgreeOnRandomLines)
{
    // The fixed seed repeats the same lines on each run with a given library.
    std::mt19937 random(121);
    std::uniform_int_distribution<long> coordinate(-300, 300);
    for (int round = 0; round < 200; ++round) {
        const long x0 = coordinate(random), y0 = coordinate(random);
        const long x1 = coordinate(random), y1 = coordinate(random);
        // Coordinates differ by at most 600, so a line has at most 601 points and 700 is enough.
        std::vector<Point> out16(700);
        std::vector<VPoint> out32(700);
        const long count = UBresenham::CalculateV2(out16.data(), 700, x0, y0, x1, y1);
        ASSERT_EQ(UBresenham::Calculate32V2(out32.data(), 700, x0, y0, x1, y1), count);
        const BresenhamPoints points = asPairs(out32, count);
        ASSERT_EQ(asPairs(out16, count), points);
        // Both ends are included, hence the extra 1.
        EXPECT_EQ(count, std::max(std::labs(x1 - x0), std::labs(y1 - y0)) + 1);
        EXPECT_EQ(points.back(), std::make_pair(x1, y1));
        for (size_t i = 1; i < points.size(); ++i) {
            EXPECT_LE(std::labs(points[i].first - points[i - 1].first), 1);
            EXPECT_LE(std::labs(points[i].second - points[i - 1].second), 1);
        }
    }
}

TEST(UBresenham, CoordinatesAreTruncatedToThePointWidth)
{
    std::vector<Point> out16(2);
    std::vector<VPoint> out32(2);
    // Only the low 16 bits are kept: 0x12346 becomes 0x2346. The count still comes out as 2.
    ASSERT_EQ(UBresenham::CalculateV2(out16.data(), 2, 0x12345, 0, 0x12346, 0), 2);
    EXPECT_EQ(out16[1].h, 0x2346);
    // Bits above the low 32 are dropped, so 0x100000006 is stored as 6.
    ASSERT_EQ(UBresenham::Calculate32V2(out32.data(), 2, 0x100000005L, 7, 0x100000006L, 7), 2);
    EXPECT_EQ(out32[1].h, 6);
    EXPECT_EQ(out32[1].v, 7);
}
