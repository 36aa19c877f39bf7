// CDivision10bitsTest.cpp (qorOlderLayer tests)

#include "CDivision10bits.h"

#include <gtest/gtest.h>

// The table is a compile-time constant.
static_assert(CDivision10bits::sMult[3] == 87381 && CDivision10bits::sMult[1024] == 256);
// 300 * 87381 + 1023 = 26215323, which shifts down to 100. Without the 1023 the product, 26214300,
// lies just under 100 * 262144 and would give 99.
static_assert(((300 * CDivision10bits::sMult[3] + 1023) >> 18) == 100);

// Each table entry is 262144 / n rounded down, and the added 1023 makes up for the lost fraction
// without lifting 299 / 3 to 100.
TEST(CDivision10bits, ReciprocalsStandForDivision)
{
    struct Case { int x; int n; int quotient; };
    const Case cases[] = {
        {300, 3, 100}, {299, 3, 99}, {0, 7, 0}, {255, 1, 255}, {255 * 1024, 1024, 255},
        {1000, 10, 100}, {765, 3, 255},
    };
    CDivision10bits division;       // readers construct one; it writes nothing
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.x << " / " << c.n);
        EXPECT_EQ((c.x * CDivision10bits::sMult[static_cast<size_t>(c.n)] + 1023) >> 18,
                  c.quotient);
    }
}
