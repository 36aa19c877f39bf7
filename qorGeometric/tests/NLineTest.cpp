// NLineTest.cpp (qorGeometric tests)

#include "NLine.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

// One value has two uses: given as a slope it makes a line vertical, and as a result it means that
// no single number exists.
constexpr double kMarker = NLine::kVertical;

} // namespace

TEST(NLine, DefinitionsGiveBothForms)
{
    // The expected values hold both forms of one line: a x + b y + c = 0, and y = slope * x + y0.
    struct Case
    {
        const char* name;
        NLine line;
        double a, b, c, slope, y0;
    };
    // A line given by points or slope is scaled to b = 1, or to a = 1 when vertical: y = 2x + 1
    // becomes -2x + y - 1 = 0. The general form keeps its coefficients as given, and 2, 4, 8
    // yields slope -2 / 4 and y0 = -8 / 4.
    const Case cases[] = {
        {"horizontal by points", NLine(1.0, 2.0, 3.0, 2.0), 0, 1, -2, 0, 2},
        {"vertical by points", NLine(1.0, 2.0, 1.0, 5.0), 1, 0, -1, kMarker, kMarker},
        {"y = 2x + 1 by points", NLine(0.0, 1.0, 1.0, 3.0), -2, 1, -1, 2, 1},
        {"explicit", NLine(0.5, 3.0), -0.5, 1, -3, 0.5, 3},
        {"explicit vertical keeps n", NLine(kMarker, 4.0), 1, 0, -4, kMarker, 4},
        {"general", NLine(2.0, 4.0, 8.0), 2, 4, 8, -0.5, -2},
        {"general vertical", NLine(2.0, 0.0, 8.0), 2, 0, 8, kMarker, kMarker},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        double a, b, cc;
        c.line.GetParameters(&a, &b, &cc);
        EXPECT_EQ(a, c.a);
        EXPECT_EQ(b, c.b);
        EXPECT_EQ(cc, c.c);
        EXPECT_EQ(c.line.GetSlope(), c.slope);
        EXPECT_EQ(c.line.GetY0(), c.y0);
    }

    NLine bySlope;
    // The intercept follows from the point: 5 - 2 * 1 = 3.
    bySlope.RedefineBySlopAndPoint(2, 1, 5); // y = 2x + 3
    EXPECT_DOUBLE_EQ(bySlope.CalculateY(2), 7);
    EXPECT_EQ(bySlope.GetY0(), 3);
    // A vertical slope makes the line x = 6 and sets y0 to the marker, whereas the explicit
    // constructor above keeps the number it was given.
    bySlope.RedefineBySlopAndPoint(kMarker, 6, 1);
    EXPECT_EQ(bySlope.GetY0(), kMarker);
    EXPECT_DOUBLE_EQ(bySlope.CalculateX(100), 6);
}

TEST(NLine, CalculatesCoordinatesAndMeasures)
{
    NLine flat(1.0, 2.0, 3.0, 2.0);
    EXPECT_EQ(flat.CalculateY(7), 2);
    // A flat line has no single x for a given y, even for y = 2, which lies on it; a vertical line
    // answers the same way for y.
    EXPECT_EQ(flat.CalculateX(2), kMarker);

    NLine vertical(1.0, 2.0, 1.0, 5.0);
    EXPECT_EQ(vertical.CalculateY(1), kMarker);
    // The angle is prepared here before GetAngle and LinePointsByDistance are called, and again
    // for the diagonal below. For a vertical line it is compared exactly with pi / 2 cut to ten
    // decimals.
    vertical.InitAngle();
    EXPECT_EQ(vertical.GetAngle(), 1.5707963268);
    double x, y;
    vertical.LinePointsByDistance(1, 2, 3, &x, &y);
    EXPECT_EQ(x, 1);
    EXPECT_EQ(y, 5);

    NLine axis(0.0, 0.0);
    // Without InitDistance the answer is 0, which looks just like a point on the line. The call is
    // needed again after each redefinition, as the last check shows.
    EXPECT_EQ(axis.Distance(0, 1), 0); // not initialised yet
    axis.InitDistance();
    EXPECT_EQ(axis.Distance(0, 1), 1);
    axis.RedefineByExplicit(0, 0); // redefining drops the norm
    EXPECT_EQ(axis.Distance(0, 1), 0);

    NLine diagonal(1.0, 0.0);
    diagonal.InitAngle();
    // Going sqrt(2) along y = x adds 1 to each coordinate; the sine and cosine round, hence the
    // small margin.
    diagonal.LinePointsByDistance(0, 0, std::sqrt(2.0), &x, &y);
    EXPECT_NEAR(x, 1, 1e-12);
    EXPECT_NEAR(y, 1, 1e-12);
}

TEST(NLine, PointTestsUseTheFlatterAxis)
{
    struct Case
    {
        NLine line;
        double x, y, tolerance;
        bool expected;
    };
    // Shallow lines are measured along y, steep ones along x. For y = 10x and the point (1, 10.4)
    // the line is at x = 1.04, only 0.04 away, although the gap along y is 0.4. With a and b both
    // zero, no point counts as on the line.
    const Case cases[] = {
        {NLine(1.0, 0.0), 10, 10.4, 0.5, true},
        {NLine(1.0, 0.0), 10, 10.6, 0.5, false},
        {NLine(10.0, 0.0), 1.04, 10, 0.05, true}, // steep: measured along x
        {NLine(10.0, 0.0), 1, 10.4, 0.05, true},
        {NLine(10.0, 0.0), 1.06, 10, 0.05, false},
        {NLine(0.0, 3.0), 100, 3.5, 0.5, true}, // bounds inclusive
        {NLine(1.0, 0.0, 1.0, 9.0), 1.2, -50, 0.25, true},
        {NLine(1.0, 0.0, 1.0, 9.0), 1.3, -50, 0.25, false},
        {NLine(0.0, 0.0, 0.0), 0, 0, 1, false}, // no line at all
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.x << ',' << c.y << " tol " << c.tolerance);
        EXPECT_EQ(c.line.PtInLine(c.x, c.y, c.tolerance), c.expected);
    }
}

TEST(NLine, Intersections)
{
    struct Case
    {
        const char* name;
        NLine first, second;
        // 0 means the lines cross, 1 that they are the same line, 2 that they are parallel.
        int expected;
        double x, y;
    };
    // Lines are compared by position, not by raw coefficients: 2x - 2 = 0 is the same line as x =
    // 1. In the first case x = -x + 2 gives the crossing at (1, 1).
    const Case cases[] = {
        {"crossing", NLine(1.0, 0.0), NLine(-1.0, 2.0), 0, 1, 1},
        {"parallel", NLine(1.0, 0.0), NLine(1.0, 1.0), 2, 0, 0},
        {"same", NLine(1.0, 0.0), NLine(1.0, 0.0), 1, 0, 0},
        {"vertical x = 1 and x = 2", NLine(1.0, 0.0, 1.0, 5.0), NLine(2.0, 0.0, 2.0, 5.0), 2, 0, 0},
        {"vertical x = 1 twice", NLine(1.0, 0.0, 1.0, 5.0), NLine(1.0, 7.0, 1.0, 9.0), 1, 0, 0},
        {"vertical by general form", NLine(2.0, 0.0, -2.0), NLine(1.0, 9.0, 1.0, 5.0), 1, 0, 0},
        {"horizontal against vertical", NLine(0.0, 3.0), NLine(2.0, 0.0, 2.0, 5.0), 0, 2, 3},
        {"vertical against oblique", NLine(2.0, 0.0, 2.0, 5.0), NLine(1.0, 1.0), 0, 2, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NLine first = c.first, second = c.second;
        // The -99 shows whether Intersect wrote its results: only code 0 may change them.
        double x = -99, y = -99;
        EXPECT_EQ(first.Intersect(&second, &x, &y), c.expected);
        if (c.expected == 0) {
            EXPECT_NEAR(x, c.x, 1e-12);
            EXPECT_NEAR(y, c.y, 1e-12);
        } else {
            EXPECT_EQ(x, -99);
            EXPECT_EQ(y, -99);
        }
    }
}

TEST(NLine, MinAngleIsTheSmallerSignedAngle)
{
    NLine flat(0.0, 0.0), steep(1.0, 0.0), falling(-1.0, 0.0), vertical(1.0, 0.0, 1.0, 1.0);
    // MinAngle works from stored angles, so each line has to prepare its own first.
    for (NLine* line : {&flat, &steep, &falling, &vertical})
        line->InitAngle();
    EXPECT_NEAR(flat.MinAngle(&steep), 0.7853981634, 1e-9);
    // The result is the other line's angle minus this one's, folded by pi when it is too large.
    // The falling line is at -pi/4, so from the steep one this is -pi/4 - pi/4 = -pi/2; from
    // vertical it is -3pi/4, folded to pi/4.
    EXPECT_NEAR(steep.MinAngle(&falling), -1.5707963268, 1e-9);
    EXPECT_NEAR(falling.MinAngle(&vertical), -0.7853981634, 1e-9); // 3pi/4 brought down
    EXPECT_NEAR(vertical.MinAngle(&falling), 0.7853981634, 1e-9);
}

TEST(NLine, CloneCopiesTheLine)
{
    NLine source(0.0, 1.0, 1.0, 3.0);
    NLine target;
    // Assigning through the base class must still copy the line's own coefficients: y = 2x + 1
    // gives 5 at x = 2.
    static_cast<NBaseObject&>(target) = source;
    EXPECT_EQ(target.CalculateY(2), 5);
    EXPECT_TRUE(target.IsKindOf(NLine::GetThisClass()));
    EXPECT_EQ(NLine::GetThisClass()->name, "NLine");
}
