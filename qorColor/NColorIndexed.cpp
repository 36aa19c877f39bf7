// NColorIndexed.cpp (qorColor)

#include "NColorIndexed.h"

QOR_IMPLEMENT_CREATABLE_CLASS(NColorIndexed, NColor)

NColorIndexed& NColorIndexed::operator=(const NColorIndexed& other)
{
    // The base assignment copies only the colour, so the index follows separately.
    NColor::operator=(other);
    mIndex = other.mIndex;
    return *this;
}
