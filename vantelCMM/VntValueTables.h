// VntValueTables.h (vantelCMM)
// Conversion tables between stored channel values and the internal 0..8191 scale.

#pragma once

#include <cstdint>

extern const int* const g_byte2int;       // 256 entries
extern const uint16_t* const g_int2word;  // 8192 entries
extern const double* const g_int2double;  // 8192 entries
