// NGridShared.h (qorGeometric)
// What the integer and float grids and their selections share, whatever the point type: the
// stream header and the bounds of a stored block, the refinement and coarsening of the point
// array, and the selection mask with its stream block.

#pragma once

#include "NArray2D.h"
#include "NByteOrder.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>

namespace NGridShared {

inline uint32_t ReadBig32(const char* in)
{
    uint32_t value;
    std::memcpy(&value, in, sizeof value);
    return NByteOrder::flipBytes(value);
}

inline void WriteBig32(char* out, uint32_t value)
{
    value = NByteOrder::flipBytes(value);
    std::memcpy(out, &value, sizeof value);
}

// Rows, columns and element size, big-endian.
inline void WriteHeader(char* out, int rows, int cols, int elementSize)
{
    WriteBig32(out, static_cast<uint32_t>(rows));
    WriteBig32(out + 4, static_cast<uint32_t>(cols));
    WriteBig32(out + 8, static_cast<uint32_t>(elementSize));
}

// Bytes taken by a block of rows * columns elements after its 12-byte header, or false when
// the header is unusable or the block runs past length.
inline bool BlockFits(const char* in, size_t length, uint64_t elementSize, size_t* used)
{
    if (in == nullptr || length < 12)
        return false;
    const int64_t rows = static_cast<int32_t>(ReadBig32(in));
    const int64_t cols = static_cast<int32_t>(ReadBig32(in + 4));
    if (rows < 0 || cols < 0)
        return false;
    // Both below 2^31, so their product fits in 64 bits.
    const uint64_t points = static_cast<uint64_t>(rows) * static_cast<uint64_t>(cols);
    if (points > (length - 12) / elementSize)
        return false;
    *used = static_cast<size_t>(12 + points * elementSize);
    return true;
}

// ---- Point arrays -------------------------------------------------------------------------

template <class P> void SetCorners(NArray2D<P>& grid, P p1, P p2, P p3, P p4)
{
    grid.Resize(2, 2);
    grid.At(0, 0) = p1;
    grid.At(0, 1) = p2;
    grid.At(1, 0) = p3;
    grid.At(1, 1) = p4;
}

// The corners of a grid of the given sectors; false when there is no grid to fill in.
template <class P>
bool PlaceCorners(NArray2D<P>& grid, P p1, P p2, P p3, P p4, int rowSectors, int colSectors)
{
    grid.Resize(rowSectors + 1, colSectors + 1);
    if (rowSectors < 0 || colSectors < 0 || grid.Count() == 0)
        return false;
    grid.At(0, 0) = p1;
    grid.At(0, colSectors) = p2;
    grid.At(rowSectors, 0) = p3;
    grid.At(rowSectors, colSectors) = p4;
    return true;
}

// A new row between each pair of rows, at mid(upper, lower).
template <class P, class Mid> int MultiplyRows(NArray2D<P>& grid, Mid mid)
{
    const NArray2D<P> old = grid;
    const int rows = old.Rows(), cols = old.Columns();
    if (rows < 1)
        return 1;
    grid.Resize(2 * rows - 1, cols);
    for (int k = 0; k < rows; ++k)
        for (int j = 0; j < cols; ++j) {
            grid.At(2 * k, j) = old.At(k, j);
            if (k + 1 < rows)
                grid.At(2 * k + 1, j) = mid(old.At(k, j), old.At(k + 1, j));
        }
    return 1;
}

template <class P, class Mid> int MultiplyColumns(NArray2D<P>& grid, Mid mid)
{
    const NArray2D<P> old = grid;
    const int rows = old.Rows(), cols = old.Columns();
    if (cols < 1)
        return 1;
    grid.Resize(rows, 2 * cols - 1);
    for (int i = 0; i < rows; ++i)
        for (int k = 0; k < cols; ++k) {
            grid.At(i, 2 * k) = old.At(i, k);
            if (k + 1 < cols)
                grid.At(i, 2 * k + 1) = mid(old.At(i, k), old.At(i, k + 1));
        }
    return 1;
}

// Every other row; 0 for an even count.
template <class P> int DivideRows(NArray2D<P>& grid)
{
    const int rows = grid.Rows(), cols = grid.Columns();
    if (rows % 2 == 0)
        return 0;
    const NArray2D<P> old = grid;
    grid.Resize((rows - 1) / 2 + 1, cols);
    for (int i = 0; i < grid.Rows(); ++i)
        for (int j = 0; j < cols; ++j)
            grid.At(i, j) = old.At(2 * i, j);
    return 1;
}

// Every other column; 0 for an even count or a single column.
template <class P> int DivideColumns(NArray2D<P>& grid)
{
    const int rows = grid.Rows(), cols = grid.Columns();
    if (cols % 2 == 0 || cols < 3)
        return 0;
    const NArray2D<P> old = grid;
    grid.Resize(rows, (cols - 1) / 2 + 1);
    for (int i = 0; i < rows; ++i)
        for (int j = 0; j < grid.Columns(); ++j)
            grid.At(i, j) = old.At(i, 2 * j);
    return 1;
}

template <class P> int GetPoint(const NArray2D<P>& grid, int row, int col, P* p)
{
    if (!grid.Contains(row, col))
        return 0;
    *p = grid.At(row, col);
    return 1;
}

template <class P> int SetPoint(NArray2D<P>& grid, int row, int col, P p)
{
    if (!grid.Contains(row, col))
        return 0;
    grid.At(row, col) = p;
    return 1;
}

// ---- Selection masks ----------------------------------------------------------------------

using Mask = NArray2D<unsigned char>;

// The mask brought to the grid's size, its contents cleared; false when it cannot be
// allocated.
inline bool ResizeMask(Mask& mask, int rows, int cols)
{
    try {
        mask.Resize(rows, cols);
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

inline int ExistSelection(const Mask& mask)
{
    const unsigned char* m = mask.Data();
    return std::any_of(m, m + mask.Count(), [](unsigned char b) { return b != 0; }) ? 1 : 0;
}

// The mask's stream block: its header with element size 1, then the bytes.
inline void SaveMask(char* block, const Mask& mask)
{
    WriteHeader(block, mask.Rows(), mask.Columns(), 1);
    if (mask.Count() != 0)
        std::memcpy(block + 12, mask.Data(), mask.Count());
}

// -1 when the element size is not 1.
inline int LoadMask(const char* block, Mask& mask)
{
    if (static_cast<int32_t>(ReadBig32(block + 8)) != 1)
        return -1;
    mask.Reset(static_cast<int32_t>(ReadBig32(block)), static_cast<int32_t>(ReadBig32(block + 4)));
    if (mask.Count() != 0)
        std::memcpy(mask.Data(), block + 12, mask.Count());
    return 0;
}

// A grid block of gridElementSize and a mask block after it both fit in length.
inline bool SelectionFits(const char* in, size_t length, uint64_t gridElementSize)
{
    size_t gridBytes = 0, maskBytes = 0;
    return BlockFits(in, length, gridElementSize, &gridBytes) &&
           BlockFits(in + gridBytes, length - gridBytes, 1, &maskBytes);
}

} // namespace NGridShared
