// TProfileDesc.h (qorOlderLayer)
// Where a profile's bytes are: a file path, a module identifier beginning with '@', or bytes
// held in memory; with its description, colour space and class.

#pragma once

#include <cstdint>

struct TProfileDesc
{
    TProfileDesc();

    // Copies every field; bytes are shared, not duplicated.
    TProfileDesc& operator=(const TProfileDesc& other) = default;
    TProfileDesc(const TProfileDesc& other) = default;

    char name[64];              // description, at most 63 characters
    void* data;                 // the bytes when held in memory
    int64_t size;
    int16_t colorSpace;         // 0 RGB, 2 CMYK, 3 Lab, 4 grey
    char path[256];             // file path or module identifier, at most 255 characters
    bool inMemory;              // open from data rather than from path
    int64_t profileClass;       // -1 for none
};
