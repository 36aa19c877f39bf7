// UColor8XYZ.h (qorOlderLayer)
// XYZ (white Y = 100, D65) to sRGB bytes.

#pragma once

class UColor8XYZ
{
public:
    // Each output clamped to 0 to 255.
    static void CalculateRGB(float x, float y, float z, unsigned int* r, unsigned int* g,
                             unsigned int* b);
};
