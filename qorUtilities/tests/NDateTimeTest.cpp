// NDateTimeTest.cpp (qorUtilities tests)

#include "NDateTime.h"

#include "NErrorHandler.h"
#include "NException.h"
#include "RecordingHandlerTest.h"

#include <Poco/DateTime.h>
#include <Poco/Exception.h>
#include <Poco/LocalDateTime.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace {

using NDateTimeTest = RecordingHandlerTest;

// Checks NDateTime against written-out calendar fields, against Poco::DateTime and against the
// local clock. Fields carries one full breakdown: fieldsOf reads it from a value through the
// getters, and expectFields compares it one field at a time, so a failure names the field that
// differs. Constructors that fall back to the current time have no fixed answer, so they go
// through expectLocalNow instead, which compares microsecond counts within a tolerance.
struct Fields { int year, month, day, hour, minute, second, millisecond, microsecond; };

Fields fieldsOf(const NDateTime& d)
{
    return {d.Year(), d.Month(), d.Day(), d.Hour(), d.Minute(), d.Second(), d.Millisecond(),
            d.Microsecond()};
}

void expectFields(const NDateTime& d, const Fields& f)
{
    Fields got = fieldsOf(d);
    EXPECT_EQ(got.year, f.year);
    EXPECT_EQ(got.month, f.month);
    EXPECT_EQ(got.day, f.day);
    EXPECT_EQ(got.hour, f.hour);
    EXPECT_EQ(got.minute, f.minute);
    EXPECT_EQ(got.second, f.second);
    EXPECT_EQ(got.millisecond, f.millisecond);
    EXPECT_EQ(got.microsecond, f.microsecond);
}

// The current local wall-clock time, as a face-value microsecond count.
long long localNow()
{
    // The local clock fields are read as if they were UTC, so the count is shifted by the zone
    // offset. At 14:00 in a zone two hours ahead of UTC, the result is the count for 14:00 UTC,
    // not 12:00.
    Poco::LocalDateTime now;
    Poco::DateTime faceValue(now.year(), now.month(), now.day(), now.hour(), now.minute(),
                             now.second(), now.millisecond(), now.microsecond());
    return faceValue.timestamp().epochMicroseconds();
}

void expectLocalNow(const NDateTime& d)
{
    // The clock is read again here, after the value under test was built, so the two counts differ
    // slightly. Anything under 5,000,000 microseconds, five seconds in either direction, counts as
    // now.
    long long difference = d.Timestamp().EpochMicroseconds() - localNow();
    EXPECT_LT(std::llabs(difference), 5000000LL);
}

} // namespace

TEST_F(NDateTimeTest, FieldsAreTheUtcBreakdown)
{
    // Every field below the day is at its maximum on a leap day, so rounding up anywhere would
    // carry into 1 March.
    expectFields(NDateTime(2012, 2, 29, 23, 59, 59, 999, 999),
                 {2012, 2, 29, 23, 59, 59, 999, 999});
    expectFields(NDateTime(NTimestamp(0)), {1970, 1, 1, 0, 0, 0, 0, 0});
    // Negative counts must round down, not towards zero: -1 is one day back plus 86,399,999,999
    // microseconds, the last microsecond of 1969.
    expectFields(NDateTime(NTimestamp(-1)), {1969, 12, 31, 23, 59, 59, 999, 999});
    expectFields(NDateTime(0, 1, 1, 0, 0, 0, 0, 0), {0, 1, 1, 0, 0, 0, 0, 0});
    expectFields(NDateTime(9999, 12, 31, 23, 59, 59, 999, 999),
                 {9999, 12, 31, 23, 59, 59, 999, 999});
    // 1 March 2012 is 15,400 days after the epoch, or 1,330,560,000 seconds; one microsecond less
    // gives this count.
    EXPECT_EQ(NDateTime(2012, 2, 29, 23, 59, 59, 999, 999).Timestamp().EpochMicroseconds(),
              1330559999999999LL);
}

// The values sit on calendar edges. 951782400 seconds is midnight on 29 February 2000 and the next
// entry is the last microsecond of that day, while 4107542400 seconds is 1 March 2100, which
// directly follows 28 February because 2100 is not a leap year.
TEST_F(NDateTimeTest, BreakdownAgreesWithTheDependency)
{
    // From the dependency's origin, 1582-10-15, on.
    const long long values[] = {0, -1, 951782400000000LL, 951868799999999LL, -2208988800000000LL,
                                -12219292800000000LL, 253402300799999999LL, 1330559999999999LL,
                                4107542400123456LL};
    for (long long value : values) {
        SCOPED_TRACE(value);
        Poco::DateTime reference{Poco::Timestamp(value)};
        expectFields(NDateTime(NTimestamp(value)),
                     {reference.year(), reference.month(), reference.day(), reference.hour(),
                      reference.minute(), reference.second(), reference.millisecond(),
                      reference.microsecond()});
    }
}

// Gregorian rules are carried back without a gap: one microsecond before 15 October 1582 is 14
// October, not a Julian date. Year 0 exists too, so one microsecond before year 1 falls on 31
// December of year 0.
TEST_F(NDateTimeTest, InstantsBeforeTheGregorianOriginBreakDownExactly)
{
    // The dependency gives a negative microsecond for these; the breakdown stays exact.
    expectFields(NDateTime(NTimestamp(-12219292800000001LL)),
                 {1582, 10, 14, 23, 59, 59, 999, 999});
    expectFields(NDateTime(NTimestamp(-62135596800000000LL)), {1, 1, 1, 0, 0, 0, 0, 0});
    expectFields(NDateTime(NTimestamp(-62135596800000001LL)), {0, 12, 31, 23, 59, 59, 999, 999});
}

TEST_F(NDateTimeTest, InvalidFieldsFallBackToLocalNow)
{
    // Each row breaks one field and leaves the others valid, so a range check that is missing
    // shows up in its own row.
    const Fields invalid[] = {
        {2011, 2, 29, 0, 0, 0, 0, 0}, {2012, 13, 1, 0, 0, 0, 0, 0}, {2012, 0, 1, 0, 0, 0, 0, 0},
        {-1, 1, 1, 0, 0, 0, 0, 0},    {10000, 1, 1, 0, 0, 0, 0, 0}, {2012, 4, 31, 0, 0, 0, 0, 0},
        {2012, 1, 1, 24, 0, 0, 0, 0}, {2012, 1, 1, 0, 60, 0, 0, 0}, {2012, 1, 1, 0, 0, 60, 0, 0},
        {2012, 1, 1, 0, 0, 0, 1000, 0}, {2012, 1, 1, 0, 0, 0, 0, -1},
    };
    for (const Fields& f : invalid) {
        SCOPED_TRACE(testing::Message() << f.year << "-" << f.month << "-" << f.day << " "
                                        << f.hour << ":" << f.minute << ":" << f.second);
        // IsValid and the constructor must agree: fields that IsValid refuses make the constructor
        // take the current local time instead of throwing.
        EXPECT_FALSE(NDateTime::IsValid(f.year, f.month, f.day, f.hour, f.minute, f.second,
                                        f.millisecond, f.microsecond));
        expectLocalNow(NDateTime(f.year, f.month, f.day, f.hour, f.minute, f.second,
                                 f.millisecond, f.microsecond));
    }
    expectLocalNow(NDateTime());
    // 2000 is divisible by 400, so 29 February is accepted, here with each time field at its upper
    // limit.
    EXPECT_TRUE(NDateTime::IsValid(2000, 2, 29, 23, 59, 59, 999, 999));
}

// Unlike the constructor, Assign has a value to keep: bad fields throw, and the object must still
// hold the date from the last successful call.
TEST_F(NDateTimeTest, AssignPassesTheAssertionOnAndKeepsTheValue)
{
    NDateTime d(NTimestamp(0));
    d.Assign(2000, 2, 29, 12, 0, 0, 0, 0);
    expectFields(d, {2000, 2, 29, 12, 0, 0, 0, 0});
    EXPECT_THROW(d.Assign(2011, 2, 29, 0, 0, 0, 0, 0), Poco::AssertionViolationException);
    expectFields(d, {2000, 2, 29, 12, 0, 0, 0, 0});
}

TEST_F(NDateTimeTest, DaysOfMonth)
{
    struct Case { int year, month, days; };
    // Century years are leap years only when divisible by 400, so 2000 gives 29 and 1900 gives 28.
    // Months outside 1 to 12 give 0 rather than an error.
    const Case cases[] = {{2000, 2, 29}, {1900, 2, 28}, {2012, 2, 29}, {2011, 2, 28},
                          {2011, 1, 31}, {2011, 4, 30}, {2011, 12, 31}, {2011, 13, 0},
                          {2011, 0, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.year << "-" << c.month);
        EXPECT_EQ(NDateTime::DaysOfMonth(c.year, c.month), c.days);
    }
}

TEST_F(NDateTimeTest, MakeLocalAndMakeUTCMoveByTheDifferential)
{
    // The differential is in seconds; MakeLocal adds it and MakeUTC subtracts it, so equal calls
    // cancel out. The last 1800 seconds are taken from midnight and cross into the previous year.
    NDateTime d(NTimestamp(0));
    d.MakeLocal(3600);
    expectFields(d, {1970, 1, 1, 1, 0, 0, 0, 0});
    d.MakeUTC(3600);
    expectFields(d, {1970, 1, 1, 0, 0, 0, 0, 0});
    d.MakeUTC(1800);
    expectFields(d, {1969, 12, 31, 23, 30, 0, 0, 0});
}

TEST_F(NDateTimeTest, JulianDays)
{
    // Julian days begin at noon, so midnight falls on a half: 2440587.5 is the epoch, and
    // 2451545.0 is noon on 1 January 2000.
    NDateTime epoch(2440587.5);
    expectFields(epoch, {1970, 1, 1, 0, 0, 0, 0, 0});
    EXPECT_DOUBLE_EQ(NDateTime(NTimestamp(0)).JulianDay(), 2440587.5);
    EXPECT_DOUBLE_EQ(NDateTime(2000, 1, 1, 12, 0, 0, 0, 0).JulianDay(), 2451545.0);
    NDateTime noon(2451545.0);
    expectFields(noon, {2000, 1, 1, 12, 0, 0, 0, 0});
    // Assigning a double also reads it as a Julian day: 2440588.0 is half a day past the epoch,
    // hence 12:00.
    noon = 2440588.0;
    expectFields(noon, {1970, 1, 1, 12, 0, 0, 0, 0});

    // None of these can be expressed as a microsecond count, so they end in the same local-time
    // fallback as invalid fields.
    const double rejected[] = {1e300, -1e300, std::numeric_limits<double>::quiet_NaN(),
                               std::numeric_limits<double>::infinity()};
    for (double value : rejected) {
        SCOPED_TRACE(value);
        expectLocalNow(NDateTime(value));
    }
}

TEST_F(NDateTimeTest, UtcTimeWithDifference)
{
    // The first argument counts 100-nanosecond steps from 15 October 1582 and the second adds
    // microseconds. That is why 10 steps and -1 cancel out, and why 1,000,000 moves the time by
    // one second.
    const long long offset = NTimestamp::kUtcTimeOffset;
    expectFields(NDateTime(offset, 0), {1970, 1, 1, 0, 0, 0, 0, 0});
    expectFields(NDateTime(offset, 1000000), {1970, 1, 1, 0, 0, 1, 0, 0});
    expectFields(NDateTime(offset + 10, -1), {1970, 1, 1, 0, 0, 0, 0, 0});
    expectFields(NDateTime(0, 0), {1582, 10, 15, 0, 0, 0, 0, 0});
}

TEST_F(NDateTimeTest, CopiesAndSwap)
{
    NDateTime a(NTimestamp(0));
    NDateTime b(2012, 2, 29, 1, 2, 3, 4, 5);
    NDateTime copy(b);
    expectFields(copy, {2012, 2, 29, 1, 2, 3, 4, 5});
    a.Swap(b);
    expectFields(a, {2012, 2, 29, 1, 2, 3, 4, 5});
    expectFields(b, {1970, 1, 1, 0, 0, 0, 0, 0});
    // After the swap b holds the epoch, so this puts a back to it.
    a = b;
    expectFields(a, {1970, 1, 1, 0, 0, 0, 0, 0});
    a = NTimestamp(86400000000LL);
    expectFields(a, {1970, 1, 2, 0, 0, 0, 0, 0});
}
