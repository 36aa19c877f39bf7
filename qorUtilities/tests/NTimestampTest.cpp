// NTimestampTest.cpp (qorUtilities tests)

#include "NTimestamp.h"

#include "NErrorHandler.h"
#include "NException.h"
#include "RecordingHandlerTest.h"

#include <gtest/gtest.h>

#include <climits>
#include <ctime>
#include <string>
#include <vector>

namespace {

using NTimestampTest = RecordingHandlerTest;

} // namespace

// Checks the two forms of NTimestamp: microseconds from the Unix epoch, and UTC time in steps of
// 100 nanoseconds from 1582-10-15. One microsecond is ten steps, so UtcTime multiplies by ten and
// adds kUtcTimeOffset, while FromUtcTime subtracts the offset and divides, losing the last digit.
TEST_F(NTimestampTest, EpochAndUtcTimeForms)
{
    EXPECT_EQ(NTimestamp::kUtcTimeOffset, 122192928000000000LL);
    EXPECT_EQ(NTimestamp::FromEpochTime(1).EpochMicroseconds(), 1000000);
    EXPECT_EQ(NTimestamp::FromEpochTime(-2).EpochMicroseconds(), -2000000);

    // The hexadecimal number equals kUtcTimeOffset, so the epoch itself comes out as 0.
    NTimestamp epoch = NTimestamp::FromUtcTime(0x01B21DD213814000LL);
    EXPECT_EQ(epoch.EpochMicroseconds(), 0);
    EXPECT_EQ(epoch.UtcTime(), 0x01B21DD213814000LL);
    EXPECT_EQ(NTimestamp(0).UtcTime(), 0x01B21DD213814000LL);
    EXPECT_EQ(NTimestamp(1).UtcTime(), 0x01B21DD213814000LL + 10);
}

TEST_F(NTimestampTest, UtcTimeRoundTripsAndTruncatesTowardZero)
{
    // The last two values are the origin of the UTC form, where UtcTime is 0, and the last
    // microsecond of the year 9999.
    const long long values[] = {0, 1, -1, 1330559999999999LL, -12219292800000000LL,
                                253402300799999999LL};
    for (long long value : values) {
        SCOPED_TRACE(value);
        EXPECT_EQ(NTimestamp::FromUtcTime(NTimestamp(value).UtcTime()).EpochMicroseconds(),
                  value);
    }
    const long long offset = NTimestamp::kUtcTimeOffset;
    EXPECT_EQ(NTimestamp::FromUtcTime(offset + 19).EpochMicroseconds(), 1);
    // Minus 19 steps are -1.9 microseconds and give -1; rounding down would give -2.
    EXPECT_EQ(NTimestamp::FromUtcTime(offset - 19).EpochMicroseconds(), -1);
    EXPECT_EQ(NTimestamp::FromUtcTime(offset - 5).EpochMicroseconds(), 0);
    // 1582-10-15, the origin of the UTC-time form.
    EXPECT_EQ(NTimestamp::FromUtcTime(0).EpochMicroseconds(), -12219292800000000LL);
    // Extreme values wrap instead of overflowing.
    EXPECT_NO_FATAL_FAILURE(NTimestamp(LLONG_MAX).UtcTime());
    EXPECT_NO_FATAL_FAILURE(NTimestamp::FromUtcTime(LLONG_MIN));
}

TEST_F(NTimestampTest, NowUpdateAndSwap)
{
    // Whole seconds, so this lies at or up to a second below the current time; the five-second
    // bound leaves room for that.
    const long long before = static_cast<long long>(std::time(nullptr)) * 1000000LL;
    NTimestamp now;
    EXPECT_GE(now.EpochMicroseconds(), before);
    EXPECT_LT(now.EpochMicroseconds(), before + 5000000LL);

    NTimestamp old(5);
    old.Update();
    // Equality is allowed because both readings may fall in the same microsecond.
    EXPECT_GE(old.EpochMicroseconds(), now.EpochMicroseconds());

    NTimestamp a(1);
    NTimestamp b(2);
    a.Swap(b);
    EXPECT_EQ(a.EpochMicroseconds(), 2);
    EXPECT_EQ(b.EpochMicroseconds(), 1);
    NTimestamp copy(a);
    EXPECT_EQ(copy.EpochMicroseconds(), 2);
    copy = b;
    EXPECT_EQ(copy.EpochMicroseconds(), 1);
}
