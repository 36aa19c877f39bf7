// TAngleTest.cpp (qorGeometric tests)

#include "CAD/GeomBasic.h"

#include <gtest/gtest.h>

using namespace qorGeom;

TEST(TAngle, NormalisesIntoOneTurn)
{
    struct Case { double value; double expected; };
    // A tiny negative such as -5e-8 stays as it is instead of jumping to nearly a full turn. -2pi
    // - 1 needs two turns added to reach 2pi - 1.
    const Case cases[] = {
        {-0.5, k2Pi - 0.5}, {k2Pi, 0}, {-5e-8, -5e-8}, {7, 7 - k2Pi}, {-k2Pi - 1, k2Pi - 1},
        {3, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_NEAR(TAngle(c.value, 1), c.expected, 1e-12);
        EXPECT_NEAR(TAngle::normalitzar(c.value), c.expected, 1e-12);
    }
    // A second argument of 0 stores the value without normalising it.
    EXPECT_EQ(TAngle(-0.5, 0).angle, -0.5);
}

TEST(TAngle, HalfPlaneAndQuadrantBoundsLieAToleranceEarly)
{
    struct Case { double angle; int semipla; int quadrant; };
    // pi/2 is about 1.57079633: 1.57079625 lies 8e-8 below it and already counts as quadrant 2,
    // while 1.5707962 lies 1.3e-7 below and doesn't. -0.5 lands in quadrant 3, although its
    // normalised value 5.78 would be in quadrant 4, so the angle is classified as stored.
    const Case cases[] = {
        {0, 1, 1},          {-5e-8, 1, 1},       {1.5707962, 1, 1},  {1.57079625, 1, 2},
        {3.1415925, 1, 2},  {3.1415926, -1, 3},  {4.7123888, -1, 3}, {4.7123889, -1, 4},
        {6.2, -1, 4},       {-0.5, -1, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.angle);
        EXPECT_EQ(TAngle(c.angle).GetSemipla(), c.semipla);
        EXPECT_EQ(TAngle(c.angle).GetQuadrant(), c.quadrant);
    }
}

TEST(TAngle, SupplementAndComplementByPosition)
{
    struct Case { double angle; double supplement; double complement; };
    // The supplement runs to pi or, beyond it, to 2pi; the complement runs to the next quadrant
    // bound, so 4 is measured against 3pi/2.
    const Case cases[] = {
        {0.5, kPi - 0.5, kHalfPi - 0.5},
        {2, kPi - 2, kPi - 2},
        {4, k2Pi - 4, k3HalfPi - 4},
        {5, k2Pi - 5, k2Pi - 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.angle);
        EXPECT_NEAR(TAngle(c.angle).Suplementari(), c.supplement, 1e-12);
        EXPECT_NEAR(TAngle(c.angle).Complementari(), c.complement, 1e-12);
    }
}

TEST(TAngle, BetweenIsStrictUnlessTheRangeWraps)
{
    struct Case { double angle, from, to; bool inside; };
    // When from is greater than to, the range passes through zero and includes both ends: 6.0..0.5
    // holds 6.2, 0, 6.0 and 0.5.
    const Case cases[] = {
        {0.75, 0.5, 1.0, true},  {0.5, 0.5, 1.0, false}, {1.0, 0.5, 1.0, false},
        {2.0, 0.5, 1.0, false},  {0, 6.0, 0.5, true},    {6.2, 6.0, 0.5, true},
        {6.0, 6.0, 0.5, true},   {0.5, 6.0, 0.5, true},  {3.0, 6.0, 0.5, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.angle << " in " << c.from << ".." << c.to);
        EXPECT_EQ(TAngle(c.angle).IsBeetwenAngles(TAngle(c.from), TAngle(c.to)), c.inside);
    }
}
