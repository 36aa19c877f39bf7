// TPuntTest.cpp (qorGeometric tests)

#include "CAD/GeomBasic.h"

#include <gtest/gtest.h>

// Checks that an affine transform and its inverse cancel out, and that a point moves along the ray
// from a centre by a signed distance.
TEST(TPunt, TransformsAndTransformsBack)
{
    const TMatriu m(2, 1, -1, 3, 5, -7);
    TPunt p(4, -2);
    p.Transformar(m);
    EXPECT_DOUBLE_EQ(p.x, 2 * 4 + -1 * -2 + 5);
    EXPECT_DOUBLE_EQ(p.y, 1 * 4 + 3 * -2 - 7);
    p.TransformarInv(m);
    EXPECT_NEAR(p.x, 4, 1e-12);
    EXPECT_NEAR(p.y, -2, 1e-12);
}

TEST(TPunt, OppositePointLiesBeyondOnTheRayFromTheCentre)
{
    const TPunt beyond = TPunt(3, 4).GetOposat(TPunt(0, 0), 5);
    EXPECT_DOUBLE_EQ(beyond.x, 6);
    EXPECT_DOUBLE_EQ(beyond.y, 8);
    const TPunt back = TPunt(3, 4).GetOposat(TPunt(0, 0), -10);
    EXPECT_DOUBLE_EQ(back.x, -3);
    EXPECT_DOUBLE_EQ(back.y, -4);
    // The centre is only 5e-8 away, too close to give a direction, so the centre itself comes back
    // and the distance 3 is ignored.
    const TPunt same = TPunt(1, 1).GetOposat(TPunt(1, 1 + 5e-8), 3);
    EXPECT_EQ(same.x, 1);
    EXPECT_EQ(same.y, 1 + 5e-8);
}
