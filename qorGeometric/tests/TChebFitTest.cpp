// TChebFitTest.cpp (qorGeometric tests)

#include "CAD/TChebFit.h"

#include <gtest/gtest.h>

// These tests pin TChebFit's three ways of estimating a value from sample arrays: a polynomial
// through the samples, straight lines between neighbours, and a smooth Bezier curve per interval.
// Calls that lack enough samples are expected to give 0 or fall back to a simpler result. The
// polynomial samples lie on y = x², so 3 gives 9 and 1.5 gives 2.25.
TEST(TChebFit, PolynomialThroughSamples)
{
    double xs[] = {0, 1, 2}, ys[] = {0, 1, 4};
    double dy = -1;
    EXPECT_NEAR(TChebFit::polint(xs, ys, 3, 3, &dy), 9, 1e-12);
    EXPECT_NEAR(TChebFit::polint(xs, ys, 3, 1.5, nullptr), 2.25, 1e-12);
    EXPECT_EQ(TChebFit::polint(xs, ys, 1, 5, nullptr), 0);
    EXPECT_EQ(TChebFit::polint(xs, ys, 0, 5, nullptr), 0);
    EXPECT_EQ(TChebFit::polint(xs, ys, -2, 5, nullptr), 0);
}

TEST(TChebFit, LinearValuesInsideAndOutside)
{
    unsigned char x8[] = {0, 128, 255}, y8[] = {0, 64, 255};
    unsigned short x16[] = {100, 200}, y16[] = {1000, 3000};
    double xd[] = {1, 1, 2}, yd[] = {5, 7, 9};
    struct Case { const char* name; double value; double expected; };
    // Inside an interval the result is y0 + (x - x0)(y1 - y0)/(x1 - x0): 1000 + 50·2000/100 = 2000
    // for x = 150. Outside, the nearest end value is held.
    const Case cases[] = {
        {"8-bit inside", TChebFit::linint(x8, y8, 3, 64), 32},
        {"8-bit first interval wins", TChebFit::linint(x8, y8, 3, 128), 64},
        {"16-bit inside", TChebFit::linint(x16, y16, 2, 150), 2000},
        {"below the samples", TChebFit::linint(x16, y16, 2, 10), 1000},
        {"above the samples", TChebFit::linint(x16, y16, 2, 60000), 3000},
        {"zero-width interval", TChebFit::linint(xd, yd, 3, 1), 5},
        {"one sample", TChebFit::linint(xd, yd, 1, 4), 5},
        {"no sample", TChebFit::linint(xd, yd, 0, 4), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.value, c.expected);
    }
}

TEST(TChebFit, SmoothValues)
{
    double xs[] = {0, 10, 20}, ys[] = {0, 100, 120};
    int i = -1;
    double t = -1;
    const TBezier first = TChebFit::calcularBezier(xs, ys, 3, 5, i, t);
    EXPECT_EQ(i, 0);
    EXPECT_EQ(t, 0.5);
    EXPECT_NEAR(first.P1.x, 0, 1e-12);             // vertical start
    EXPECT_GT(first.P1.y, 0);
    EXPECT_GT(first.P2.x, first.P0.x);             // bisector end at (10,100)
    EXPECT_LT(first.P2.y, 100);

    double two[] = {0, 10}, twoY[] = {0, 50};
    // Two samples have no inner neighbour to shape a curve, so the result must equal the linear
    // one exactly.
    EXPECT_EQ(TChebFit::smoothint(two, twoY, 2, 4), TChebFit::linint(two, twoY, 2, 4));
    for (double x : {2.0, 5.0, 15.0, 19.0}) {
        SCOPED_TRACE(x);
        const double y = TChebFit::smoothint(xs, ys, 3, x);
        EXPECT_GE(y, 0);
        // The bound lies above the highest sample, 120, leaving the curve room for a slight
        // overshoot.
        EXPECT_LE(y, 125);
    }
    EXPECT_NEAR(TChebFit::smoothint(xs, ys, 3, 10), 100, 0.5);
    EXPECT_EQ(TChebFit::smoothint(xs, ys, 3, -5), 0);
    EXPECT_EQ(TChebFit::smoothint(xs, ys, 3, 25), 120);
}
