// UBresenham.h (qorGeometric)
// The pixel positions of a line from (x0, y0) to (x1, y1), both ends included, into a caller
// array of points (h = x, v = y, truncated to the point type's width).

#pragma once

#include "qorTypes.h"

class UBresenham
{
public:
    // 0, or -1 and nothing written when the capacity is too small.
    static long Calculate(qorTypes::Point* out, long capacity, long x0, long y0, long x1, long y1);
    // The number of points, or 0 and nothing written when the capacity is too small.
    static long CalculateV2(qorTypes::Point* out, long capacity, long x0, long y0, long x1,
                            long y1);
    static long Calculate32V2(qorTypes::VPoint* out, long capacity, long x0, long y0, long x1,
                              long y1);
};
