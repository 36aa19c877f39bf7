// UVRectIterator.h (qorGeometric)
// Cuts an area into the tiles of a regular grid and walks them one at a time; the caller's tile
// variable (and, in the indexed forms, its column and row) is the whole iteration state.

#pragma once

#include "qorTypes.h"

#include <algorithm>
#include <cstdint>

// Tile width pairs with left/right, height with top/bottom; grid lines lie at
// originH + k * width and originV + k * height. Width and height must not be zero. Areas are
// expected at or after the origin: before it, results follow the grid only for power-of-two sizes.
class UVRectIterator
{
public:
    static void InitialVRect(const qorTypes::VRect* area, qorTypes::VRect* tile, uint64_t width,
                             uint64_t height, int64_t originH, int64_t originV);
    static bool NextVRect(const qorTypes::VRect* area, qorTypes::VRect* tile, uint64_t width,
                          uint64_t height, int64_t originH, int64_t originV,
                          unsigned char rowFirst);
    // One column and one row more than the tiles; the indexed form is exact.
    static uint64_t CountVRects(const qorTypes::VRect* area, uint64_t width, uint64_t height,
                                int64_t originH, int64_t originV);

    static void InitialVRect(const qorTypes::VRect* area, qorTypes::VRect* tile,
                             unsigned long* column, unsigned long* row, uint64_t width,
                             uint64_t height, int64_t originH, int64_t originV);
    static bool NextVRect(const qorTypes::VRect* area, qorTypes::VRect* tile, unsigned long* column,
                          unsigned long* row, uint64_t width, uint64_t height, int64_t originH,
                          int64_t originV, unsigned char rowFirst);
    static void CountVRects(const qorTypes::VRect* area, unsigned long* columns,
                            unsigned long* rows, uint64_t width, uint64_t height, int64_t originH,
                            int64_t originV);

    static void IndexVRect(const qorTypes::VRect* area, unsigned long* firstColumn,
                           unsigned long* firstRow, unsigned long* lastColumn,
                           unsigned long* lastRow, uint64_t width, uint64_t height, int64_t originH,
                           int64_t originV);
    // Snaps the area outward onto the grid.
    static void AdjustVRect(qorTypes::VRect* area, uint64_t width, uint64_t height, int64_t originH,
                            int64_t originV);
};

// The walk is inline, so that a caller's tile can stay in registers: a walk takes a step for
// every tile.
namespace UVRectIteratorDetail {

// Offsets and cell indices are taken on the difference to the origin as an unsigned value.
inline uint64_t fromOrigin(int32_t x, int64_t origin)
{
    return static_cast<uint64_t>(static_cast<int64_t>(x)) - static_cast<uint64_t>(origin);
}

inline uint64_t cellIndex(int32_t x, int64_t origin, uint64_t size)
{
    return fromOrigin(x, origin) / size;
}

// The grid line after x, capped by the bound before it is stored, so that a line beyond the
// 32-bit range never wraps into the tile.
inline int32_t nextLine(int32_t x, int64_t origin, uint64_t size, int32_t bound)
{
    const uint64_t ahead = size - fromOrigin(x, origin) % size;
    if (bound < x || ahead > static_cast<uint64_t>(bound - static_cast<int64_t>(x)))
        return bound;
    return static_cast<int32_t>(x + static_cast<int64_t>(ahead));
}

// The step past x by one tile, capped by the bound (a step beyond 32 bits always reaches it).
inline int32_t stepBy(int32_t x, uint64_t size, int32_t bound)
{
    const int64_t step = static_cast<int64_t>(std::min<uint64_t>(size, UINT32_MAX));
    const int64_t next = static_cast<int64_t>(x) + step;
    return next > bound ? bound : static_cast<int32_t>(next);
}

// One step of the walk; the plain form passes no counters and skips their upkeep.
template <bool Indexed>
inline bool nextTile(const qorTypes::VRect* area, qorTypes::VRect* tile, unsigned long* column,
                     unsigned long* row, uint64_t width, uint64_t height, int64_t originH,
                     int64_t originV, unsigned char rowFirst)
{
    if (rowFirst) {
        if (tile->right != area->right) {
            tile->left = tile->right;
            tile->right = stepBy(tile->right, width, area->right);
            if (Indexed)
                ++*column;
            return true;
        }
        if (Indexed)
            ++*row;
        if (tile->bottom == area->bottom) {
            *tile = qorTypes::VRect{0, 0, 0, 0};
            return false;
        }
        tile->top = tile->bottom;
        tile->bottom = stepBy(tile->bottom, height, area->bottom);
        tile->left = area->left;
        tile->right = nextLine(area->left, originH, width, area->right);
        if (Indexed)
            *column = cellIndex(area->left, originH, width);
        return true;
    }
    if (tile->bottom != area->bottom) {
        tile->top = tile->bottom;
        tile->bottom = stepBy(tile->bottom, height, area->bottom);
        if (Indexed)
            ++*row;
        return true;
    }
    if (Indexed)
        ++*column;
    if (tile->right == area->right) {
        *tile = qorTypes::VRect{0, 0, 0, 0};
        return false;
    }
    tile->left = tile->right;
    tile->right = stepBy(tile->right, width, area->right);
    tile->top = area->top;
    tile->bottom = nextLine(area->top, originV, height, area->bottom);
    if (Indexed)
        *row = cellIndex(area->top, originV, height);
    return true;
}

} // namespace UVRectIteratorDetail

inline void UVRectIterator::InitialVRect(const qorTypes::VRect* area, qorTypes::VRect* tile,
                                         uint64_t width, uint64_t height, int64_t originH,
                                         int64_t originV)
{
    tile->top = area->top;
    tile->left = area->left;
    tile->right = UVRectIteratorDetail::nextLine(area->left, originH, width, area->right);
    tile->bottom = UVRectIteratorDetail::nextLine(area->top, originV, height, area->bottom);
}

inline bool UVRectIterator::NextVRect(const qorTypes::VRect* area, qorTypes::VRect* tile,
                                      uint64_t width, uint64_t height, int64_t originH,
                                      int64_t originV, unsigned char rowFirst)
{
    return UVRectIteratorDetail::nextTile<false>(area, tile, nullptr, nullptr, width, height,
                                                 originH, originV, rowFirst);
}
