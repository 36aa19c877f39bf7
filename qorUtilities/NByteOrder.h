// NByteOrder.h (qorUtilities)
// Reverses the byte order of single values: stored records are big-endian, the processor is not.

#pragma once

#include <cstdint>
#include <cstring>

// Every flip is inline so that readers of long streams pay no call per value.
class NByteOrder
{
public:
    static unsigned short flipBytes(unsigned short value) { return __builtin_bswap16(value); }
    static short flipBytes(short value);
    static unsigned int flipBytes(unsigned int value) { return __builtin_bswap32(value); }
    static int flipBytes(int value);
    static unsigned long long flipBytes(unsigned long long value);
    static long long flipBytes(long long value);
    static float flipBytes(float value);
    static double flipBytes(double value);
};

inline short NByteOrder::flipBytes(short value)
{
    return static_cast<short>(__builtin_bswap16(static_cast<uint16_t>(value)));
}

inline int NByteOrder::flipBytes(int value)
{
    return static_cast<int>(__builtin_bswap32(static_cast<uint32_t>(value)));
}

inline unsigned long long NByteOrder::flipBytes(unsigned long long value)
{
    return __builtin_bswap64(value);
}

inline long long NByteOrder::flipBytes(long long value)
{
    return static_cast<long long>(__builtin_bswap64(static_cast<uint64_t>(value)));
}

// Float and double travel as their bit patterns: no value conversion touches them.
inline float NByteOrder::flipBytes(float value)
{
    uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    bits = __builtin_bswap32(bits);
    std::memcpy(&value, &bits, sizeof bits);
    return value;
}

inline double NByteOrder::flipBytes(double value)
{
    uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    bits = __builtin_bswap64(bits);
    std::memcpy(&value, &bits, sizeof bits);
    return value;
}
