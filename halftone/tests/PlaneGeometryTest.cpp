// PlaneGeometryTest.cpp (halftone tests)
// NAngle, NVector, NMatriu, NPunt and NRecta.

#include "NAngle.h"
#include "NMatriu.h"
#include "NPunt.h"
#include "NRecta.h"
#include "NVector.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {
// Checks angles, vectors, matrices and lines against hand-worked values, including the tolerances
// under which a tiny angle or a near-null vector counts as zero.
constexpr double kPi = 3.14159265358979;
}

TEST(NAngle, NormalitzarBringsIntoOneTurn)
{
    EXPECT_NEAR(NAngle::normalitzar(-0.5), 5.7831853072, 1e-12);
    // A hair below zero must come back unchanged; adding a turn would make it nearly 6.2832.
    EXPECT_EQ(NAngle::normalitzar(-1e-8), -1e-8);
    EXPECT_NEAR(NAngle::normalitzar(7.0), 7.0 - 6.2831853072, 1e-12);
    EXPECT_NEAR(NAngle(-0.5, true).value, 5.7831853072, 1e-12);
    EXPECT_EQ(NAngle(-0.5, false).value, -0.5);
}

TEST(NVector, AngleIsCounterclockwiseFromTheOther)
{
    EXPECT_NEAR(NVector(0, 1).Angle(NVector(1, 0)), kPi / 2, 1e-9);
    EXPECT_NEAR(NVector(1, 0).Angle(NVector(0, 1)), 3 * kPi / 2, 1e-9);
    EXPECT_NEAR(NVector(-1, -1).Angle(NVector(1, 0)), 5 * kPi / 4, 1e-9);
    EXPECT_EQ(NVector(0, 0).Angle(NVector(1, 0)), 0.0);
    EXPECT_EQ(NVector(1, 0).Angle(NVector(1e-8, -1e-8)), 0.0);
}

TEST(NMatriu, RotateAndInvert)
{
    NMatriu m;
    m.Rotate(1, 1, NAngle(kPi / 2));
    // The offset (1, 0) from the centre (1, 1) turns into (0, 1), so (2, 1) lands on (1, 2).
    NPunt p(2, 1);
    p.Transformar(m);
    EXPECT_NEAR(p.x, 1, 1e-12);
    EXPECT_NEAR(p.y, 2, 1e-12);
    p.TransformarInv(m);
    EXPECT_NEAR(p.x, 2, 1e-12);
    EXPECT_NEAR(p.y, 1, 1e-12);
}

TEST(NRecta, InitReportsANullDirection)
{
    NRecta line;
    // True means a null direction, so a length of 1e-8 already counts as null.
    EXPECT_TRUE(line.Init(NPunt(1, 1), NPunt(1, 1 + 1e-8)));
    EXPECT_FALSE(line.Init(NPunt(1, 1), NPunt(2, 1)));
    EXPECT_EQ(line.dx, 1);
    EXPECT_TRUE(line.Init(0, 0, 0, 0));
}

TEST(NRecta, IntersectionParameters)
{
    NRecta a, b;
    a.Init(0, 0, 2, 0);
    b.Init(1, -1, 0, 4);
    double t = -1, u = -1;
    ASSERT_TRUE(a.Interseccio(b, t, u));
    // Both parameters give (1, 0): 0.5 * 2 along a, and -1 + 0.25 * 4 up b.
    EXPECT_DOUBLE_EQ(t, 0.5);
    EXPECT_DOUBLE_EQ(u, 0.25);

    NRecta parallel;
    parallel.Init(0, 1, 4, 0);
    // The value 9 shows that a failed intersection leaves both outputs untouched.
    t = u = 9;
    EXPECT_FALSE(a.Interseccio(parallel, t, u));
    EXPECT_EQ(t, 9);
    EXPECT_EQ(u, 9);
}
