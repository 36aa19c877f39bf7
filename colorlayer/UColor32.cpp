// UColor32.cpp (qorOlderLayer)

#include "UColor32.h"

#include <cmath>
#include <cstdint>

namespace {

// Converts colours between integer components of 8 or 16 bits and floats. Components scale to 0 to
// 1, except in Lab, where lightness runs to 100 and the other two are centred on 0. Going back,
// values are rounded and then narrowed, so 1.01 in a byte becomes 258 and wraps to 2, while NaN
// gives 0.
int64_t roundAway(double v)
{
    const double r = v < 0 ? std::ceil(v - 0.5) : std::floor(v + 0.5);
    // Out-of-range values keep their low bits as an integer conversion of the range would.
    if (!(r > -9.2e18 && r < 9.2e18))
        return 0;
    return static_cast<int64_t>(r);
}

// Any space other than 0 and 1 touches four elements, so both arrays need room for four. Lab is
// handled before this is asked, and its fourth element is left unwritten.
int components(short space)
{
    return space == 0 || space == 1 ? 3 : 4;
}

} // namespace

void UColor32::ColorToColor32(const unsigned char* color, float* out, short space)
{
    if (space == 3) {
        out[0] = static_cast<float>(color[0] * 100.0 / 255);
        out[1] = static_cast<float>(color[1] - 128);
        out[2] = static_cast<float>(color[2] - 128);
        return;
    }
    for (int i = 0; i < components(space); ++i)
        out[i] = static_cast<float>(color[i] / 255.0);
}

void UColor32::Color32ToColor(const float* color, unsigned char* out, short space)
{
    if (space == 3) {
        out[0] = static_cast<unsigned char>(roundAway(color[0] * 255.0 / 100));
        // The offset undoes the centring: -128 becomes 0 and 127 becomes 255.
        out[1] = static_cast<unsigned char>(roundAway(color[1] + 128.0));
        out[2] = static_cast<unsigned char>(roundAway(color[2] + 128.0));
        return;
    }
    for (int i = 0; i < components(space); ++i)
        out[i] = static_cast<unsigned char>(roundAway(color[i] * 255.0));
}

void UColor32::Color16ToColor32(const unsigned short* color, float* out, short space)
{
    if (space == 3) {
        out[0] = static_cast<float>(color[0] * 100.0 / 65535);
        // 257 is 65535 / 255, so the 16-bit centre is 128 x 257 = 32896, which gives exactly 0.
        out[1] = static_cast<float>(color[1] / 257.0 - 128);
        out[2] = static_cast<float>(color[2] / 257.0 - 128);
        return;
    }
    for (int i = 0; i < components(space); ++i)
        out[i] = static_cast<float>(color[i] / 65535.0);
}

void UColor32::Color32ToColor16(const float* color, unsigned short* out, short space)
{
    if (space == 3) {
        out[0] = static_cast<unsigned short>(roundAway(color[0] * 65535.0 / 100));
        out[1] = static_cast<unsigned short>(roundAway((color[1] + 128.0) * 257));
        out[2] = static_cast<unsigned short>(roundAway((color[2] + 128.0) * 257));
        return;
    }
    for (int i = 0; i < components(space); ++i)
        out[i] = static_cast<unsigned short>(roundAway(color[i] * 65535.0));
}
