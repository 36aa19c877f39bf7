// UVRectIterator.cpp (qorGeometric)

#include "UVRectIterator.h"

#include <algorithm>

using qorTypes::VRect;

namespace {

// Offsets and cell indices are taken on the difference to the origin as an unsigned value.
uint64_t fromOrigin(int32_t x, int64_t origin)
{
    return static_cast<uint64_t>(static_cast<int64_t>(x) - origin);
}

uint64_t cellIndex(int32_t x, int64_t origin, uint64_t size)
{
    return fromOrigin(x, origin) / size;
}

// The grid line after x, capped by the bound before it is stored, so that a line beyond the
// 32-bit range never wraps into the tile.
int32_t nextLine(int32_t x, int64_t origin, uint64_t size, int32_t bound)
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

uint64_t ceilDiv(uint64_t value, uint64_t size)
{
    return value / size + (value % size != 0 ? 1 : 0);
}

// One step of the walk; the plain form passes no counters and skips their upkeep.
template <bool Indexed>
inline bool nextTile(const VRect* area, VRect* tile, unsigned long* column, unsigned long* row,
                     uint64_t width, uint64_t height, int64_t originH, int64_t originV,
                     unsigned char rowFirst)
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
            *tile = VRect{0, 0, 0, 0};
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
        *tile = VRect{0, 0, 0, 0};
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

} // namespace

void UVRectIterator::InitialVRect(const VRect* area, VRect* tile, uint64_t width, uint64_t height,
                                  int64_t originH, int64_t originV)
{
    tile->top = area->top;
    tile->left = area->left;
    tile->right = nextLine(area->left, originH, width, area->right);
    tile->bottom = nextLine(area->top, originV, height, area->bottom);
}

void UVRectIterator::InitialVRect(const VRect* area, VRect* tile, unsigned long* column,
                                  unsigned long* row, uint64_t width, uint64_t height,
                                  int64_t originH, int64_t originV)
{
    InitialVRect(area, tile, width, height, originH, originV);
    *column = cellIndex(area->left, originH, width);
    *row = cellIndex(area->top, originV, height);
}

bool UVRectIterator::_NextVRect(const VRect* area, VRect* tile, uint64_t width, uint64_t height,
                                int64_t originH, int64_t originV, unsigned char rowFirst)
{
    return nextTile<false>(area, tile, nullptr, nullptr, width, height, originH, originV, rowFirst);
}

bool UVRectIterator::NextVRect(const VRect* area, VRect* tile, unsigned long* column,
                               unsigned long* row, uint64_t width, uint64_t height, int64_t originH,
                               int64_t originV, unsigned char rowFirst)
{
    return nextTile<true>(area, tile, column, row, width, height, originH, originV, rowFirst);
}

void UVRectIterator::CountVRects(const VRect* area, unsigned long* columns, unsigned long* rows,
                                 uint64_t width, uint64_t height, int64_t originH, int64_t originV)
{
    VRect first;
    InitialVRect(area, &first, width, height, originH, originV);
    const uint64_t restW = static_cast<uint64_t>(static_cast<int64_t>(area->right) - first.right);
    const uint64_t restH = static_cast<uint64_t>(static_cast<int64_t>(area->bottom) - first.bottom);
    *columns = ceilDiv(restW, width) + 1;
    *rows = ceilDiv(restH, height) + 1;
}

uint64_t UVRectIterator::CountVRects(const VRect* area, uint64_t width, uint64_t height,
                                     int64_t originH, int64_t originV)
{
    unsigned long columns = 0;
    unsigned long rows = 0;
    CountVRects(area, &columns, &rows, width, height, originH, originV);
    return (static_cast<uint64_t>(columns) + 1) * (static_cast<uint64_t>(rows) + 1);
}

void UVRectIterator::IndexVRect(const VRect* area, unsigned long* firstColumn,
                                unsigned long* firstRow, unsigned long* lastColumn,
                                unsigned long* lastRow, uint64_t width, uint64_t height,
                                int64_t originH, int64_t originV)
{
    *firstColumn = cellIndex(area->left, originH, width);
    *firstRow = cellIndex(area->top, originV, height);
    *lastColumn = (fromOrigin(area->right, originH) - 1) / width;
    *lastRow = (fromOrigin(area->bottom, originV) - 1) / height;
}

void UVRectIterator::AdjustVRect(VRect* area, uint64_t width, uint64_t height, int64_t originH,
                                 int64_t originV)
{
    area->top = static_cast<int32_t>(area->top - fromOrigin(area->top, originV) % height);
    area->left = static_cast<int32_t>(area->left - fromOrigin(area->left, originH) % width);
    area->bottom = static_cast<int32_t>(
        ((fromOrigin(area->bottom, originV) - 1) / height + 1) * height + originV);
    area->right = static_cast<int32_t>(
        ((fromOrigin(area->right, originH) - 1) / width + 1) * width + originH);
}
