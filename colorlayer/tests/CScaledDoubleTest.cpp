// CScaledDoubleTest.cpp (qorOlderLayer tests)

#include "CScaledDouble.h"

#include <gtest/gtest.h>

// Checks that a length given at some resolution is kept divided by it and read back multiplied by
// the resolution asked for: 72 at 2 is kept as 36, so a read at 3 gives 108.
TEST(CScaledDouble, KeepsTheValueAtResolutionOne)
{
    CScaledDouble length(72.0, 2.0);
    EXPECT_DOUBLE_EQ(length.GetValue(1.0), 36.0);
    EXPECT_DOUBLE_EQ(length.GetValue(3.0), 108.0);

    length.SetValue(10.0, 4.0);
    EXPECT_DOUBLE_EQ(length.GetValue(1.0), 2.5);
    length = 7.0;                           // already at resolution 1
    EXPECT_DOUBLE_EQ(length.GetValue(2.0), 14.0);

    CScaledDouble copy(length);
    CScaledDouble assigned;
    EXPECT_DOUBLE_EQ(assigned.GetValue(5.0), 0.0);
    assigned = length;
    assigned = assigned;
    EXPECT_DOUBLE_EQ(copy.GetValue(1.0), 7.0);
    EXPECT_DOUBLE_EQ(assigned.GetValue(1.0), 7.0);
}
