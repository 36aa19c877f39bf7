// NSaturating.h (qorOffscreen)
// Sums and products of layout coordinates that stop at the limits of a long instead of wrapping:
// layout files and drawing offsets may hold any value.

#pragma once

#include <limits>

inline long SaturatingAdd(long a, long b)
{
    long r;
    if (__builtin_add_overflow(a, b, &r))
        return b > 0 ? std::numeric_limits<long>::max() : std::numeric_limits<long>::min();
    return r;
}

inline long SaturatingMultiply(long a, long b)
{
    long r;
    if (__builtin_mul_overflow(a, b, &r))
        return (a < 0) != (b < 0) ? std::numeric_limits<long>::min()
                                  : std::numeric_limits<long>::max();
    return r;
}
