// CScaledShortTest.cpp (qorOlderLayer tests)

#include "CScaledShort.h"

#include <gtest/gtest.h>

TEST(CScaledShort, RoundsHalvesTowardZeroAndKeepsWhatDoesNotFit)
{
    struct Case { int16_t v; double resolution; int16_t kept; double readAt; int16_t read; };
    const Case cases[] = {
        {5, 2.0, 2, 2.0, 4},                // 2.5 rounds toward zero
        {-5, 2.0, -2, 2.0, -4},
        {13, 5.0, 3, 1.0, 3},               // 2.6 rounds up
        {30000, 0.5, 30000, 1.0, 30000},    // 60000 does not fit: v itself is kept
        {10000, 1.0, 10000, 4.0, 10000},    // 40000 does not fit: the stored value is read
        {7, 0.0, 7, 1.0, 7},                // no division by zero
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.v << " at " << c.resolution);
        CScaledShort value(c.v, c.resolution);
        EXPECT_EQ(value.GetValue(1.0), c.kept);
        EXPECT_EQ(value.GetValue(c.readAt), c.read);
    }
}

TEST(CScaledShort, AssignsAndCopies)
{
    CScaledShort value;
    EXPECT_EQ(value.GetValue(3.0), 0);
    value = int16_t{9};
    EXPECT_EQ(value.GetValue(2.0), 18);
    value.SetValue(9, 3.0);
    EXPECT_EQ(value.GetValue(1.0), 3);

    CScaledShort copy(value);
    CScaledShort assigned;
    assigned = value;
    assigned = assigned;
    EXPECT_EQ(copy.GetValue(1.0), 3);
    EXPECT_EQ(assigned.GetValue(1.0), 3);
}
