// UColor8HSL.h (qorOlderLayer)
// HSL to RGB, on 0 to 255 components and on fractions.

#pragma once

class UColor8HSL
{
public:
    static void CalculateRGB(unsigned int h, unsigned int s, unsigned int l, unsigned int* r,
                             unsigned int* g, unsigned int* b);
    static void CalculateRGB(float h, float s, float l, unsigned int* r, unsigned int* g,
                             unsigned int* b);
};
