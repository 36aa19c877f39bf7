// UColor8HSL.cpp (qorOlderLayer)

#include "UColor8HSL.h"

#include <cmath>
#include <initializer_list>

namespace {

// Turns hue, saturation and lightness into RGB by finding a low and a high level and reading each
// channel from one trapezoid at its own hue offset. Both public versions share that trapezoid; the
// float one does its own wrapping and treats zero saturation separately.
unsigned int roundAway(double v)
{
    return static_cast<unsigned int>(v < 0 ? std::ceil(v - 0.5) : std::floor(v + 0.5));
}

// Rises from m1 to m2 over the first sixth of the turn, stays there to one half, falls back by two
// thirds and then rests at m1. With levels 0 and 1, t = 1/12 gives 0.5.
double channel(double m1, double m2, double t)
{
    if (6 * t < 1)
        return m1 + (m2 - m1) * 6 * t;
    if (2 * t < 1)
        return m2;
    if (3 * t < 2)
        return m1 + (m2 - m1) * (2.0 / 3 - t) * 6;
    return m1;
}

void hslToRGB(double h, double s, double l, unsigned int* r, unsigned int* g, unsigned int* b)
{
    const double m2 = l <= 0.5 ? l * (1 + s) : l + s - l * s;
    // The two levels average to l: l = 0.5 with s = 1 gives 1 and 0.
    const double m1 = 2 * l - m2;
    double tr = h + 1.0 / 3, tg = h, tb = h - 1.0 / 3;
    if (tr > 1)
        tr -= 1;
    if (tg > 1)
        tg -= 1;
    if (tb < 0)
        tb += 1;
    else if (tb > 1)
        tb -= 1;
    *r = roundAway(channel(m1, m2, tr) * 255);
    *g = roundAway(channel(m1, m2, tg) * 255);
    *b = roundAway(channel(m1, m2, tb) * 255);
}

} // namespace

void UColor8HSL::CalculateRGB(unsigned int h, unsigned int s, unsigned int l, unsigned int* r,
                              unsigned int* g, unsigned int* b)
{
    hslToRGB(h / 255.0, s / 255.0, l / 255.0, r, g, b);
}

void UColor8HSL::CalculateRGB(float h, float s, float l, unsigned int* r, unsigned int* g,
                              unsigned int* b)
{
    if (s == 0) {
        *r = *g = *b = roundAway(l * 255.0);
        return;
    }
    double tr = h + 1.0 / 3, tg = h, tb = h - 1.0 / 3;
    for (double* t : {&tr, &tg, &tb}) {
        // One correction is enough for hues in 0 to 1, whose shifted values lie between -1/3 and
        // 4/3.
        if (*t < 0)
            *t += 1;
        else if (*t > 1)
            *t -= 1;
    }
    const double q = l <= 0.5 ? l * (1.0 + s) : l + s - static_cast<double>(l) * s;
    const double p = 2.0 * l - q;
    *r = roundAway(channel(p, q, tr) * 255);
    *g = roundAway(channel(p, q, tg) * 255);
    *b = roundAway(channel(p, q, tb) * 255);
}
