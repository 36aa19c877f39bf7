// NDateTimeFormatter.h (qorUtilities)
// Writes instants as text by pattern ("%Y-%m-%d": a percent sign and a letter per field).

#pragma once

#include <string>

class NDateTime;
class NTimestamp;

class NDateTimeFormatter
{
public:
    static const std::string ISO8601_FORMAT;
    static const std::string RFC822_FORMAT;
    static const std::string RFC1123_FORMAT;
    static const std::string HTTP_FORMAT;
    static const std::string RFC850_FORMAT;
    static const std::string RFC1036_FORMAT;
    static const std::string ASCTIME_FORMAT;
    static const std::string SORTABLE_FORMAT;
    static const std::string WEEKDAY_NAMES[7];
    static const std::string MONTH_NAMES[12];

    // The differential that stands for UTC ("Z", "GMT").
    static constexpr int UTC = 0xFFFF;

    // The instant's UTC fields written by `pattern`; `tzd` (seconds east of UTC) is only
    // printed by %z and %Z, never applied to the time. An instant outside the years 0 to
    // 9999 raises Poco::AssertionViolationException.
    static std::string Format(const NTimestamp& timestamp, const std::string& pattern,
                              int tzd = UTC);
    static std::string Format(const NDateTime& dateTime, const std::string& pattern,
                              int tzd = UTC);
    // The current local date and time.
    static std::string Format(const std::string& pattern, int tzd = UTC);

    static std::string TzdISO(int tzd);
    static std::string TzdRFC(int tzd);
};
