// NPolygon.h (qorVirtualVision)
// The point-in-polygon test of the panel mapping and the renderer.

#pragma once

#include "NPoint.h"

#include <cmath>

template <class T>
class NPolygon
{
public:
    // Crossings of the ray from (x, y) towards increasing y; points within 0.0001 of a vertical
    // or horizontal edge, or exactly on a sloped one, are inside. A count below 1 gives false.
    static bool PtInPolygon(const NPoint<T>* points, int count, T x, T y);
};

template <class T>
bool NPolygon<T>::PtInPolygon(const NPoint<T>* points, int count, T x, T y)
{
    const double eps = 0.0001;
    if (count < 1)
        return false;
    long crossings = 0;
    for (int i = 0; i < count; ++i) {
        const int j = (i + 1) % count;
        const double xi = points[i].h, yi = points[i].v;
        const double xj = points[j].h, yj = points[j].v;
        if (xi == xj) {
            const bool inSpan = yj > yi ? (yi <= y && y < yj) : (yj < y && y <= yi);
            if (std::fabs(x - xi) <= eps && inSpan)
                return true;
            continue;
        }
        const bool inSpan = xj > xi ? (xi <= x && x < xj) : (xj < x && x <= xi);
        if (!inSpan)
            continue;
        if (yi == yj) {
            if (std::fabs(y - yi) <= eps)
                return true;
            if (y < yi)
                crossings += 1;
            continue;
        }
        const double ye = yi + (yj - yi) * (x - xi) / (xj - xi);
        if (ye < y)
            continue;
        if (ye == y)
            return true;
        if (std::fabs(ye - yi) <= eps) {
            const double xp = points[(i + count - 1) % count].h;
            const bool between = (xp < x && x < xj) || (xj < x && x < xp);
            crossings += between ? 1 : 2;
        }
        else if (yj > yi ? (yi <= ye && ye < yj) : (yj < ye && ye <= yi)) {
            crossings += 1;
        }
    }
    return (crossings & 1) != 0;
}
