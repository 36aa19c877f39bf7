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

    // The same test for the points of one x, prepared once: what each of the N edges does there,
    // so that each y costs a few comparisons. PtInColumn gives PtInPolygon's answer.
    template <int N>
    struct Column
    {
        enum Kind { kNothing, kOnVertical, kHorizontal, kSloped };
        struct Edge
        {
            Kind kind;
            int add;        // crossings of a sloped edge when the ray meets it
            double at;      // y of a horizontal edge, or where a sloped one is met
            double from;    // span of a vertical edge the point lies on
            double to;
        };
        Edge edges[N];
    };

    template <int N>
    static void PrepareColumn(const NPoint<T>* points, T x, Column<N>* column);
    template <int N>
    static bool PtInColumn(const Column<N>& column, T y);

private:
    static constexpr double kEpsilon = 0.0001;
};

template <class T>
bool NPolygon<T>::PtInPolygon(const NPoint<T>* points, int count, T x, T y)
{
    const double eps = kEpsilon;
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

// Every decision of PtInPolygon that does not depend on y is taken here; a point on the
// boundary is inside whatever the other edges count, so the edges' order does not matter.
template <class T>
template <int N>
void NPolygon<T>::PrepareColumn(const NPoint<T>* points, T x, Column<N>* column)
{
    using C = Column<N>;
    const double eps = kEpsilon;
    for (int i = 0; i < N; ++i) {
        typename C::Edge& e = column->edges[i];
        e = {C::kNothing, 0, 0, 0, 0};
        const int j = (i + 1) % N;
        const double xi = points[i].h, yi = points[i].v;
        const double xj = points[j].h, yj = points[j].v;
        if (xi == xj) {
            if (std::fabs(x - xi) <= eps) {
                e.kind = C::kOnVertical;
                e.from = yi;
                e.to = yj;
            }
            continue;
        }
        const bool inSpan = xj > xi ? (xi <= x && x < xj) : (xj < x && x <= xi);
        if (!inSpan)
            continue;
        if (yi == yj) {
            e.kind = C::kHorizontal;
            e.at = yi;
            continue;
        }
        const double ye = yi + (yj - yi) * (x - xi) / (xj - xi);
        e.kind = C::kSloped;
        e.at = ye;
        if (std::fabs(ye - yi) <= eps) {
            const double xp = points[(i + N - 1) % N].h;
            const bool between = (xp < x && x < xj) || (xj < x && x < xp);
            e.add = between ? 1 : 2;
        }
        else if (yj > yi ? (yi <= ye && ye < yj) : (yj < ye && ye <= yi)) {
            e.add = 1;
        }
    }
}

template <class T>
template <int N>
bool NPolygon<T>::PtInColumn(const Column<N>& column, T y)
{
    using C = Column<N>;
    long crossings = 0;
    for (const typename C::Edge& e : column.edges) {
        switch (e.kind) {
        case C::kNothing:
            break;
        case C::kOnVertical:
            if (e.to > e.from ? (e.from <= y && y < e.to) : (e.to < y && y <= e.from))
                return true;
            break;
        case C::kHorizontal:
            if (std::fabs(y - e.at) <= kEpsilon)
                return true;
            if (y < e.at)
                crossings += 1;
            break;
        case C::kSloped:
            // Met above the point: its crossings; met at the point: on the boundary. A NaN
            // meeting point is neither.
            if (y < e.at)
                crossings += e.add;
            else if (y == e.at)
                return true;
            break;
        }
    }
    return (crossings & 1) != 0;
}
