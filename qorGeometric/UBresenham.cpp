// UBresenham.cpp (qorGeometric)

#include "UBresenham.h"

#include <cstdint>

using qorTypes::Point;
using qorTypes::VPoint;

namespace {

long direction(long from, long to)
{
    // Compares instead of subtracting, so ends that lie very far apart cannot overflow; the result
    // is 1, 0 or -1.
    return (to > from) - (to < from);
}

// The index is not checked here; trace tests the capacity before its first call.
template <class P, class Coord> void put(P* out, long index, long x, long y)
{
    // Stored truncated to the point type's width.
    out[index].h = static_cast<Coord>(static_cast<unsigned long>(x));
    out[index].v = static_cast<Coord>(static_cast<unsigned long>(y));
}

inline unsigned long distance(long a, long b)
{
    return a <= b ? static_cast<unsigned long>(b) - static_cast<unsigned long>(a)
                  : static_cast<unsigned long>(a) - static_cast<unsigned long>(b);
}

// The number of points, or 0 when they do not fit.
template <class P, class Coord>
long trace(P* out, long capacity, long x0, long y0, long x1, long y1)
{
    // Distances taken unsigned: the ends may lie the whole long range apart.
    const unsigned long n = distance(x0, x1);
    const unsigned long m = distance(y0, y1);
    // The longer axis moves at every step, so a line has steps + 1 points and the capacity must
    // exceed steps. From (0, 0) to (5, 2) steps is 5, and a capacity of 5 is refused.
    const unsigned long steps = n > m ? n : m;
    // The sign test comes first because a negative capacity would turn into a huge unsigned value.
    if (capacity <= 0 || steps >= static_cast<unsigned long>(capacity))
        return 0;
    const long sx = direction(x0, x1), sy = direction(y0, y1);
    const long ln = static_cast<long>(n), lm = static_cast<long>(m);
    long x = x0, y = y0;
    put<P, Coord>(out, 0, x, y);
    // The steep case: y advances every time and x only when the error term says so.
    if (ln < lm) {
        long e = 2 * ln - lm;
        for (long i = 1; i <= lm; ++i) {
            y += sy;
            if (e >= 0)
                x += sx;
            put<P, Coord>(out, i, x, y);
            e += e < 0 ? 2 * ln : 2 * (ln - lm);
        }
    } else {
        // The sign of e decides whether y moves too. For (0, 0) to (5, 2) e starts at -1 and runs
        // 3, -3, 1, -5, which gives y = 0, 0, 1, 1, 2, 2.
        long e = 2 * lm - ln;
        for (long i = 1; i <= ln; ++i) {
            x += sx;
            if (e >= 0)
                y += sy;
            put<P, Coord>(out, i, x, y);
            e += e < 0 ? 2 * lm : 2 * (lm - ln);
        }
    }
    return static_cast<long>(steps) + 1;
}

} // namespace

long UBresenham::Calculate(Point* out, long capacity, long x0, long y0, long x1, long y1)
{
    return trace<Point, int16_t>(out, capacity, x0, y0, x1, y1) > 0 ? 0 : -1;
}

long UBresenham::CalculateV2(Point* out, long capacity, long x0, long y0, long x1, long y1)
{
    return trace<Point, int16_t>(out, capacity, x0, y0, x1, y1);
}

long UBresenham::Calculate32V2(VPoint* out, long capacity, long x0, long y0, long x1, long y1)
{
    return trace<VPoint, int32_t>(out, capacity, x0, y0, x1, y1);
}
