// NRect.cpp (qorOffscreen)

#include "NRect.h"

#include "NSaturating.h"

#include <algorithm>
#include <limits>

namespace
{

// One axis of the walk: the next cell along it, or the next line across it.
struct Axis
{
    long* lo;
    long* hi;
    long boundsLo;
    long boundsHi;
    long step;
    long origin;
};

}

template <>
bool NRect<long>::IterateNext(NRect<long>& cell, long stepH, long stepV, long originH,
                              long originV, bool across, int* column, int* row) const
{
    // A step of 0 would divide by zero below and never advance.
    if (stepH <= 0 || stepV <= 0) {
        cell = NRect<long>{0, 0, 0, 0};
        return false;
    }
    Axis h{&cell.left, &cell.right, left, right, stepH, originH};
    Axis v{&cell.top, &cell.bottom, top, bottom, stepV, originV};
    Axis& along = across ? h : v;
    Axis& other = across ? v : h;
    int* alongCounter = across ? column : row;
    int* otherCounter = across ? row : column;
    // Cell ends are clipped to the bounds, so the end of a line is met exactly and equality is
    // enough.
    if (*along.hi != along.boundsHi) {
        *along.lo = *along.hi;
        *along.hi = std::min(SaturatingAdd(*along.hi, along.step), along.boundsHi);
        if (alongCounter)
            ++*alongCounter;
        return true;
    }
    // Counted before the end test, so after the last cell this counter stands one past the last
    // line.
    if (otherCounter)
        ++*otherCounter;
    if (*other.hi == other.boundsHi) {
        cell = NRect<long>{0, 0, 0, 0};
        return false;
    }
    *other.lo = *other.hi;
    *other.hi = std::min(SaturatingAdd(*other.hi, other.step), other.boundsHi);
    // Kept above the lowest long, whose negation would overflow.
    const long origin = std::max(along.origin, -std::numeric_limits<long>::max());
    // A new line opens with a partial cell up to the next grid line: bounds 10 to 50, step 20 and
    // origin 0 give offset 10, a cell from 10 to 20 and counter 0; the next cells end at 40 and
    // 50.
    const long offset = SaturatingAdd(along.boundsLo, -origin);
    *along.lo = along.boundsLo;
    *along.hi = std::min(SaturatingAdd(along.boundsLo, along.step - offset % along.step), along.boundsHi);
    if (alongCounter)
        *alongCounter = static_cast<int>(offset / along.step);
    return true;
}
