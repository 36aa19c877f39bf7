// UColor8HSB.h (qorOlderLayer)
// Hexcone HSB to RGB, on bytes (hue 255 a full turn) and on fractions.

#pragma once

class UColor8HSB
{
public:
    static void CalculateRGB(unsigned char h, unsigned char s, unsigned char b, unsigned char* r,
                             unsigned char* g, unsigned char* blue);
    // Components in 0 to 1; a hue of exactly 1 counts as 0.
    static void CalculateRGB(float h, float s, float v, unsigned int* r, unsigned int* g,
                             unsigned int* b);
};
