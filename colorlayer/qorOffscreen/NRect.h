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
};
