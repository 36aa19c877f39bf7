// Probe tests: scaled values, the reciprocal table, and lists/containers whose growth fails.

#include "CDataContainer.h"
#include "CDivision10bits.h"
#include "CList.h"
#include "CScaledDouble.h"
#include "CScaledShort.h"
#include "CountingController.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

namespace {

// Resolutions at the edge of what a double can hold, used to drive quotients and products out of
// the 16-bit range.
const double kInf = std::numeric_limits<double>::infinity();
const double kNaN = std::numeric_limits<double>::quiet_NaN();

// The stored value is the one at resolution 1: 72 given at resolution 2 is kept as 36 and read at
// 3 as 108. Assigning a plain double stores it as it is, so 5 reads as 10 at resolution 2.
TEST(ProbeScaledDouble, KeepsValueAtResolutionOne)
{
    CScaledDouble d(72, 2);
    EXPECT_DOUBLE_EQ(d.GetValue(1), 36);
    EXPECT_DOUBLE_EQ(d.GetValue(3), 108);
    d = 5.0;
    EXPECT_DOUBLE_EQ(d.GetValue(2), 10);
    CScaledDouble e;
    EXPECT_DOUBLE_EQ(e.GetValue(7), 0);
    e = d;
    EXPECT_DOUBLE_EQ(e.GetValue(1), 5);
    e.InitScaledDouble(-9, 3);
    EXPECT_DOUBLE_EQ(e.GetValue(1), -3);
}

// v is divided by res on the way in; stored is what a read at resolution 1 must give.
struct ShortSetCase { int16_t v; double res; int16_t stored; };

// Rounding with 0.499999, both signs; quotients outside 16 bits keep v.
TEST(ProbeScaledShort, SetValueRoundsAndKeepsOutOfRange)
{
    // 5 / 2 = 2.5 plus 0.499999 stays below 3 and is cut to 2, while 13 / 5 = 2.6 goes up to 3;
    // negative values mirror this. 30000 / 0.5 = 60000 does not fit, so 30000 itself is kept.
    // -16384 / 0.5 = -32768 just fits, and dividing by infinity gives 0.
    const ShortSetCase cases[] = {
        {5, 2.0, 2},  {-5, 2.0, -2},  {13, 5.0, 3},   {-13, 5.0, -3},
        {30000, 0.5, 30000}, {-30000, 0.5, -30000}, {32767, 1.0, 32767},
        {-32768, 1.0, -32768}, {-32768, 0.5, -32768}, {-16384, 0.5, -32768},
        {16384, 0.5, 16384},  // 32768 does not fit
        {7, 0.0, 7}, {-7, 0.0, -7}, {7, kInf, 0}, {7, -1.0, -7},
    };
    for (const auto& c : cases) {
        // Constructor, SetValue and InitScaledShort are three ways to the same stored value and
        // must agree on each row.
        CScaledShort s(c.v, c.res);
        EXPECT_EQ(s.GetValue(1.0), c.stored) << c.v << " / " << c.res;
        CScaledShort t;
        t.SetValue(c.v, c.res);
        EXPECT_EQ(t.GetValue(1.0), c.stored) << c.v << " / " << c.res;
        CScaledShort u;
        u.InitScaledShort(c.v, c.res);
        EXPECT_EQ(u.GetValue(1.0), c.stored) << c.v << " / " << c.res;
    }
}

// A NaN quotient has no integer value; it must not become an arbitrary short.
TEST(ProbeScaledShort, NaNResolutionKeepsGivenValue)
{
    CScaledShort s(11, kNaN);
    EXPECT_EQ(s.GetValue(1.0), 11);
    CScaledShort t(4, 1.0);
    // The same rule applies when reading: a NaN resolution returns the stored value.
    EXPECT_EQ(t.GetValue(kNaN), 4);
}

// stored goes in unscaled and is multiplied by res when read; got is the rounded result.
struct ShortGetCase { int16_t stored; double res; int16_t got; };

TEST(ProbeScaledShort, GetValueRoundsAndKeepsOutOfRange)
{
    // 5 x 0.5 = 2.5 gives 2, and 13 x 0.2 = 2.6 gives 3. 16384 x 2 = 32768 is one too many, so the
    // stored value comes back, while -16384 x 2 fits. -32768 x -1 is also 32768 and is left as
    // stored.
    const ShortGetCase cases[] = {
        {2, 2.0, 4},    {5, 0.5, 2},   {-5, 0.5, -2},  {13, 0.2, 3},
        {16384, 2.0, 16384},  // 32768 does not fit
        {-16384, 2.0, -32768}, {32767, 1.0, 32767}, {30000, kInf, 30000},
        {30000, -kInf, 30000}, {9, 0.0, 0}, {-32768, 1.0, -32768}, {-32768, -1.0, -32768},
    };
    for (const auto& c : cases) {
        CScaledShort s;
        // Assigning a short stores it without division, which makes it the counterpart of reading
        // at resolution 1.
        s = c.stored;
        EXPECT_EQ(s.GetValue(c.res), c.got) << c.stored << " x " << c.res;
    }
    CScaledShort a(8, 1.0), b;
    b = a;
    EXPECT_EQ(b.GetValue(1.0), 8);
}

TEST(ProbeDivision10bits, TableMatchesFormulaAfterConstruction)
{
    // The table is a static member, but the check needs an object constructed first. Entry n is
    // 2^18 / n rounded down, and entry 0 is 0 so that a zero divisor has a defined result.
    CDivision10bits table;
    EXPECT_EQ(CDivision10bits::sMult[0], 0);
    for (int n = 1; n <= 1024; ++n)
        ASSERT_EQ(CDivision10bits::sMult[static_cast<size_t>(n)], 262144 / n) << n;
    // The added 1023 makes up for the rounded-down entry: 300 x 87381 = 26214300 lies just under
    // 100 x 262144 = 26214400 and would shift down to 99. With 1023 added it gives 100.
    EXPECT_EQ((300 * CDivision10bits::sMult[3] + 1023) >> 18, 100);
    // The same 1023 is far below 2^18, so it cannot lift a zero product to 1.
    EXPECT_EQ((0 * CDivision10bits::sMult[1024] + 1023) >> 18, 0);
}

// Growth while a list is locked is refused and the items stay.
TEST(ProbeGrowth, LockedListRefusesGrowthKeepsItems)
{
    CountingController controller;
    // Room for 2 items of 8 bytes per step, so the four items in b cannot go in without a larger
    // block.
    CList list(2, &controller, 8);
    char a[8] = {1, 2, 3, 4, 5, 6, 7, 8}, b[32] = {9, 9, 9, 9, 9, 9, 9, 9}, out[8];
    ASSERT_EQ(list.AddItems(a, 1), 0);
    list.Lock();
    EXPECT_EQ(list.AddItems(b, 4), -1);
    EXPECT_EQ(list.AllocateItems(10), -108);
    list.Unlock();
    EXPECT_EQ(list.CountItems(), 1);
    ASSERT_TRUE(list.GetItem(0, out));
    EXPECT_EQ(std::memcmp(out, a, 8), 0);
    // The same call succeeds after Unlock and returns index 1, so the refusal left no lasting mark
    // on the list.
    EXPECT_EQ(list.AddItems(b, 4), 1);
    EXPECT_EQ(list.CountItems(), 5);
}

// A controller that cannot lock during growth must not lose the items.
TEST(ProbeGrowth, ListKeepsItemsWhenLockFailsDuringGrowth)
{
    CountingController controller;
    CList list(2, &controller, 8);
    char a[8] = {1, 2, 3, 4, 5, 6, 7, 8}, b[8] = {9, 8, 7, 6, 5, 4, 3, 2}, out[8];
    ASSERT_EQ(list.AddItems(a, 1), 0);
    ASSERT_EQ(list.AddItems(b, 1), 1);
    // From here the controller's locks fail, so a grown block cannot be filled from the old one.
    controller.failLock = true;
    char three[24] = {1, 2, 3, 4, 5, 6, 7, 8};
    const int added = list.AddItems(three, 3);  // needs a larger block
    controller.failLock = false;
    // Either outcome is accepted, but the first two items must survive in both. If the add reports
    // success there are five items, with the first new one equal to a; if it is refused the count
    // is still 2.
    ASSERT_GE(list.CountItems(), 2);
    ASSERT_TRUE(list.GetItem(0, out));
    EXPECT_EQ(std::memcmp(out, a, 8), 0);
    ASSERT_TRUE(list.GetItem(1, out));
    EXPECT_EQ(std::memcmp(out, b, 8), 0);
    if (added >= 0) {
        EXPECT_EQ(list.CountItems(), 5);
        ASSERT_TRUE(list.GetItem(2, out));
        EXPECT_EQ(std::memcmp(out, a, 8), 0);
    } else {
        EXPECT_EQ(list.CountItems(), 2);
    }
    // One live block rules out both a leaked new block and an old one that was not released.
    EXPECT_EQ(controller.Live(), 1);
}

TEST(ProbeGrowth, ContainerKeepsItemsWhenGrowthFails)
{
    std::vector<char> big(6000, 'x'), small(4, 's'), out(6000);
    // Mode 0 makes the allocation fail and mode 1 the lock, the two points where growth can break
    // off.
    for (int mode = 0; mode < 2; ++mode) {
        CountingController controller;
        {
            CDataContainer c(&controller);
            int index = 0;
            // This element takes 12 bytes of fields and 6000 of data. A second one like it brings
            // the total to 12024, past the first block of 10240.
            ASSERT_EQ(c.AddItem(0x41424344, 1, "a", big.data(), 6000, &index), 0);
            if (mode == 0)
                controller.failAfter = 0;
            else
                controller.failLock = true;
            const short rb = c.AddItem(0x41424344, 1, "b", big.data(), 6000, &index);  // past 10240
            // 16 bytes would still fit the present block, so this add may succeed after the failed
            // one; the expected count follows from the two results.
            const short rc = c.AddItem(0x41424344, 1, "c", small.data(), 4, &index);
            controller.failLock = false;
            controller.failAfter = -1;
            EXPECT_NE(rb, 0) << mode;  // growth failed and says so
            EXPECT_EQ(c.CountItems(), 1 + (rb == 0) + (rc == 0)) << mode;
            unsigned int m = 6000;
            // m goes in as the room in out and comes back as the number of bytes copied.
            EXPECT_EQ(c.GetItemIndexed(0x41424344, 1, 1, out.data(), &m), 0) << mode;
            EXPECT_EQ(m, 6000u) << mode;
            EXPECT_EQ(std::memcmp(out.data(), big.data(), 6000), 0) << mode;
        }
        EXPECT_EQ(controller.Live(), 0) << mode;
    }
}

}  // namespace
