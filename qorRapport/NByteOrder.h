// NByteOrder.h (qorRapport)
// Reverses the byte order of integers and reals; the repeat library's own build.

#pragma once

#include <cstdint>

class NByteOrder
{
public:
    static uint16_t flipBytes(uint16_t value);
    static int16_t flipBytes(int16_t value);
    static uint32_t flipBytes(uint32_t value);
    static int32_t flipBytes(int32_t value);
    static uint64_t flipBytes(uint64_t value);
    static int64_t flipBytes(int64_t value);
    static float flipBytes(float value);
    static double flipBytes(double value);
};
