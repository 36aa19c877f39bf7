// THTEncoder.h (halftone)
// Packs a row of level indices into 1, 2, 4 or 8 bits per sample, big-endian 32-bit words.

#pragma once

#include <cstdint>

class THTEncoder
{
public:
    using Pack = void (*)(const unsigned char* src, unsigned char* dst, const int32_t* values,
                          int count);

    // Null when the bits cannot hold the levels, or a value does not fit its bits.
    static THTEncoder* Create(int levels, int bits, const int* values);

    void Encode(const unsigned char* src, void* dst, int count) const;

    int Levels() const { return levels; }
    int Bits() const { return bits; }
    int32_t Value(int level) const { return values[level]; }

private:
    THTEncoder() = default;

    int32_t levels = 0;
    int32_t bits = 0;
    int32_t values[256] = {};
    Pack pack = nullptr;
};
