// UStr255.h (qorOlderLayer)
// Helpers on Pascal strings (a length byte, then at most 255 bytes): hexadecimal numbers and the
// lenient decimal reading of layout option values.

#pragma once

class UStr255
{
public:
    // 2 x bytes uppercase hexadecimal digits of the low bytes of value, most significant first;
    // bytes below 1 gives an empty string, above 127 counts as 127 (a Pascal string's room).
    static void NumToStringHex(long value, long bytes, unsigned char* out);
    // Hexadecimal digits, most significant first; any other character counts as 0 in its place.
    // Digit i from the right is shifted by 4 x i bits modulo 32; the 32-bit result is stored
    // sign-extended.
    static void StringHexToNum(const unsigned char* text, long* out);
    // Keeps the digits and "-", "." and "," in order: without a separator the leading integer;
    // otherwise the whole part before the first "." (or else ",") plus the leading integer after
    // it divided by ten to the count of characters after it, negated when a "-" was kept.
    static void StringToDouble(unsigned char* text, double* out);
    // Stores name (null: empty) in a 33-byte Str32 field, cut to 32 bytes, the rest zero.
    static void SetStr32(unsigned char* field, const unsigned char* name);
};
