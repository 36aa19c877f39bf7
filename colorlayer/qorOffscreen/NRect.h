// NRect.h (qorOffscreen)
// A rectangle of four fields: top, left, bottom, right; bottom and right exclusive.

#pragma once

template <class T>
struct NRect
{
    T top;
    T left;
    T bottom;
    T right;

    T Width() const { return right - left; }
    T Height() const { return bottom - top; }
    bool IsEmpty() const { return top >= bottom || left >= right; }
    bool operator==(const NRect& o) const
    {
        return top == o.top && left == o.left && bottom == o.bottom && right == o.right;
    }
    bool operator!=(const NRect& o) const { return !(*this == o); }

    // Called on the bounds: moves cell (the current grid cell clipped to the bounds) to the
    // next cell of a grid of stepH x stepV anchored at (originH, originV), along rows when
    // across is set, else down columns, and updates the counters that are not null. False, with
    // cell (0, 0, 0, 0), after the last cell.
    bool IterateNext(NRect& cell, T stepH, T stepV, T originH, T originV, bool across,
                     int* column, int* row) const;
};

template <>
bool NRect<long>::IterateNext(NRect<long>& cell, long stepH, long stepV, long originH,
                              long originV, bool across, int* column, int* row) const;
