// NSegmentTest.cpp (qorGeometric tests)

#include "NSegment.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

// GetLimits returns the ends in the order they were given, while GetRange returns the box sorted
// as lowest x, lowest y, highest x, highest y. The ends here descend in x, so the two differ.
TEST(NSegment, KeepsEndsAndBox)
{
    NSegment segment(4, -1, 1, 3);
    double a, b, c, d;
    segment.GetLimits(&a, &b, &c, &d);
    EXPECT_EQ((std::vector<double>{a, b, c, d}), (std::vector<double>{4, -1, 1, 3}));
    segment.GetRange(&a, &b, &c, &d);
    EXPECT_EQ((std::vector<double>{a, b, c, d}), (std::vector<double>{1, -1, 4, 3}));
    EXPECT_TRUE(segment.IsKindOf(NLine::GetThisClass()));

    NSegment copy;
    // The copy made through the base class has to bring the box along with the ends.
    static_cast<NBaseObject&>(copy) = segment;
    copy.GetRange(&a, &b, &c, &d);
    EXPECT_EQ((std::vector<double>{a, b, c, d}), (std::vector<double>{1, -1, 4, 3}));
}

TEST(NSegment, PointTestAddsTheBox)
{
    const NSegment segment(0, 0, 10, 10);
    struct Case
    {
        double x, y;
        bool expected;
    };
    // Two conditions must hold: close to the line, and inside the box widened by the tolerance.
    // (10.002, 10.002) lies on the line but 0.002 past the end, while (5, 5.01) is inside the box
    // but too far from the line.
    const Case cases[] = {
        {5, 5.0005, true}, {10.0009, 10.0009, true}, {10.002, 10.002, false},
        {-1, -1, false},   {5, 5.01, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.x << ',' << c.y);
        EXPECT_EQ(segment.PtInSegment(c.x, c.y, 0.001), c.expected);
    }
}

TEST(NSegment, IntersectionCodes)
{
    struct Case
    {
        const char* name;
        NSegment first, second;
        int16_t expected;
        bool written;
        double x, y;
    };
    // The low bits carry the line result 0, 1 or 2, and 0x8000 is added when the meeting point
    // misses either segment or when collinear segments differ. In the fourth case the lines meet
    // at (2, 2), inside the first segment but beyond x = 1, where the second ends. The point is
    // still written.
    const Case cases[] = {
        {"crossing", NSegment(0, 0, 2, 2), NSegment(0, 2, 2, 0), 0, true, 1, 1},
        {"crossing at an end", NSegment(0, 0, 2, 2), NSegment(2, 2, 4, 0), 0, true, 2, 2},
        {"lines cross outside", NSegment(0, 0, 2, 2), NSegment(3, 0, 3, 5),
         static_cast<int16_t>(0x8000), true, 3, 3},
        {"outside the other only", NSegment(0, 0, 4, 4), NSegment(0, 4, 1, 3),
         static_cast<int16_t>(0x8000), true, 2, 2},
        {"same segment", NSegment(0, 0, 2, 2), NSegment(0, 0, 2, 2), 1, false, 0, 0},
        {"collinear, different", NSegment(0, 0, 2, 2), NSegment(1, 1, 3, 3),
         static_cast<int16_t>(0x8001), false, 0, 0},
        {"parallel", NSegment(0, 0, 2, 2), NSegment(0, 1, 2, 3), 2, false, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NSegment first = c.first, second = c.second;
        double x = -99, y = -99;
        // Narrowing to 16 bits turns 0x8000 into the sign bit, so a negative code means outside.
        const int16_t code = static_cast<int16_t>(first.Intersect(&second, &x, &y));
        EXPECT_EQ(code, c.expected);
        EXPECT_EQ(code < 0, c.expected < 0);
        if (c.written) {
            EXPECT_NEAR(x, c.x, 1e-12);
            EXPECT_NEAR(y, c.y, 1e-12);
        } else {
            EXPECT_EQ(x, -99);
        }
    }
}

TEST(NSegment, AgainstALine)
{
    NSegment segment(0, 0, 2, 2);
    NLine outside(3.0, 0.0, 3.0, 5.0), inside(0.0, 1.0), same(1.0, 0.0), parallel(1.0, 5.0);
    double x = 0, y = 0;
    // Without narrowing the code compares equal to positive 0x8000, so a sign test works only
    // after the cast to 16 bits.
    EXPECT_EQ(segment.Intersect(&outside, &x, &y), 0x8000);
    EXPECT_EQ(x, 3);
    EXPECT_EQ(y, 3);
    EXPECT_EQ(segment.Intersect(&inside, &x, &y), 0);
    EXPECT_EQ(y, 1);
    // A line has no ends to differ from, so a segment lying on it gives plain 1 without the high
    // bit.
    EXPECT_EQ(segment.Intersect(&same, &x, &y), 1);
    EXPECT_EQ(segment.Intersect(&parallel, &x, &y), 2);
}
