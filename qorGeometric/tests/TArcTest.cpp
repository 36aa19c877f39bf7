// TArcTest.cpp (qorGeometric tests)

#include "CAD/GeomBasic.h"
#include "CAD/TArc.h"

#include <gtest/gtest.h>

#include <cmath>

TEST(TArc, ThroughThreePoints)
{
    const double pi = qorGeom::kPi;
    struct Case { TPunt p1, p2, p3; double sweep; };
    // The sweep is signed, positive for counter-clockwise. The middle point picks the side: from
    // (1, 0) to (-1, 0) through (0, -1) gives -pi.
    const Case cases[] = {
        {{1, 0}, {0, 1}, {-1, 0}, pi},                           // counter-clockwise
        {{1, 0}, {0, -1}, {-1, 0}, -(qorGeom::k2Pi - pi)},       // clockwise through (0,-1)
        {{0, 1}, {-1, 0}, {0, -1}, pi},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.p2.x << ',' << c.p2.y);
        TArc arc;
        ASSERT_TRUE(arc.Init(c.p1, c.p2, c.p3));
        EXPECT_NEAR(arc.centre.x, 0, 1e-12);
        EXPECT_NEAR(arc.centre.y, 0, 1e-12);
        EXPECT_NEAR(arc.radius, 1, 1e-12);
        EXPECT_NEAR(arc.sweep, c.sweep, 1e-9);
        // The end points are rebuilt from centre, radius and angles, so these checks also cover
        // the start angle.
        EXPECT_NEAR(arc.GetOrigen().x, c.p1.x, 1e-9);
        EXPECT_NEAR(arc.GetFinal().x, c.p3.x, 1e-9);
        EXPECT_NEAR(arc.GetFinal().y, c.p3.y, 1e-9);
    }
}

TEST(TArc, FailuresLeaveTheArcUnchanged)
{
    // Arguments are centre, radius, sweep and start angle. The values differ from those of the
    // unit circle used elsewhere, so a partial write by a failed Init would show.
    const TArc before(TPunt(7, 8), 3, 1.0, 0.5);
    const TPunt bad[][3] = {
        {{1, 0}, {1, 0}, {-1, 0}},      // p2 equal to p1
        {{0, 0}, {1, 1}, {2, 2}},       // collinear
    };
    for (const auto& p : bad) {
        TArc arc(before);
        EXPECT_FALSE(arc.Init(p[0], p[1], p[2]));
        EXPECT_EQ(arc.centre.x, 7);
        EXPECT_EQ(arc.radius, 3);
        EXPECT_EQ(double(arc.sweep), 1.0);
    }
    // The factory has no success flag; collinear points yield a null arc with radius 0.
    const TArc null = TArc::From3Punts(TPunt(0, 0), TPunt(1, 1), TPunt(2, 2));
    EXPECT_TRUE(null.EsNul());
    EXPECT_EQ(null.radius, 0);
    EXPECT_FALSE(TArc::From3Punts(TPunt(1, 0), TPunt(0, 1), TPunt(-1, 0)).EsNul());

    TArc arc(before);
    // Transformar answers -1 and GetPunts answers 0 for a null buffer, and the arc keeps its
    // centre.
    EXPECT_EQ(arc.Transformar(TMatriu()), -1);
    EXPECT_EQ(arc.centre.x, 7);
    EXPECT_EQ(arc.GetPunts(nullptr), 0);
}

TEST(TArc, EndPointNormalisesTheAngle)
{
    // The start 3pi/2 plus the sweep pi is 5pi/2, which is pi/2 after a full turn: the end lies 2
    // above the centre, at (1, 3).
    const TArc arc(TPunt(1, 1), 2, qorGeom::kPi, 3 * qorGeom::kPi / 2);
    EXPECT_NEAR(arc.GetFinal().x, 1, 1e-9);
    EXPECT_NEAR(arc.GetFinal().y, 3, 1e-9);
}
