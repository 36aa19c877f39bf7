// NDateTimeFormatter.cpp (qorUtilities)

#include "NDateTimeFormatter.h"

#include "NDateTime.h"
#include "NTimestamp.h"

#include <Poco/DateTimeFormatter.h>
#include <Poco/DateTime.h>

// Holds the ready-made patterns and writes instants with POCO's formatter. The Format overloads
// all lead to the timestamp one, which takes the calendar fields from NDateTime and rebuilds a
// Poco::DateTime from them. These strings are built during static initialisation, so static
// initialisers in other source files cannot count on them being ready.
const std::string NDateTimeFormatter::ISO8601_FORMAT = "%Y-%m-%dT%H:%M:%S%z";
const std::string NDateTimeFormatter::RFC822_FORMAT = "%w, %e %b %y %H:%M:%S %Z";
const std::string NDateTimeFormatter::RFC1123_FORMAT = "%w, %e %b %Y %H:%M:%S %Z";
// %d pads the day with a zero, so the 5th is written 05; %e in the neighbouring patterns writes 5.
const std::string NDateTimeFormatter::HTTP_FORMAT = "%w, %d %b %Y %H:%M:%S %Z";
const std::string NDateTimeFormatter::RFC850_FORMAT = "%W, %e-%b-%y %H:%M:%S %Z";
const std::string NDateTimeFormatter::RFC1036_FORMAT = "%W, %e %b %y %H:%M:%S %Z";
// %f pads the day with a space, which keeps the text at a fixed width for four-digit years.
const std::string NDateTimeFormatter::ASCTIME_FORMAT = "%w %b %f %H:%M:%S %Y";
const std::string NDateTimeFormatter::SORTABLE_FORMAT = "%Y-%m-%d %H:%M:%S";

const std::string NDateTimeFormatter::WEEKDAY_NAMES[7] = {
    "Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};

// Indexed from 0, so a month number from 1 to 12 needs one taken off.
const std::string NDateTimeFormatter::MONTH_NAMES[12] = {
    "January", "February", "March",     "April",   "May",      "June",
    "July",    "August",   "September", "October", "November", "December"};

std::string NDateTimeFormatter::Format(const NTimestamp& timestamp, const std::string& pattern,
                                       int tzd)
{
    // The dependency's own breakdown goes wrong before 1582-10-15, so it is given ours; a
    // year outside 0 to 9999 raises its assertion.
    NDateTime fields(timestamp);
    Poco::DateTime dateTime(fields.Year(), fields.Month(), fields.Day(), fields.Hour(),
                            fields.Minute(), fields.Second(), fields.Millisecond(),
                            fields.Microsecond());
    std::string text;
    Poco::DateTimeFormatter::append(text, dateTime, pattern, tzd);
    return text;
}

std::string NDateTimeFormatter::Format(const NDateTime& dateTime, const std::string& pattern,
                                       int tzd)
{
    return Format(dateTime.Timestamp(), pattern, tzd);
}

std::string NDateTimeFormatter::Format(const std::string& pattern, int tzd)
{
    // The fields are local wall-clock time and tzd merely labels them, so %z or %Z names the local
    // zone only when the caller passes its offset.
    return Format(NDateTime(), pattern, tzd);
}

std::string NDateTimeFormatter::TzdISO(int tzd)
{
    return Poco::DateTimeFormatter::tzdISO(tzd);
}

std::string NDateTimeFormatter::TzdRFC(int tzd)
{
    return Poco::DateTimeFormatter::tzdRFC(tzd);
}
