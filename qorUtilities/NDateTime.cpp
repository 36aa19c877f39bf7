// NDateTime.cpp (qorUtilities)

#include "NDateTime.h"

#include <Poco/DateTime.h>
#include <Poco/Exception.h>
#include <Poco/LocalDateTime.h>

#include <cmath>
#include <utility>

namespace {

// Keeps a count of microseconds since 1970-01-01 and its calendar fields in step: constructors,
// assignments and shifts all end in _setTimestamp, which stores the count and derives the fields
// from it. Field input goes the other way through microsecondsOf, using integer day arithmetic
// that also holds before 1970. Bad input is handled by entry point: the field constructor and the
// Julian day forms fall back to the current local time, while Assign lets POCO's assertion
// through.
constexpr long long kMicrosecondsPerDay = 86400LL * 1000000LL;

long long floorDivide(long long value, long long divisor)
{
    long long quotient = value / divisor;
    // C++ division truncates towards zero, so a negative inexact quotient is lowered by one: -1
    // divided by 400 gives -1, not 0.
    return (value % divisor != 0 && (value < 0) != (divisor < 0)) ? quotient - 1 : quotient;
}

// Days since 1970-01-01 of a proleptic Gregorian date.
long long daysFromCivil(long long year, int month, int day)
{
    // January and February count as the end of the previous year, which puts the leap day last,
    // where it shifts no other month.
    year -= month <= 2;
    long long era = floorDivide(year, 400);
    long long yearOfEra = year - era * 400;
    // Months count from March as 0 to 11, and (153 * m + 2) / 5 gives the days before month m:
    // January is 10, so 1532 / 5 = 306.
    long long dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    long long dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    // An era of 400 years has 146097 days, and 719468 is the count at 1970-01-01: that date gives
    // era 4 and dayOfEra 135080, so 584388 + 135080 - 719468 = 0.
    return era * 146097 + dayOfEra - 719468;
}

void civilFromDays(long long days, int& year, int& month, int& day)
{
    days += 719468;
    long long era = floorDivide(days, 146097);
    long long dayOfEra = days - era * 146097;
    // Leap days are taken out before dividing by 365, so that a leap day stays in its own year:
    // day 1460 gives (1460 - 1) / 365 = 3, where a plain division would give 4.
    long long yearOfEra =
        (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    long long dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    long long shifted = (5 * dayOfYear + 2) / 153;
    day = static_cast<int>(dayOfYear - (153 * shifted + 2) / 5 + 1);
    month = static_cast<int>(shifted < 10 ? shifted + 3 : shifted - 9);
    // The year goes up by one for January and February, undoing the shift to a March start. Any
    // 64-bit microsecond count lies within about 292,000 years of 1970, so the result fits an int.
    year = static_cast<int>(yearOfEra + era * 400 + (month <= 2));
}

long long microsecondsOf(int year, int month, int day, int hour, int minute, int second,
                         int millisecond, int microsecond)
{
    long long seconds = daysFromCivil(year, month, day) * 86400LL + hour * 3600LL
                        + minute * 60LL + second;
    return seconds * 1000000LL + millisecond * 1000LL + microsecond;
}

// Wraps instead of overflowing, as the timestamp arithmetic of the dependency does.
long long wrappingAdd(long long a, long long b)
{
    return static_cast<long long>(static_cast<unsigned long long>(a)
                                  + static_cast<unsigned long long>(b));
}

bool isLeapYear(int year)
{
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

} // namespace

NDateTime::NDateTime()
{
    _setNowLocal();
}

NDateTime::NDateTime(const NTimestamp& timestamp)
{
    _setTimestamp(timestamp.EpochMicroseconds());
}

NDateTime::NDateTime(int year, int month, int day, int hour, int minute, int second,
                     int millisecond, int microsecond)
{
    // The check must come first: it also bounds the year, which keeps the multiplications in
    // microsecondsOf far from overflow.
    if (IsValid(year, month, day, hour, minute, second, millisecond, microsecond))
        _setTimestamp(
            microsecondsOf(year, month, day, hour, minute, second, millisecond, microsecond));
    else
        _setNowLocal();
}

NDateTime::NDateTime(double julianDay)
{
    operator=(julianDay);
}

NDateTime::NDateTime(long long utcTime, long long difference)
{
    // Multiplied as unsigned, because overflow then wraps instead of being undefined.
    unsigned long long intervals = static_cast<unsigned long long>(difference) * 10ULL;
    long long value = wrappingAdd(utcTime, static_cast<long long>(intervals));
    _setTimestamp(NTimestamp::FromUtcTime(value).EpochMicroseconds());
}

NDateTime::NDateTime(const NDateTime& other) : NBaseObject(other)
{
    operator=(other);
}

NDateTime::~NDateTime() = default;

NDateTime& NDateTime::operator=(const NDateTime& other)
{
    _setTimestamp(other.mTimestamp.EpochMicroseconds());
    return *this;
}

NDateTime& NDateTime::operator=(const NTimestamp& timestamp)
{
    _setTimestamp(timestamp.EpochMicroseconds());
    return *this;
}

NDateTime& NDateTime::operator=(double julianDay)
{
    // Days from 1970-01-01 must fit the microsecond count; the dependency asserts past it.
    const double days = julianDay - 2440587.5;
    // 9.2e18 lies just under the largest signed 64-bit value, about 9.22e18, and allows roughly
    // 106 million days either side of 1970.
    const double limit = 9.2e18 / static_cast<double>(kMicrosecondsPerDay);
    try {
        // NaN compares false with the limit, so isfinite has to reject it. The throw shares the
        // catch below and its fallback.
        if (!std::isfinite(julianDay) || std::fabs(days) >= limit)
            throw Poco::InvalidArgumentException("julian day");
        Poco::DateTime instant(julianDay);
        _setTimestamp(instant.timestamp().epochMicroseconds());
    }
    catch (const Poco::Exception&) {
        _setNowLocal();
    }
    return *this;
}

void NDateTime::Swap(NDateTime& other)
{
    NDateTime mine(*this);
    *this = other;
    other = mine;
}

NDateTime& NDateTime::Assign(int year, int month, int day, int hour, int minute, int second,
                             int millisecond, int microsecond)
{
    // The dependency checks the fields and raises its assertion on invalid ones.
    Poco::DateTime checked(year, month, day, hour, minute, second, millisecond, microsecond);
    _setTimestamp(checked.timestamp().epochMicroseconds());
    return *this;
}

double NDateTime::JulianDay() const
{
    // Julian days begin at noon, hence the .5 for midnight of 1970-01-01. Near present dates a
    // double resolves only about 40 microseconds, so a round trip through this value can change
    // the last digits.
    return static_cast<double>(mTimestamp.EpochMicroseconds())
               / static_cast<double>(kMicrosecondsPerDay)
           + 2440587.5;
}

void NDateTime::MakeUTC(int tzd)
{
    // Nothing records whether the stored time is UTC or local, so a second call shifts it again.
    _setTimestamp(wrappingAdd(mTimestamp.EpochMicroseconds(), -1000000LL * tzd));
}

void NDateTime::MakeLocal(int tzd)
{
    _setTimestamp(wrappingAdd(mTimestamp.EpochMicroseconds(), 1000000LL * tzd));
}

int NDateTime::DaysOfMonth(int year, int month)
{
    static const int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month < 1 || month > 12)
        return 0;
    return month == 2 && isLeapYear(year) ? 29 : kDays[month - 1];
}

bool NDateTime::IsValid(int year, int month, int day, int hour, int minute, int second,
                        int millisecond, int microsecond)
{
    return year >= 0 && year <= 9999 && month >= 1 && month <= 12 && day >= 1
           && day <= DaysOfMonth(year, month) && hour >= 0 && hour <= 23 && minute >= 0
           && minute <= 59 && second >= 0 && second <= 59 && millisecond >= 0
           && millisecond <= 999 && microsecond >= 0 && microsecond <= 999;
}

void NDateTime::_setTimestamp(long long microseconds)
{
    mTimestamp = NTimestamp(microseconds);
    long long days = floorDivide(microseconds, kMicrosecondsPerDay);
    long long rest = microseconds % kMicrosecondsPerDay;
    // The remainder takes the sign of the count, so it is raised to match the floored day: -1
    // microsecond becomes day -1 with rest 86399999999, which is 1969-12-31 23:59:59.999999.
    if (rest < 0)
        rest += kMicrosecondsPerDay;
    civilFromDays(days, mYear, mMonth, mDay);
    mHour = static_cast<int>(rest / 3600000000LL);
    mMinute = static_cast<int>(rest / 60000000LL % 60);
    mSecond = static_cast<int>(rest / 1000000LL % 60);
    mMillisecond = static_cast<int>(rest / 1000 % 1000);
    mMicrosecond = static_cast<int>(rest % 1000);
}

void NDateTime::_setNowLocal()
{
    Poco::LocalDateTime now;
    _setTimestamp(microsecondsOf(now.year(), now.month(), now.day(), now.hour(), now.minute(),
                                 now.second(), now.millisecond(), now.microsecond()));
}
