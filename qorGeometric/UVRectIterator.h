// UVRectIterator.h (qorGeometric)
// Cuts an area into the tiles of a regular grid and walks them one at a time; the caller's tile
// variable (and, in the indexed forms, its column and row) is the whole iteration state.

#pragma once

#include "qorTypes.h"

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

private:
    static bool _NextVRect(const qorTypes::VRect* area, qorTypes::VRect* tile, uint64_t width,
                           uint64_t height, int64_t originH, int64_t originV,
                           unsigned char rowFirst);
};

// The step along a row is inline: a walk takes it for nearly every tile.
inline bool UVRectIterator::NextVRect(const qorTypes::VRect* area, qorTypes::VRect* tile,
                                      uint64_t width, uint64_t height, int64_t originH,
                                      int64_t originV, unsigned char rowFirst)
{
    const int32_t right = tile->right, areaRight = area->right;
    if (rowFirst && right != areaRight && width <= UINT32_MAX) {
        const int64_t next = static_cast<int64_t>(right) + static_cast<int64_t>(width);
        tile->left = right;
        tile->right = next > areaRight ? areaRight : static_cast<int32_t>(next);
        return true;
    }
    return _NextVRect(area, tile, width, height, originH, originV, rowFirst);
}
