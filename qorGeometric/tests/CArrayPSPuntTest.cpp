// CArrayPSPuntTest.cpp (qorGeometric tests)

#include "CAD/GeomBasic.h"

#include <gtest/gtest.h>

// Checks that array equality compares coordinates within a tolerance, ignores the third member and
// requires equal lengths, and that assignment replaces the old contents.
TEST(CArrayPSPunt, EqualityComparesPointsWithinTheToleranceOnly)
{
    const TPSPunt nodes[] = {{0, 0, 0}, {1, 2, 4}, {3, 4, 4}};
    const CArrayPSPunt array(nodes, 3);
    ASSERT_EQ(array.size(), 3u);

    // Shifts of 9e-8 still match while 2e-7 does not.
    const TPSPunt otherFlags[] = {{0, 0, 0x1F}, {1, 2 + 9e-8, 3}, {3 - 9e-8, 4, 0}};
    EXPECT_TRUE(array == CArrayPSPunt(otherFlags, 3));
    const TPSPunt moved[] = {{0, 0, 0}, {1, 2 + 2e-7, 4}, {3, 4, 4}};
    EXPECT_FALSE(array == CArrayPSPunt(moved, 3));
    EXPECT_FALSE(array == CArrayPSPunt(nodes, 2));
    // A negative count builds an empty array.
    EXPECT_TRUE(CArrayPSPunt(nodes, 0) == CArrayPSPunt(nodes, -4));

    CArrayPSPunt assigned(moved, 3);
    assigned = CArrayPSPunt(nodes, 2);
    EXPECT_EQ(assigned.size(), 2u);
    EXPECT_TRUE(assigned == CArrayPSPunt(nodes, 2));
}
