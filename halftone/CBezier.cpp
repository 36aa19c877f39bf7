// CBezier.cpp (halftone)

#include "CBezier.h"

CBezier::Point CBezier::GetPoint(double t) const
{
    const double s = 1.0 - t;
    const double k0 = s * s * s, k1 = 3 * t * s * s, k2 = 3 * t * t * s, k3 = t * t * t;
    return {k0 * P0.x + k1 * P1.x + k2 * P2.x + k3 * P3.x,
            k0 * P0.y + k1 * P1.y + k2 * P2.y + k3 * P3.y};
}

// Calls back once per chord; a negative callback result stops and is returned.
int CBezier::Segmentar(int n, ChordCallback callback, void* user) const
{
    Point previous = P0;
    for (int i = 1; i <= n; ++i) {
        const Point next = GetPoint(double(i) / n);
        const int result = callback(previous.x, previous.y, next.x, next.y, user);
        if (result < 0)
            return result;
        previous = next;
    }
    return 0;
}
