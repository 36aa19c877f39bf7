// UColor8XYZ.cpp (qorOlderLayer)

#include "UColor8XYZ.h"

#include <cmath>

namespace {

// Turns XYZ into linear RGB with a fixed matrix, then applies the sRGB curve and scales to a byte
// value.
unsigned int encode(float linear)
{
    // The exponent is rounded to float before pow widens it again; a double here could change
    // results.
    const float exponent = static_cast<float>(1 / 2.4);
    const double v = linear > 0.0031308 ? 1.055 * std::pow(static_cast<double>(linear),
                                                            static_cast<double>(exponent))
                                              - 0.055
                                        : 12.92 * linear;
    const double scaled = std::trunc(v * 255 + 0.5);
    // Written as a negation so that NaN gives 0 along with negative values.
    if (!(scaled > 0))
        return 0;
    return scaled > 255 ? 255u : static_cast<unsigned int>(scaled);
}

} // namespace

void UColor8XYZ::CalculateRGB(float x, float y, float z, unsigned int* r, unsigned int* g,
                              unsigned int* b)
{
    // The matrix expects white at Y = 1, not 100.
    const float fx = x / 100.0f, fy = y / 100.0f, fz = z / 100.0f;
    const float R = static_cast<float>(3.2406 * fx - 1.5372 * fy - 0.4986 * fz);
    const float G = static_cast<float>(-0.9689 * fx + 1.8758 * fy + 0.0415 * fz);
    const float B = static_cast<float>(0.0557 * fx - 0.204 * fy + 1.057 * fz);
    *r = encode(R);
    *g = encode(G);
    *b = encode(B);
}
