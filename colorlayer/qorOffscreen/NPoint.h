// NPoint.h (qorOffscreen)
// A point: the vertical coordinate first, then the horizontal one.

#pragma once

template <class T>
struct NPoint
{
    T v;
    T h;

    bool operator==(const NPoint& o) const { return v == o.v && h == o.h; }
    bool operator!=(const NPoint& o) const { return !(*this == o); }
};
