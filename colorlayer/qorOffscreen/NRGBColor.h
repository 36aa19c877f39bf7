// NRGBColor.h (qorOffscreen)
// A colour of three 16-bit components, 0 to 0xFFFF.

#pragma once

#include <cstdint>

struct NRGBColor
{
    uint16_t red;
    uint16_t green;
    uint16_t blue;
};
