// TSegmentTest.cpp (qorGeometric tests)

#include "CAD/Geom.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

// Checks bounded segments, stored as a start p and a vector v, with t running from 0 at the start
// to 1 at the end. The tests cover points on a segment, crossings, cutting, clipping and derived
// segments. What sets them apart from the tests of endless lines is the ends: how much slack they
// have, when they are excluded and what happens beyond them.
TSegment segment(double x0, double y0, double x1, double y1)
{
    TSegment s;
    s.Init(TPunt(x0, y0), TPunt(x1, y1));
    return s;
}

// Flattens each piece to start x, start y, end x, end y, so a whole list is compared exactly and
// in order.
std::vector<double> endsOf(const std::vector<TSegment>& pieces)
{
    std::vector<double> ends;
    for (const TSegment& s : pieces)
        ends.insert(ends.end(), {s.p.x, s.p.y, s.p.x + s.v.x, s.p.y + s.v.y});
    return ends;
}

} // namespace

TEST(TSegment, PointsOnTheSegmentWithinASquaredTolerance)
{
    const TSegment s = segment(0, 0, 4, 0);
    struct Case { TPunt q; double tolerance; bool on; double t; };
    // The tolerance is a squared distance and acts sideways; along the segment t has a small slack
    // of its own. At x = 4.0000003 t is 1 + 7.5e-8 and passes, while x = 4.1 gives 1.025 and fails
    // though 0.1 squared is below 0.5.
    const Case cases[] = {
        {{2, 0.09}, 0.01, true, 0.5},       // squared distance 0.0081
        {{2, 0.11}, 0.01, false, 0},
        {{4, 0}, 0, true, 1},
        {{4.0000003, 0}, 0, true, 1.000000075},
        {{4.1, 0}, 0.5, false, 0},          // beyond the end, however close
        {{-0.0000003, 0}, 0, true, -0.000000075},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << '(' << c.q.x << ',' << c.q.y << ')');
        double t = -99;
        EXPECT_EQ(s.PuntEnSegment(c.q, c.tolerance, &t), c.on);
        if (c.on) {
            EXPECT_NEAR(t, c.t, 1e-15);
        }
    }
    EXPECT_TRUE(s.PuntEnSegment(TPunt(1, 0), 0, nullptr));
    const TSegment point = segment(1, 1, 1, 1);
    double t = -99;
    // A segment without length acts as a point with t = 0: 0.05 squared matches the tolerance of
    // 0.0025, while 0.1 squared is 0.01 and too far.
    EXPECT_TRUE(point.PuntEnSegment(TPunt(1.05, 1), 0.0025, &t));
    EXPECT_EQ(t, 0);
    EXPECT_FALSE(point.PuntEnSegment(TPunt(1.1, 1), 0.0025, &t));
}

TEST(TSegment, IntersectionFlagsExcludeEnds)
{
    const TSegment s = segment(0, 0, 4, 0);
    struct Case { const char* name; TSegment other; unsigned short flags; int endpoints;
                  bool meets; double t; };
    // Each flag bit excludes one end: bits 0 and 1 the start and end of s, bits 2 and 3 those of
    // the other. Direction matters, so (2, 3) to (2, 0) touches s with its end, and bit 2 lets it
    // through.
    const Case cases[] = {
        {"crossing", segment(1, -1, 1, 1), 0, 0, true, 0.25},
        {"at this start", segment(0, -1, 0, 1), 0, 0, true, 0},
        {"at this start, bit 0", segment(0, -1, 0, 1), 1, 0, false, 0},
        {"at this end, bit 1", segment(4, -1, 4, 1), 2, 0, false, 0},
        {"at the other's start, bit 2", segment(2, 0, 2, 3), 4, 0, false, 0},
        {"at the other's end, bit 3", segment(2, 3, 2, 0), 8, 0, false, 0},
        {"at the other's end, bit 2", segment(2, 3, 2, 0), 4, 0, true, 0.5},
        {"short of the other", segment(1, 1, 1, 3), 0, 0, false, 0},
        {"parallel", segment(0, 1, 4, 1), 0, 0, false, 0},
        // Shared ends are found first even on collinear segments.
        {"collinear, shared end", segment(4, 0, 6, 0), 0, 1, true, 1},
        {"collinear, without end test", segment(4, 0, 6, 0), 0, 0, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        double t = -99;
        EXPECT_EQ(s.Interseccio(c.other, t, c.flags, c.endpoints), c.meets);
        if (c.meets) {
            EXPECT_DOUBLE_EQ(t, c.t);
        }
    }

    TPunt q;
    ASSERT_TRUE(s.Interseccio(segment(3, -1, 3, 1), q, 0));
    EXPECT_DOUBLE_EQ(q.x, 3);
    double t;
    ASSERT_TRUE(s.Interseccio(TRecta(1, 0, -2), t, 0));   // the line x = 2
    EXPECT_DOUBLE_EQ(t, 0.5);
    // x = 5 cuts the extended line beyond the end of s; x = 0 is met at t = 0, but bit 0 rules
    // that out.
    EXPECT_FALSE(s.Interseccio(TRecta(1, 0, -5), t, 0));
    EXPECT_FALSE(s.Interseccio(TRecta(1, 0, 0), t, 1));
    ASSERT_TRUE(s.Interseccio(TRecta(1, 0, -4), q, 0));
    EXPECT_DOUBLE_EQ(q.x, 4);
}

TEST(TSegment, CutsAtTheOtherSegment)
{
    const TSegment s = segment(0, 0, 4, 0);
    struct Case { const char* name; TSegment other; std::vector<double> ends; };
    // Pieces run in the direction of s whichever way the other segment points, and touching an end
    // cuts nothing.
    const Case cases[] = {
        {"crossing", segment(2, -1, 2, 1), {0, 0, 2, 0, 2, 0, 4, 0}},
        {"collinear inside", segment(1, 0, 3, 0), {0, 0, 1, 0, 1, 0, 3, 0, 3, 0, 4, 0}},
        {"collinear reversed", segment(3, 0, 1, 0), {0, 0, 1, 0, 1, 0, 3, 0, 3, 0, 4, 0}},
        {"collinear overlapping the end", segment(3, 0, 9, 0), {0, 0, 3, 0, 3, 0, 4, 0}},
        {"touching the end", segment(4, -1, 4, 1), {0, 0, 4, 0}},
        {"apart", segment(0, 5, 4, 6), {0, 0, 4, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The leading piece shows that results are appended: if the call cleared the list, the
        // erase below would drop a real piece and the comparison would fail.
        std::vector<TSegment> pieces{segment(9, 9, 9, 9)};
        EXPECT_EQ(s.Intersectar(c.other, pieces), 0);
        ASSERT_FALSE(pieces.empty());
        pieces.erase(pieces.begin());
        EXPECT_EQ(endsOf(pieces), c.ends);
    }
}

TEST(TSegment, ClipsToTheBoxWithinItsEnds)
{
    const TRectangle box(0, 0, 4, 4);
    TSegment out;
    ASSERT_EQ(segment(-2, 1, 2, 1).Clip(box, out), 1);
    EXPECT_EQ(endsOf({out}), (std::vector<double>{0, 1, 2, 1}));
    double t0, t1;
    ASSERT_EQ(segment(1, 1, 3, 1).Clip(box, t0, t1), 1);
    EXPECT_EQ(t0, 0);
    EXPECT_EQ(t1, 1);
    // The extended line would cross the box, but the segment begins at x = 5, past its right side.
    EXPECT_EQ(segment(5, 1, 7, 1).Clip(box, t0, t1), 0);
}

TEST(TSegment, DistancesParallelsAndReversal)
{
    const TSegment s = segment(0, 0, 4, 0);
    struct Case { TPunt q; double distance; };
    // Beyond an end the distance is taken to that end: (-3, 4) to (0, 0) gives 9 + 16 = 25.
    const Case cases[] = {{{2, 3}, 9}, {{-3, 4}, 25}, {{7, -4}, 25}, {{4, 0}, 0}};
    for (const Case& c : cases)
        EXPECT_DOUBLE_EQ(s.DistanciaQ(c.q), c.distance) << c.q.x << ',' << c.q.y;

    TSegment right, left;
    // A positive offset goes to the right of the direction, a negative one to the left. A segment
    // without length has no sides and gives -1.
    EXPECT_EQ(s.CrearParalel(2, right), 0);
    EXPECT_EQ(endsOf({right}), (std::vector<double>{0, -2, 4, -2}));
    left = s.CrearParalel(-2);
    EXPECT_EQ(endsOf({left}), (std::vector<double>{0, 2, 4, 2}));
    EXPECT_EQ(segment(1, 1, 1, 1).CrearParalel(2, right), -1);

    TSegment twice = segment(1, 2, 5, -3);
    EXPECT_EQ(twice.Invertir(), 0);
    EXPECT_EQ(endsOf({twice}), (std::vector<double>{5, -3, 1, 2}));
    twice.Invertir();
    EXPECT_EQ(endsOf({twice}), (std::vector<double>{1, 2, 5, -3}));

    EXPECT_TRUE(s.EsSegmentColinial(segment(3, 0, 9, 0)));
    // Lying on the same line is not enough: the gap from x = 4 to x = 5 makes this false.
    EXPECT_FALSE(s.EsSegmentColinial(segment(5, 0, 9, 0)));
    EXPECT_FALSE(s.EsSegmentColinial(segment(0, 1, 4, 1)));
    EXPECT_EQ(endsOf({s.GetSubSegment(0.25, 0.5)}), (std::vector<double>{1, 0, 2, 0}));
    std::unique_ptr<TElementGeom> copy(s.Duplicar());
    EXPECT_TRUE(copy->IsKindOf(TSegment::GetThisClass()));
}
