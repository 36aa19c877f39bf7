// UInformationBin.h (qorColor)
// Reads an image-data block (a binary data container in its stream form) into an information
// dictionary: each element's name becomes a key, its data read as a Pascal string the value.

#pragma once

#include <cstddef>
#include <string>

class NInformation;
class NString;

class UInformationBin
{
public:
    // 0; -1 for fewer than 4 bytes or an exception; -2 when the dictionary refuses a pair (the
    // pairs before it stay); -108 when the area cannot be allocated.
    static int LoadFromStream(const char* data, size_t length, NInformation* info);

    // Data of `size` bytes read as a Pascal string, never past its end (0 bytes: empty).
    static NString PascalValue(const char* data, int size);
};
