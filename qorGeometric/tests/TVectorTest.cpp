// TVectorTest.cpp (qorGeometric tests)

#include "CAD/GeomBasic.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace qorGeom;

// Pins the vector class's angles, unit scaling, rotation, bisectors and matrix transforms to
// hand-worked values. Normalising and transforming change the vector in place, while the bisector
// goes to an output argument beside a 0 or -1 result. Lengths around 5e-8 count as zero.
TEST(TVector, AnglesRunCounterClockwiseFromTheOther)
{
    // Angle and complement add up to a full turn, except that a zero angle has a zero complement.
    struct Case { TVector v, other; double angle, complement; };
    const Case cases[] = {
        {TVector::vOY, TVector::vOX, kHalfPi, k3HalfPi},
        {TVector::vOX, TVector::vOY, k3HalfPi, kHalfPi},
        {TVector(-1, -1), TVector(1, 1), kPi, kPi},
        {TVector(2, 0), TVector(5, 0), 0, 0},
        {TVector(0, 0), TVector(1, 0), 0, 0},
        {TVector(1, 0), TVector(0, 5e-8), 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.v.x << "," << c.v.y << " against " << c.other.x
                                        << "," << c.other.y);
        EXPECT_NEAR(c.v.Angle(c.other), c.angle, 1e-9);
        EXPECT_NEAR(c.v.AngleComplementari(c.other), c.complement, 1e-9);
    }
}

TEST(TVector, NormalisesRotatesAndBisects)
{
    TVector v(3, 4);
    EXPECT_EQ(v.Normalitzar(), 1);
    EXPECT_DOUBLE_EQ(v.x, 0.6);
    EXPECT_DOUBLE_EQ(v.y, 0.8);
    TVector zero(5e-8, 0);
    EXPECT_EQ(zero.Normalitzar(), 0);
    EXPECT_EQ(zero.x, 5e-8);

    // The extra full turn must drop out, leaving (0, 2).
    const TVector turned = TVector(2, 0).CrearAngle(kHalfPi + k2Pi);
    EXPECT_NEAR(turned.x, 0, 1e-9);
    EXPECT_NEAR(turned.y, 2, 1e-9);

    TVector out;
    ASSERT_EQ(TVector(2, 0).Bisectriu(TVector(0, 7), out), 0);
    EXPECT_NEAR(out.x, std::sqrt(0.5), 1e-12);
    EXPECT_NEAR(out.y, std::sqrt(0.5), 1e-12);
    // Opposite vectors: the other turned a quarter counter-clockwise.
    ASSERT_EQ(TVector(1, 0).Bisectriu(TVector(-2, 0), out), 0);
    // This result keeps the other vector's length 2 and is not scaled to a unit.
    EXPECT_EQ(out.x, 0);
    EXPECT_EQ(out.y, -2);
    EXPECT_EQ(TVector(0, 0).Bisectriu(TVector(1, 0), out), -1);
    EXPECT_EQ(TVector(1, 0).Bisectriu(TVector(0, 0), out), -1);
}

TEST(TVector, TransformsByTheLinearPartOnly)
{
    // x = 2*1 - 1*2 = 0 and y = 1*1 + 3*2 = 7; using the translation 100, 200 would show at once.
    const TMatriu m(2, 1, -1, 3, 100, 200);
    TVector v(1, 2);
    v.Transformar(m);
    EXPECT_DOUBLE_EQ(v.x, 0);
    EXPECT_DOUBLE_EQ(v.y, 7);
    v.TransformarInv(m);
    EXPECT_NEAR(v.x, 1, 1e-12);
    EXPECT_NEAR(v.y, 2, 1e-12);
}
