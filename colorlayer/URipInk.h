// URipInk.h (qorOlderLayer)
// Static functions over the ink records: the text form of ink levels and the equality of two
// ink sets.

#pragma once

#include "qorTypes.h"

#include <string>

// Every loop over a count takes min(max(count, 0), 32); names are read with their field size
// as the limit (short names 3 bytes, long names 63).
class URipInk
{
public:
    // "M=128|C=128": the short name and level of each head with a level and a known ink, as
    // UTF-8 with its byte-order mark in front. Returns 0.
    static short Levels2String(std::string* text, const qorTypes::TRipInkLevels* levels,
                               const qorTypes::TRipInkColors* inks, char separator);
    // The same text in Mac OS Roman, copied with its zero when its length is below size;
    // otherwise an empty text (nothing at all for a null buffer or a size of 0). Returns 0.
    static short Levels2String(char* buffer, unsigned int size,
                               const qorTypes::TRipInkLevels* levels,
                               const qorTypes::TRipInkColors* inks, char separator);
    static bool IsEqual(const qorTypes::TRipInkColors* a, const qorTypes::TRipInkColors* b);

    // Number of valid entries of a count field.
    static int ClampCount(int16_t count) { return count < 0 ? 0 : count > 32 ? 32 : count; }
    // The empty ink set: count and space 0, ids and positions 255, names and colours 0.
    static void EmptyInkColors(qorTypes::TRipInkColors* inks);
    // The first bytes of a UTF-8 text, at most limit, cut at a character boundary.
    static std::string CutUTF8(const std::string& text, size_t limit);
};
