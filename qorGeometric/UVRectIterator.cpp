// UVRectIterator.cpp (qorGeometric)

#include "UVRectIterator.h"

using qorTypes::VRect;
using UVRectIteratorDetail::cellIndex;
using UVRectIteratorDetail::fromOrigin;
using UVRectIteratorDetail::nextTile;

namespace {

uint64_t ceilDiv(uint64_t value, uint64_t size)
{
    // Testing the remainder avoids the usual value + size - 1, which could wrap; 10 by 4 gives 3.
    return value / size + (value % size != 0 ? 1 : 0);
}

} // namespace

void UVRectIterator::InitialVRect(const VRect* area, VRect* tile, unsigned long* column,
                                  unsigned long* row, uint64_t width, uint64_t height,
                                  int64_t originH, int64_t originV)
{
    // The counters set after this are grid positions counted from the origin, not from the area:
    // with origin 0 and width 10, a left edge of 25 starts at column 2.
    InitialVRect(area, tile, width, height, originH, originV);
    *column = cellIndex(area->left, originH, width);
    *row = cellIndex(area->top, originV, height);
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
    // The first tile may be cut short by the area's left edge, so it is counted apart; the rest
    // begins on a grid line. For 5..25 with width 10 and origin 0 the rest is 15, giving 2 + 1 = 3
    // columns. An empty area still counts one.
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
    // Three columns and two rows therefore give 4 * 3 = 12.
    return (static_cast<uint64_t>(columns) + 1) * (static_cast<uint64_t>(rows) + 1);
}

// The last indices are inclusive while right and bottom are exclusive, hence the minus one: a
// right edge of 20 with width 10 ends in column 1. Both edges must lie after the origin, or the
// unsigned subtraction wraps.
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
    // Top and left drop back to the grid line at or before them: 25 with height 10 and origin 0
    // becomes 20.
    area->top = static_cast<int32_t>(area->top - fromOrigin(area->top, originV) % height);
    area->left = static_cast<int32_t>(area->left - fromOrigin(area->left, originH) % width);
    // Subtracting one first leaves an edge that is already on a grid line where it is: with height
    // 10 and origin 0, 30 stays 30 and 31 becomes 40.
    area->bottom = static_cast<int32_t>(
        ((fromOrigin(area->bottom, originV) - 1) / height + 1) * height + originV);
    area->right = static_cast<int32_t>(
        ((fromOrigin(area->right, originH) - 1) / width + 1) * width + originH);
}
