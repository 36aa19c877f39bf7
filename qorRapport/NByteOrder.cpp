// NByteOrder.cpp (qorRapport)

#include "NByteOrder.h"

#include <cstring>

// Reverses the bytes of 16-, 32- and 64-bit values, with the argument's type choosing the width.
// Signed integers pass through the unsigned type of their size, and reals through an integer
// holding their bits. No state is kept, and flipping an integer twice restores it.
uint16_t NByteOrder::flipBytes(uint16_t value)
{
    return __builtin_bswap16(value);
}

int16_t NByteOrder::flipBytes(int16_t value)
{
    // The swapped low byte can land on the sign: 128 (0x0080) becomes 0x8000, which is -32768.
    return static_cast<int16_t>(__builtin_bswap16(static_cast<uint16_t>(value)));
}

uint32_t NByteOrder::flipBytes(uint32_t value)
{
    return __builtin_bswap32(value);
}

int32_t NByteOrder::flipBytes(int32_t value)
{
    return static_cast<int32_t>(__builtin_bswap32(static_cast<uint32_t>(value)));
}

uint64_t NByteOrder::flipBytes(uint64_t value)
{
    return __builtin_bswap64(value);
}

int64_t NByteOrder::flipBytes(int64_t value)
{
    return static_cast<int64_t>(__builtin_bswap64(static_cast<uint64_t>(value)));
}

// Reals are flipped through their bit pattern; the result may not be a meaningful number
// until it is flipped back.
float NByteOrder::flipBytes(float value)
{
    uint32_t bits;
    // Copying the bytes keeps the bit pattern; a cast would convert the number instead.
    std::memcpy(&bits, &value, sizeof bits);
    bits = __builtin_bswap32(bits);
    std::memcpy(&value, &bits, sizeof bits);
    return value;
}

double NByteOrder::flipBytes(double value)
{
    uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    bits = __builtin_bswap64(bits);
    std::memcpy(&value, &bits, sizeof bits);
    return value;
}
