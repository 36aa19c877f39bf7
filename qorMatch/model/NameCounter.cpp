// NameCounter.cpp (qormatch_model)

#include "NameCounter.h"

namespace {

// Wrapping arithmetic: counters come from files and may sit at the ends of the range.
int64_t wrappingAdd(int64_t a, int64_t b)
{
    return int64_t(uint64_t(a) + uint64_t(b));
}

} // namespace

bool NameCounter::nextCounter()
{
    mCounter = wrappingAdd(mCounter, mIncrement);
    if (mReset == 0)
        return true;
    // INT64_MIN % -1 traps; its remainder is 0.
    mCounter = mReset == -1 ? 0 : mCounter % mReset;
    return mCounter == 0;
}

bool NameCounter::operator==(const NameCounter& other) const
{
    return mOffset == other.mOffset && mCounter == other.mCounter
           && mIncrement == other.mIncrement && mReset == other.mReset;
}

uint64_t NameCounter::encodeWithCoder(KeyedArchiver& archiver) const
{
    return archiver.encodeObject("NameCounter", [this](KeyedArchiver::Encoder& coder) {
        coder.encodeInt("version", 1);
        coder.encodeInt("offset", int32_t(mOffset));
        coder.encodeInt("counter", int32_t(mCounter));
        coder.encodeInt("increment", int32_t(mIncrement));
        coder.encodeInt("reset", int32_t(mReset));
    });
}

NameCounter NameCounter::initWithCoder(const KeyedUnarchiver::Decoder& decoder)
{
    NameCounter counter;
    if (decoder.decodeInt("version") != 1)
        return counter;
    // Each key holds a 32-bit integer.
    counter.mOffset = int32_t(decoder.decodeInt("offset"));
    counter.mCounter = int32_t(decoder.decodeInt("counter"));
    counter.mIncrement = int32_t(decoder.decodeInt("increment"));
    counter.mReset = int32_t(decoder.decodeInt("reset"));
    return counter;
}
