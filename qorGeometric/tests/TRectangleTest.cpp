// TRectangleTest.cpp (qorGeometric tests)
// Rectangles, their limits subclass and the element base they share.

#include "CAD/Geom.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

// Checks axis-aligned boxes: how they grow, overlap, meet segments and pass through a matrix, and
// how class information and copies behave across the element hierarchy. A box is often changed in
// place several times, with its four sides compared after each step, so later expectations build
// on earlier ones. Gaps of 5e-8 pin the tolerance that lets near edges count as touching.
void expectBox(const TRectangle& r, double xmin, double ymin, double xmax, double ymax)
{
    EXPECT_DOUBLE_EQ(r.xmin, xmin);
    EXPECT_DOUBLE_EQ(r.ymin, ymin);
    EXPECT_DOUBLE_EQ(r.xmax, xmax);
    EXPECT_DOUBLE_EQ(r.ymax, ymax);
}

// The segment keeps its start in p and the vector to its end in v, which is why the failure
// message further down prints a sum.
TSegment rectangleSegment(double x0, double y0, double x1, double y1)
{
    TSegment s;
    s.Init(TPunt(x0, y0), TPunt(x1, y1));
    return s;
}

} // namespace

TEST(TRectangle, UnionsGrowFromTheNullRectangle)
{
    TRectangle box(TRectangle::rctNull);
    box.Unio(2, 3);
    expectBox(box, 2, 3, 2, 3);
    box.Unio(TRectangle(-1, 5, 0, 6));
    expectBox(box, -1, 3, 2, 6);
    // The two-box form replaces what box held: the old xmin of -1 and ymax of 6 are gone from the
    // result.
    box.Unio(TRectangle(0, 0, 1, 1), TRectangle(5, -2, 6, 0.5));
    expectBox(box, 0, -2, 6, 1);
    box.Moure(1, 2);
    expectBox(box, 1, 0, 7, 3);
    TRectangle reversed(4, 5, 1, 2);
    reversed.Ordenar();
    expectBox(reversed, 1, 2, 4, 5);
}

TEST(TRectangle, IntersectionCountsTouchingUnlessStrict)
{
    const TRectangle a(0, 0, 2, 2);
    struct Case { TRectangle b; bool loose, strict; double area; };
    // With 0 as second argument boxes that just touch count, within the tolerance; 1 asks for a
    // real overlap. In the first case the shared part is the unit square from (1, 1) to (2, 2).
    const Case cases[] = {
        {TRectangle(1, 1, 3, 3), true, true, 1},
        {TRectangle(2, 0, 4, 2), true, false, 0},       // shares an edge
        {TRectangle(2 + 5e-8, 0, 4, 2), true, false, 0},
        {TRectangle(3, 3, 4, 4), false, false, 0},
        {TRectangle(0.5, 0.5, 1, 1), true, true, 0.25},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.b.xmin << ',' << c.b.ymin);
        EXPECT_EQ(a.Interseccio(c.b, 0), c.loose);
        EXPECT_EQ(a.Interseccio(c.b, 1), c.strict);
        TRectangle overlap(TRectangle::rctNull);
        EXPECT_EQ(overlap.Interseccio(a, c.b, 1), c.strict);
        EXPECT_DOUBLE_EQ(a.AreaIntersectada(c.b), c.area);
    }
    TRectangle overlap(TRectangle::rctNull);
    overlap.Interseccio(a, TRectangle(1, -1, 5, 1), 0);
    expectBox(overlap, 1, 0, 2, 1);
}

TEST(TRectangle, SegmentsMeetByAnEndOrBySide)
{
    const TRectangle box(0, 0, 4, 4);
    struct Case { TSegment s; bool meets; };
    const Case cases[] = {
        {rectangleSegment(1, 1, 9, 9), true},          // starts inside
        {rectangleSegment(-5, -5, 4 + 5e-8, 2), true}, // ends on the widened edge
        {rectangleSegment(-1, 2, 5, 2), true},         // crosses two sides
        {rectangleSegment(-1, -1, 5, -1), false},      {rectangleSegment(5, 0, 9, 4), false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(box.Interseccio(c.s), c.meets)
            << "(" << c.s.p.x << ',' << c.s.p.y << ") + (" << c.s.v.x << ',' << c.s.v.y << ')';
}

TEST(TRectangle, TransformsToTheBoundingBoxOfItsCorners)
{
    TRectangle box(0, 0, 2, 1);
    TMatriu rotation;
    // A quarter turn sends the corner (2, 1) to (-1, 2), so the limits have to be found again from
    // the turned corners. Rounding in the rotation is the reason for the 1e-9 bounds.
    rotation.Rotate(0, 0, TAngle::angle90);
    EXPECT_EQ(box.Transformar(rotation), 0);
    EXPECT_NEAR(box.xmin, -1, 1e-9);
    EXPECT_NEAR(box.ymin, 0, 1e-9);
    EXPECT_NEAR(box.xmax, 0, 1e-9);
    EXPECT_NEAR(box.ymax, 2, 1e-9);

    TRectangle scaled(1, 1, 2, 2);
    EXPECT_EQ(scaled.TransformarInv(TMatriu(2, 0, 0, 4, 0, 0)), 0);
    expectBox(scaled, 0.5, 0.25, 1, 0.5);
    // The determinant is 1 * 1 - 1 * 1 = 0, so there is no inverse: the call returns -1 and the
    // box keeps its values.
    EXPECT_EQ(scaled.TransformarInv(TMatriu(1, 1, 1, 1, 0, 0)), -1);
    expectBox(scaled, 0.5, 0.25, 1, 0.5);
}

TEST(TRectangle, OutlinesAndDuplicatesKeepTheirClass)
{
    const TLimits limits(TRectangle(1, 2, 3, 4));
    int n = 0;
    // The caller owns the node array. The outline repeats its first corner to close, hence five
    // nodes, with flag 0 on the first and 4 on the rest.
    std::unique_ptr<TPSPunt[]> nodes(limits.ToPunts(n));
    ASSERT_EQ(n, 5);
    const double expected[5][3] = {{1, 2, 0}, {1, 4, 4}, {3, 4, 4}, {3, 2, 4}, {1, 2, 4}};
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(nodes[i].x, expected[i][0]);
        EXPECT_EQ(nodes[i].y, expected[i][1]);
        EXPECT_EQ(nodes[i].flags, expected[i][2]);
    }

    std::unique_ptr<TElementGeom> copy(limits.Duplicar());
    EXPECT_TRUE(copy->IsKindOf(TLimits::GetThisClass()));
    EXPECT_TRUE(copy->IsKindOf(TRectangle::GetThisClass()));
    EXPECT_TRUE(copy->IsKindOf(TElementGeom::GetThisClass()));
    EXPECT_FALSE(copy->IsKindOf(TRecta::GetThisClass()));
    // Duplicar returns the base type, so this cast relies on the class checks above.
    expectBox(static_cast<TLimits&>(*copy), 1, 2, 3, 4);
    std::unique_ptr<TElementGeom> plain(TRectangle(0, 0, 1, 1).Duplicar());
    EXPECT_FALSE(plain->IsKindOf(TLimits::GetThisClass()));
    EXPECT_EQ(TSegment::GetThisClass()->name, "TSegment");
    EXPECT_EQ(TSegment::GetThisClass()->CreateObject(), nullptr);
    expectBox(TLimits::limNull, TRectangle::rctNull.xmin, TRectangle::rctNull.ymin,
              TRectangle::rctNull.xmax, TRectangle::rctNull.ymax);
}
