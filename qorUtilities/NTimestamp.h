// NTimestamp.h (qorUtilities)
// An instant as signed microseconds since 1970-01-01 00:00:00 UTC.

#pragma once

#include "NBaseObject.h"

class NTimestamp : public NBaseObject
{
public:
    // 100-nanosecond intervals between 1582-10-15 and 1970-01-01 (both UTC).
    static constexpr long long kUtcTimeOffset = 0x01B21DD213814000LL;

    // Now.
    NTimestamp();
    NTimestamp(long long microseconds);
    NTimestamp(const NTimestamp& other);
    ~NTimestamp() override;
    NTimestamp& operator=(const NTimestamp& other);

    void Update();
    void Swap(NTimestamp& other);

    // seconds × 1 000 000.
    static NTimestamp FromEpochTime(long seconds);
    // (value - kUtcTimeOffset) / 10, truncated toward zero.
    static NTimestamp FromUtcTime(long long value);

    long long EpochMicroseconds() const { return mValue; }
    // The value × 10 + kUtcTimeOffset: 100-nanosecond intervals since 1582-10-15.
    long long UtcTime() const
    {
        return static_cast<long long>(static_cast<unsigned long long>(mValue) * 10ULL
                                      + static_cast<unsigned long long>(kUtcTimeOffset));
    }

private:
    long long mValue = 0;
};
