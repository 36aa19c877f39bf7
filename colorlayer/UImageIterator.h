// UImageIterator.h (qorOlderLayer)
// Cuts an area into the tiles of a grid and walks them; the caller's tile (and, in the indexed
// forms, its column and row) is the whole state of a walk.

#pragma once

#include "qorTypes.h"

#include <cstdint>

// Grid lines lie at ox + k * w and oy + k * h; areas are expected at or after the origin.
// A tile size w or h <= 0 gives an empty first tile, no next tile and a count of 0.
class UImageIterator
{
public:
    static void InitialVRect(const qorTypes::VRect* area, qorTypes::VRect* tile, int w, int h,
                             int ox, int oy);
    // byRows non-zero: along the row first. False, with the tile cleared, after the last.
    static bool NextVRect(const qorTypes::VRect* area, qorTypes::VRect* tile, int w, int h,
                          int ox, int oy, uint8_t byRows);
    static int CountVRects(const qorTypes::VRect* area, int w, int h, int ox, int oy);

    static void InitialVRect(const qorTypes::VRect* area, qorTypes::VRect* tile, int* col,
                             int* row, int w, int h, int ox, int oy);
    // When the walk ends, row (by rows) or col (by columns) has moved on once more.
    static bool NextVRect(const qorTypes::VRect* area, qorTypes::VRect* tile, int* col,
                          int* row, int w, int h, int ox, int oy, uint8_t byRows);
    static int CountVRects(const qorTypes::VRect* area, int* cols, int* rows, int w, int h,
                           int ox, int oy);

    // Grid indices of the first and last tiles (all 0 for a tile size <= 0).
    static void IndexVRect(const qorTypes::VRect* area, int* firstCol, int* firstRow,
                           int* lastCol, int* lastRow, int w, int h, int ox, int oy);
    // Widens the area outward to grid lines; returns the first row index before widening.
    // A tile size <= 0 leaves the area and returns 0.
    static int AdjustVRect(qorTypes::VRect* area, int w, int h, int ox, int oy);
};
