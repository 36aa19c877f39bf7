// WBandSupport.h (qorOlderLayer)
// What the sampler and special-colour wrappers share: band rectangles and the coloration's
// item block.
#pragma once

#include "qorTypes.h"

#include <cstddef>
#include <cstring>

class CColorationItem;

namespace wband
{

// The band's rectangle moved to the origin.
inline qorTypes::VRect localRect(const qorTypes::TImageRect& band)
{
    return {0, 0, band.bounds.bottom - band.bounds.top, band.bounds.right - band.bounds.left};
}

inline bool sameSize(const qorTypes::VRect& a, const qorTypes::VRect& b)
{
    return a.bottom == b.bottom && a.right == b.right;
}

// The list's pointers lie unaligned in its block.
inline CColorationItem* itemAt(const char* items, int index)
{
    CColorationItem* item = nullptr;
    std::memcpy(&item, items + size_t(index) * sizeof(item), sizeof(item));
    return item;
}

} // namespace wband
