// UColor8HSB.cpp (qorOlderLayer)

#include "UColor8HSB.h"

#include <cmath>

namespace {

// Turns hue, saturation and brightness into RGB by cutting the hue circle into six parts and
// ordering four computed levels by part. The byte version truncates its results, while the float
// version rounds them half away from zero.
unsigned int roundAway(double v)
{
    return static_cast<unsigned int>(v < 0 ? std::ceil(v - 0.5) : std::floor(v + 0.5));
}

// The sextant's (r, g, b) from v, p, q and t.
void sextant(int i, double v, double p, double q, double t, double* r, double* g, double* b)
{
    const double rows[6][3] = {{v, t, p}, {q, v, p}, {p, v, t}, {p, q, v}, {t, p, v}, {v, p, q}};
    // The double modulo keeps the row within 0 to 5 for negative parts too: a hue of -0.5 gives
    // part -3 and so row 3, the same as 0.5.
    const double* row = rows[((i % 6) + 6) % 6];
    *r = row[0];
    *g = row[1];
    *b = row[2];
}

} // namespace

void UColor8HSB::CalculateRGB(unsigned char h, unsigned char s, unsigned char b, unsigned char* r,
                              unsigned char* g, unsigned char* blue)
{
    const double sat = s / 255.0, v = b / 255.0;
    if (sat == 0) {
        *r = *g = *blue = static_cast<unsigned char>(v * 255);
        return;
    }
    // At full saturation and brightness, hue 85 gives x = 2 and f = 0, so p and t are 0 and row 2
    // yields pure green.
    const double x = h / 255.0 == 1 ? 0 : 6.0 * h / 255;
    const int i = static_cast<int>(std::floor(x));
    const double f = x - i;
    const double p = (1 - sat) * v, q = (1 - sat * f) * v, t = (1 - (1 - f) * sat) * v;
    double rr, gg, bb;
    sextant(i, v, p, q, t, &rr, &gg, &bb);
    *r = static_cast<unsigned char>(rr * 255);
    *g = static_cast<unsigned char>(gg * 255);
    *blue = static_cast<unsigned char>(bb * 255);
}

void UColor8HSB::CalculateRGB(float h, float s, float v, unsigned int* r, unsigned int* g,
                              unsigned int* b)
{
    // Without saturation the hue has no effect, so all three outputs take the brightness.
    if (s == 0) {
        *r = *g = *b = roundAway(v * 255.0);
        return;
    }
    const double x = h == 1 ? 0 : h * 6.0;
    const int i = static_cast<int>(std::floor(x));
    const double f = x - i;
    const double p = v * (1.0 - s), q = v * (1.0 - s * f), t = v * (1.0 - s * (1 - f));
    double rr, gg, bb;
    sextant(i, v, p, q, t, &rr, &gg, &bb);
    *r = roundAway(rr * 255);
    *g = roundAway(gg * 255);
    *b = roundAway(bb * 255);
}
