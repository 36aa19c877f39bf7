// NDateTimeFormatterTest.cpp (qorUtilities tests)

#include "NDateTimeFormatter.h"

#include "NDateTime.h"
#include "NErrorHandler.h"
#include "NException.h"
#include "NTimestamp.h"
#include "RecordingHandlerTest.h"

#include <Poco/Exception.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using NDateTimeFormatterTest = RecordingHandlerTest;

} // namespace

TEST_F(NDateTimeFormatterTest, ConstantsArePinned)
{
    EXPECT_EQ(NDateTimeFormatter::ISO8601_FORMAT, "%Y-%m-%dT%H:%M:%S%z");
    EXPECT_EQ(NDateTimeFormatter::RFC822_FORMAT, "%w, %e %b %y %H:%M:%S %Z");
    EXPECT_EQ(NDateTimeFormatter::RFC1123_FORMAT, "%w, %e %b %Y %H:%M:%S %Z");
    // Differs from RFC1123_FORMAT only in the day: %d pads it and %e does not, giving "09 Feb"
    // against "9 Feb" below.
    EXPECT_EQ(NDateTimeFormatter::HTTP_FORMAT, "%w, %d %b %Y %H:%M:%S %Z");
    EXPECT_EQ(NDateTimeFormatter::RFC850_FORMAT, "%W, %e-%b-%y %H:%M:%S %Z");
    EXPECT_EQ(NDateTimeFormatter::RFC1036_FORMAT, "%W, %e %b %y %H:%M:%S %Z");
    EXPECT_EQ(NDateTimeFormatter::ASCTIME_FORMAT, "%w %b %f %H:%M:%S %Y");
    EXPECT_EQ(NDateTimeFormatter::SORTABLE_FORMAT, "%Y-%m-%d %H:%M:%S");
    // Sunday has index 0. The names are spelled out here so that a reordered table is noticed.
    const char* weekdays[] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                              "Thursday", "Friday", "Saturday"};
    for (int i = 0; i < 7; ++i)
        EXPECT_EQ(NDateTimeFormatter::WEEKDAY_NAMES[i], weekdays[i]);
    const char* months[] = {"January", "February", "March",     "April",   "May",      "June",
                            "July",    "August",   "September", "October", "November", "December"};
    for (int i = 0; i < 12; ++i)
        EXPECT_EQ(NDateTimeFormatter::MONTH_NAMES[i], months[i]);
}

TEST_F(NDateTimeFormatterTest, EachStandardFormatWritesAKnownInstant)
{
    // Thursday 2012-02-09 07:05:03.250 UTC.
    const NDateTime instant(2012, 2, 9, 7, 5, 3, 250, 0);
    // The last row binds this reference to a temporary string. Brace initialization of an
    // aggregate keeps that temporary alive as long as the array; giving Case a constructor would
    // end this and leave the reference dangling.
    struct Case { const std::string& pattern; int tzd; const char* expected; };
    // The differential is written but not applied: with 3600 the time stays 07:05:03 and only the
    // suffix becomes +01:00, and a pattern without a zone shows no trace of it. -16200 seconds is
    // minus 4 hours 30 minutes. In the last row 250 ms appears as 250 for %i, as 2 tenths for %c
    // and as 250000 microseconds for %F, while the unknown %q yields its own letter.
    const Case cases[] = {
        {NDateTimeFormatter::ISO8601_FORMAT, NDateTimeFormatter::UTC, "2012-02-09T07:05:03Z"},
        {NDateTimeFormatter::ISO8601_FORMAT, 3600, "2012-02-09T07:05:03+01:00"},
        {NDateTimeFormatter::ISO8601_FORMAT, -16200, "2012-02-09T07:05:03-04:30"},
        {NDateTimeFormatter::RFC822_FORMAT, NDateTimeFormatter::UTC, "Thu, 9 Feb 12 07:05:03 GMT"},
        {NDateTimeFormatter::RFC1123_FORMAT, NDateTimeFormatter::UTC,
         "Thu, 9 Feb 2012 07:05:03 GMT"},
        {NDateTimeFormatter::RFC1123_FORMAT, 3600, "Thu, 9 Feb 2012 07:05:03 +0100"},
        {NDateTimeFormatter::HTTP_FORMAT, NDateTimeFormatter::UTC, "Thu, 09 Feb 2012 07:05:03 GMT"},
        {NDateTimeFormatter::RFC850_FORMAT, NDateTimeFormatter::UTC,
         "Thursday, 9-Feb-12 07:05:03 GMT"},
        {NDateTimeFormatter::RFC1036_FORMAT, NDateTimeFormatter::UTC,
         "Thursday, 9 Feb 12 07:05:03 GMT"},
        {NDateTimeFormatter::ASCTIME_FORMAT, NDateTimeFormatter::UTC, "Thu Feb  9 07:05:03 2012"},
        {NDateTimeFormatter::SORTABLE_FORMAT, 3600, "2012-02-09 07:05:03"},
        {"%B %n %o %h%a %A %i %c %F %s %% %q", NDateTimeFormatter::UTC,
         "February 2  2 07am AM 250 2 250000 03.250000 % q"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pattern + " tzd " + std::to_string(c.tzd));
        EXPECT_EQ(NDateTimeFormatter::Format(instant, c.pattern, c.tzd), c.expected);
        // The overload for timestamps must give the same text as the one for date-times.
        EXPECT_EQ(NDateTimeFormatter::Format(instant.Timestamp(), c.pattern, c.tzd),
                  c.expected);
    }
}

TEST_F(NDateTimeFormatterTest, EpochIsSortable)
{
    EXPECT_EQ(NDateTimeFormatter::Format(NTimestamp(0), NDateTimeFormatter::SORTABLE_FORMAT),
              "1970-01-01 00:00:00");
}

TEST_F(NDateTimeFormatterTest, InstantsOutsideTheModernEra)
{
    // Timestamps count microseconds, so this is one microsecond before 1582-10-15, the first
    // Gregorian day. The result is 14 October: the Gregorian count simply runs on backwards,
    // without a jump to the Julian 4 October.
    EXPECT_EQ(NDateTimeFormatter::Format(NTimestamp(-12219292800000001LL), "%Y-%m-%d %H:%M:%s"),
              "1582-10-14 23:59:59.999999");
    // One microsecond before 0001-01-01. Year 0 exists in this count and is written with four
    // digits.
    EXPECT_EQ(NDateTimeFormatter::Format(NTimestamp(-62135596800000001LL), "%Y-%m-%d"),
              "0000-12-31");
    // Year 10000 is past what the pattern language writes.
    EXPECT_THROW(NDateTimeFormatter::Format(NTimestamp(253402300800000000LL), "%Y"),
                 Poco::AssertionViolationException);
}

TEST_F(NDateTimeFormatterTest, CurrentLocalTimeAndDifferentials)
{
    NDateTime now;
    std::string expected = NDateTimeFormatter::Format(now, "%Y-%m-%d %H");
    std::string formatted = NDateTimeFormatter::Format(std::string("%Y-%m-%d %H"));
    // Equal unless the hour turned between the two reads.
    if (formatted != expected) {
        // If the hour changed, the pattern-only call saw the later one, so it is compared with a
        // fresh reading. The pattern stops at hours to make such a change rare.
        EXPECT_EQ(formatted, NDateTimeFormatter::Format(NDateTime(), "%Y-%m-%d %H"));
    }

    struct Case { int tzd; const char* iso; const char* rfc; };
    // UTC is a marker distinct from a differential of 0: it gives "Z" and "GMT", while 0 gives
    // "+00:00" and "+0000". For -19800, 5 hours and 1800 seconds, the sign is written once, before
    // the hours.
    const Case cases[] = {{NDateTimeFormatter::UTC, "Z", "GMT"}, {0, "+00:00", "+0000"},
                          {3600, "+01:00", "+0100"}, {-19800, "-05:30", "-0530"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tzd);
        EXPECT_EQ(NDateTimeFormatter::TzdISO(c.tzd), c.iso);
        EXPECT_EQ(NDateTimeFormatter::TzdRFC(c.tzd), c.rfc);
    }
}
