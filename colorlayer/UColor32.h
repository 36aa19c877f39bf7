// UColor32.h (qorOlderLayer)
// The floating-point form of a colour in each colour space of the older layer.

#pragma once

// Round half away from zero, stored in the component's width without clamping. Spaces 0 and 1
// use three components, Lab (3) its own scales, any other space four components.
class UColor32
{
public:
    static void ColorToColor32(const unsigned char* color, float* out, short space);
    static void Color32ToColor(const float* color, unsigned char* out, short space);
    static void Color16ToColor32(const unsigned short* color, float* out, short space);
    static void Color32ToColor16(const float* color, unsigned short* out, short space);
};
