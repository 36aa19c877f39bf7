// NTimestamp.cpp (qorUtilities)

#include "NTimestamp.h"

#include <Poco/Timestamp.h>

#include <utility>

// Keeps an instant as one signed count of microseconds, taken from Poco's clock for the present or
// converted from seconds or 100-nanosecond intervals.
NTimestamp::NTimestamp() : mValue(Poco::Timestamp().epochMicroseconds())
{
}

NTimestamp::NTimestamp(long long microseconds) : mValue(microseconds)
{
}

NTimestamp::NTimestamp(const NTimestamp& other) : NBaseObject(other), mValue(other.mValue)
{
}

NTimestamp::~NTimestamp() = default;

NTimestamp& NTimestamp::operator=(const NTimestamp& other)
{
    mValue = other.mValue;
    return *this;
}

void NTimestamp::Update()
{
    mValue = Poco::Timestamp().epochMicroseconds();
}

void NTimestamp::Swap(NTimestamp& other)
{
    std::swap(mValue, other.mValue);
}

NTimestamp NTimestamp::FromEpochTime(long seconds)
{
    // Multiplying as unsigned lets a product out of range wrap, where signed overflow would be
    // undefined.
    return NTimestamp(static_cast<long long>(
        static_cast<unsigned long long>(seconds) * 1000000ULL));
}

NTimestamp NTimestamp::FromUtcTime(long long value)
{
    // Unsigned arithmetic wraps where the signed subtraction would overflow.
    unsigned long long wrapped = static_cast<unsigned long long>(value)
                                 - static_cast<unsigned long long>(kUtcTimeOffset);
    long long difference = static_cast<long long>(wrapped);
    // Ten intervals make a microsecond: a value 25 above the offset gives 2, one 25 below it -2.
    return NTimestamp(difference / 10);
}
