// RepeatMapping.h (qorRapport tests)
// Brute-force references: the tile pixel every destination pixel should receive.

#pragma once

#include <cstdint>

namespace repeatMapping {

inline int64_t floorDiv(int64_t a, int64_t b)
{
    int64_t q = a / b;
    return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}

inline int64_t pmod(int64_t a, int64_t m)
{
    int64_t r = a % m;
    return r < 0 ? r + m : r;
}

struct Repeat
{
    int width, height, direction, fh, fl;
};

// The walk's lattice: row (or column) k is shifted by the sum of the steps before it, n - 1
// ordinary steps and one closing step per cycle of n = fl, or k whole pixel offsets.
inline int64_t latticeShift(const Repeat& r, int64_t k)
{
    int64_t length = r.direction ? r.width : r.height;
    int64_t fh = r.fh, fl = r.fl;
    if (fl == 0) {
        int64_t s = fh > 0 ? fh + length : (fh + length) % length;
        return k * (s == 0 ? length : s);
    }
    int64_t d = fh * length / fl;
    if (fh <= fl)
        d %= length;
    if (fl < 2)
        return k * d;
    int64_t last = fh * length - (fl - 1) * d;
    if (fh <= fl)
        last %= length;
    auto step = [&](int64_t t) { return pmod(t + 1, fl) == 0 ? last : d; };  // t to t + 1
    int64_t shift = 0;
    for (int64_t t = 0; t < k; ++t)
        shift += step(t);
    for (int64_t t = -1; t >= k; --t)
        shift -= step(t);
    return shift;
}

// The tile pixel that the walk puts at (x, y).
inline void walkPixel(const Repeat& r, int64_t x, int64_t y, int64_t* tx, int64_t* ty)
{
    if (r.direction) {
        *tx = pmod(x - latticeShift(r, floorDiv(y, r.height)), r.width);
        *ty = pmod(y, r.height);
    } else {
        *tx = pmod(x, r.width);
        *ty = pmod(y - latticeShift(r, floorDiv(x, r.width)), r.height);
    }
}

// The tile pixel of the wrapped-destination mapping: one shift, no closing step.
inline void wrapPixel(const Repeat& r, int64_t x, int64_t y, int64_t* tx, int64_t* ty)
{
    int64_t length = r.direction ? r.width : r.height;
    int64_t shift = r.fl != 0 ? int64_t(r.fh) * length / r.fl : r.fh % length;
    if (r.direction) {
        *tx = pmod(x - shift * floorDiv(y, r.height), r.width);
        *ty = pmod(y, r.height);
    } else {
        *tx = pmod(x, r.width);
        *ty = pmod(y - shift * floorDiv(x, r.width), r.height);
    }
}

} // namespace repeatMapping
