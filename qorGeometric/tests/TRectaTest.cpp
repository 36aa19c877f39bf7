// TRectaTest.cpp (qorGeometric tests)

#include "CAD/Geom.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

// Checks lines held as a point p and a direction v that need not have unit length, so a parameter
// t names the point p + t * v. The tests build lines from coefficients, points or a vector, then
// ask for parameters, crossings with lines and boxes, and derived lines. In the tables, result
// parameters start from values such as -1 or -99 and are compared just where success is expected.
TRecta line(double x, double y, double dx, double dy)
{
    TRecta r;
    r.Init(x, y, dx, dy);
    return r;
}

} // namespace

TEST(TRecta, GeneralFormGivesPointAndDirection)
{
    struct Case { double a, b, c; TPunt p; TVector v; };
    // In a x + b y + c = 0 a line that is not vertical starts where x = 0, so 2y - 4 = 0 gives (0,
    // 2). A vertical one starts where y = 0, so 2x - 6 = 0 gives (3, 0).
    const Case cases[] = {
        {0, 2, -4, {0, 2}, {1, 0}},
        {2, 0, -6, {3, 0}, {0, 1}},
        {1, 1, -2, {0, 2}, {1, -1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.a << " x + " << c.b << " y + " << c.c);
        const TRecta r(c.a, c.b, c.c);
        EXPECT_EQ(r.p.x, c.p.x);
        EXPECT_EQ(r.p.y, c.p.y);
        EXPECT_EQ(r.v.x, c.v.x);
        EXPECT_EQ(r.v.y, c.v.y);
    }
    TRecta r;
    // Points 5e-8 apart give no usable direction and return -1, yet p already holds the first of
    // them.
    EXPECT_EQ(r.Init(TPunt(1, 2), TPunt(1, 2 + 5e-8)), -1);
    EXPECT_EQ(r.p.y, 2);
    EXPECT_EQ(r.Init(TPunt(1, 2), TVector(0, 1)), 0);
}

TEST(TRecta, ParametersOfPointsOnTheLine)
{
    struct Case { TRecta r; double x, y; int on; double t; };
    // t counts in lengths of v: from (3, 0) with v = (0, 2) the point (3, 4) is at 2. An offset of
    // 5e-8 still counts as on the line, 2e-7 does not, and a line with zero v rejects even its own
    // point.
    const Case cases[] = {
        {line(0, 2, 1, 0), 5, 2, 1, 5},
        {line(0, 2, 1, 0), 5, 2 + 2e-7, 0, 0},
        {line(0, 2, 1, 0), 5, 2 + 5e-8, 1, 5},
        {line(3, 0, 0, 2), 3, 4, 1, 2},
        {line(3, 0, 0, 2), 3.1, 4, 0, 0},
        {line(0, 0, 0, 0), 0, 0, 0, 0},
        {line(1, 1, 2, 4), 2, 3, 1, 0.5},
        {line(1, 1, 2, 4), 2, 3.1, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << '(' << c.x << ',' << c.y << ')');
        double t = -1;
        EXPECT_EQ(c.r.GetT(c.x, c.y, t), c.on);
        if (c.on) {
            EXPECT_DOUBLE_EQ(t, c.t);
        }
    }

    const TRecta oblique = line(0, 0, 2, 0);
    EXPECT_DOUBLE_EQ(oblique.Projeccio(TPunt(3, 7)), 1.5);
    EXPECT_DOUBLE_EQ(oblique.DistanciaQ(TPunt(3, 7)), 49);
    EXPECT_EQ(line(1, 1, 0, 0).Projeccio(TPunt(3, 7)), 0);
}

TEST(TRecta, IntersectionOfTwoLines)
{
    double t = -1, u = -1;
    EXPECT_EQ(line(0, 0, 1, 0).Interseccio(line(5, 1, 2, 0), t, u), 0);
    EXPECT_EQ(line(0, 0, 1, 0).Interseccio(line(0, 0, 0, 1), t, u), 1);
    EXPECT_EQ(t, 0);
    EXPECT_EQ(u, 0);
    // The lines meet at (4, 4), two steps of (2, 2) along the first and four of (0, 1) along the
    // second, so t and u differ.
    EXPECT_EQ(line(0, 0, 2, 2).Interseccio(line(4, 0, 0, 1), t, u), 1);
    EXPECT_DOUBLE_EQ(t, 2);
    EXPECT_DOUBLE_EQ(u, 4);
    TPunt q;
    ASSERT_EQ(line(0, 0, 2, 2).Interseccio(line(4, 0, 0, 1), q), 1);
    EXPECT_DOUBLE_EQ(q.x, 4);
    EXPECT_DOUBLE_EQ(q.y, 4);
}

TEST(TRecta, ClipToABox)
{
    const TRectangle box(0, 0, 4, 4);
    struct Case { const char* name; TRecta r; int result; double t0, t1; };
    // t0 is the smaller parameter even when v points to lower coordinates: y = 10 - 2t enters at y
    // = 4 with t = 3 and leaves at y = 0 with t = 5.
    const Case cases[] = {
        {"y = 1", line(-5, 1, 1, 0), 1, 5, 9},
        {"x = 1 downwards", line(1, 10, 0, -2), 1, 3, 5},
        {"through opposite corners", line(-1, -1, 1, 1), 0, 0, 0},
        {"outside", line(-5, 6, 1, 0), 0, 0, 0},
        {"along the left side", line(0, 1, 0, 2), 1, -0.5, 1.5},
        {"along the bottom side backwards", line(3, 0, -1, 0), 1, -1, 3},
        {"slanted", line(0, 1, 2, 1), 1, 0, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        double t0 = -99, t1 = -99;
        EXPECT_EQ(c.r.Clip(box, t0, t1), c.result);
        if (c.result) {
            EXPECT_DOUBLE_EQ(t0, c.t0);
            EXPECT_DOUBLE_EQ(t1, c.t1);
        }
    }
}

TEST(TRecta, CrossingsWithTheBoxLines)
{
    const TRectangle box(0, 0, 4, 4);
    struct Case { const char* name; TRecta r; int result; double t0, t1; };
    const Case cases[] = {
        {"vertical", line(1, -2, 0, 1), 1, 2, 6},
        {"horizontal", line(-2, 1, 2, 0), 1, 1, 3},
        {"rising", line(0, 0, 1, 2), 1, 0, 2},          // y = 0 then y = 4
        {"falling", line(0, 8, 1, -2), 1, 2, 4},        // y = 4 then y = 0
        {"degenerate", line(1, 1, 0, 0), 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        double t0 = -99, t1 = -99;
        EXPECT_EQ(c.r.Interseccio(box, t0, t1), c.result);
        if (c.result) {
            EXPECT_DOUBLE_EQ(t0, c.t0);
            EXPECT_DOUBLE_EQ(t1, c.t1);
        }
    }
}

TEST(TRecta, ParallelsPerpendicularsAndTransforms)
{
    const TRecta r = line(1, 1, 0, 3);
    TRecta out;
    EXPECT_EQ(r.CrearParalela(2, out), 0);
    EXPECT_DOUBLE_EQ(out.p.x, 3);   // right of an upward line
    EXPECT_DOUBLE_EQ(out.p.y, 1);
    EXPECT_EQ(out.v.y, 3);
    EXPECT_TRUE(r.EsRectaParalela(out));
    EXPECT_FALSE(r.EsRectaColinial(out));
    EXPECT_TRUE(r.EsRectaColinial(line(1, 7, 0, -1)));
    r.CrearParalela(TPunt(9, 9), out);
    EXPECT_EQ(out.p.x, 9);
    EXPECT_EQ(out.v.y, 3);
    // The flag picks the side: 1 turns v = (0, 3) clockwise to (3, 0), 0 turns it the other way,
    // and the length is kept.
    r.CrearPerpendicular(TPunt(0, 0), 1, out);
    EXPECT_EQ(out.v.x, 3);
    EXPECT_EQ(out.v.y, 0);
    r.CrearPerpendicular(TPunt(0, 0), 0, out);
    EXPECT_EQ(out.v.x, -3);

    TRecta moved = line(1, 1, 2, 0);
    TMatriu scale;
    scale.Scale(0, 0, 3, 2);
    // Point and direction both scale, (1, 1) to (3, 2) and (2, 0) to (6, 0), so the second node
    // lands at x = 3 + 6.
    EXPECT_EQ(moved.Transformar(scale), 0);
    EXPECT_DOUBLE_EQ(moved.p.x, 3);
    EXPECT_DOUBLE_EQ(moved.p.y, 2);
    EXPECT_DOUBLE_EQ(moved.v.x, 6);
    EXPECT_DOUBLE_EQ(moved.v.y, 0);
    TPSPunt nodes[2];
    EXPECT_EQ(moved.GetPunts(nodes), 2);
    EXPECT_EQ(nodes[1].x, 9);
    EXPECT_EQ(nodes[1].flags, 4);
}
