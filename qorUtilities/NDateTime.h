// NDateTime.h (qorUtilities)
// An instant with its calendar breakdown (proleptic Gregorian, read as UTC).

#pragma once

#include "NBaseObject.h"
#include "NTimestamp.h"

// The calendar fields are always the UTC breakdown of the timestamp. A date-time made for
// the current moment holds local wall-clock time: the local date and time taken at face
// value as if they were UTC.
class NDateTime : public NBaseObject
{
public:
    // The current local date and time.
    NDateTime();
    NDateTime(const NTimestamp& timestamp);
    // Fields read as UTC; values IsValid rejects give the current local date and time.
    NDateTime(int year, int month, int day, int hour, int minute, int second, int millisecond,
              int microsecond);
    // A Julian day number with its fraction; a value out of range gives the current local
    // date and time.
    NDateTime(double julianDay);
    // The UTC-time value utcTime + difference × 10 (difference in microseconds).
    NDateTime(long long utcTime, long long difference);
    NDateTime(const NDateTime& other);
    ~NDateTime() override;

    NDateTime& operator=(const NDateTime& other);
    NDateTime& operator=(const NTimestamp& timestamp);
    NDateTime& operator=(double julianDay);
    void Swap(NDateTime& other);

    // Fields read as UTC. Invalid fields raise Poco::AssertionViolationException and
    // leave the date-time unchanged.
    NDateTime& Assign(int year, int month, int day, int hour, int minute, int second,
                      int millisecond, int microsecond);

    double JulianDay() const;
    // The stored time is local with `tzd` seconds east of UTC: moves it back by tzd seconds.
    void MakeUTC(int tzd);
    // Moves the stored time forward by `tzd` seconds.
    void MakeLocal(int tzd);

    // Days of the month in the Gregorian calendar; 0 for a month outside 1 to 12.
    static int DaysOfMonth(int year, int month);
    static bool IsValid(int year, int month, int day, int hour, int minute, int second,
                        int millisecond, int microsecond);

    const NTimestamp& Timestamp() const { return mTimestamp; }
    int Year() const { return mYear; }
    int Month() const { return mMonth; }
    int Day() const { return mDay; }
    int Hour() const { return mHour; }
    int Minute() const { return mMinute; }
    int Second() const { return mSecond; }
    int Millisecond() const { return mMillisecond; }
    int Microsecond() const { return mMicrosecond; }

private:
    void _setTimestamp(long long microseconds);
    void _setNowLocal();

    NTimestamp mTimestamp;
    int mYear = 1970;
    int mMonth = 1;
    int mDay = 1;
    int mHour = 0;
    int mMinute = 0;
    int mSecond = 0;
    int mMillisecond = 0;
    int mMicrosecond = 0;
};
