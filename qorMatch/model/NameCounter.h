// NameCounter.h (qormatch_model)
// One counter of the rule that names new colours.

#pragma once

#include "KeyedArchive.h"

#include <cstdint>

class NameCounter
{
public:
    NameCounter() = default;
    NameCounter(int64_t counter, int64_t increment, int64_t reset, int64_t offset = 0)
        : mOffset(offset), mCounter(counter), mIncrement(increment), mReset(reset)
    {
    }

    // counter += increment, wrapped by reset when it is not 0 (the remainder keeps the sign
    // of the dividend). True (a carry) when the new counter is 0, or always without a reset.
    bool nextCounter();

    int64_t offset() const { return mOffset; }
    void setOffset(int64_t value) { mOffset = value; }
    int64_t counter() const { return mCounter; }
    void setCounter(int64_t value) { mCounter = value; }
    int64_t increment() const { return mIncrement; }
    void setIncrement(int64_t value) { mIncrement = value; }
    int64_t reset() const { return mReset; }
    void setReset(int64_t value) { mReset = value; }

    bool operator==(const NameCounter& other) const;

    uint64_t encodeWithCoder(KeyedArchiver& archiver) const;
    // Version 1 only; any other version gives a counter of zeros.
    static NameCounter initWithCoder(const KeyedUnarchiver::Decoder& decoder);

private:
    int64_t mOffset = 0;
    int64_t mCounter = 0;
    int64_t mIncrement = 0;
    int64_t mReset = 0;
};
