// NRect.h (qorRapport)
// The rectangle of the repeat library: top, left, bottom, right; bottom and right exclusive.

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
};
