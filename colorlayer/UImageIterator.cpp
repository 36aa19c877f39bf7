// UImageIterator.cpp (qorOlderLayer)

#include "UImageIterator.h"

#include <algorithm>

// Arithmetic runs in 64 bits; every stored edge is clipped to the area, so it fits again.
namespace {

using qorTypes::VRect;

// Guards the divisions and remainders below: every public method tests the tile size here,
// directly or through the overload it calls, before a helper divides by it.
bool validSize(int w, int h)
{
    return w > 0 && h > 0;
}

// End of the grid cell that holds start, clipped to the area's end.
int32_t cellEnd(int64_t start, int64_t areaEnd, int64_t size, int64_t origin)
{
    return static_cast<int32_t>(std::min(areaEnd, start + size - (start - origin) % size));
}

int32_t stepEnd(int64_t start, int64_t areaEnd, int64_t size)
{
    // Needs no origin, because start is the end of an earlier tile that was not cut by the area
    // and so already lies on a grid line.
    return static_cast<int32_t>(std::min(areaEnd, start + size));
}

int firstIndex(int64_t start, int64_t size, int64_t origin)
{
    // Division truncates towards zero, which is the cell index only from the origin on: 25 with
    // size 10 and origin 3 gives 2.
    return static_cast<int>((start - origin) / size);
}

// Cells from start to areaEnd: the first, the whole ones after it and a partial last one.
int64_t cells(int64_t start, int64_t areaEnd, int64_t size, int64_t origin)
{
    // For 25 to 60 with size 10 and origin 3 the first cell ends at 33 and leaves 27: two whole
    // cells and a partial one, 4 in all.
    const int64_t rest = areaEnd - cellEnd(start, areaEnd, size, origin);
    return 1 + rest / size + (rest % size != 0 ? 1 : 0);
}

// Tells the indexed NextVRect which index to move; the plain form only looks for End.
enum class Step { Along, NextLine, End };

// Moves the tile along its row (or column) or to the start of the next one.
Step advance(const VRect& area, VRect& tile, int w, int h, int ox, int oy, bool byRows)
{
    if (byRows) {
        // Ends are clipped exactly to the area, so equality marks the last tile. The caller must
        // therefore pass the same area and an untouched tile on each call.
        if (tile.right != area.right) {
            tile.left = tile.right;
            tile.right = stepEnd(tile.left, area.right, w);
            return Step::Along;
        }
        if (tile.bottom == area.bottom)
            return Step::End;
        tile.top = tile.bottom;
        tile.bottom = stepEnd(tile.top, area.bottom, h);
        tile.left = area.left;
        // The area may begin inside a cell, so the first tile of each row is measured from the
        // origin again.
        tile.right = cellEnd(area.left, area.right, w, ox);
        return Step::NextLine;
    }
    if (tile.bottom != area.bottom) {
        tile.top = tile.bottom;
        tile.bottom = stepEnd(tile.top, area.bottom, h);
        return Step::Along;
    }
    if (tile.right == area.right)
        return Step::End;
    tile.left = tile.right;
    tile.right = stepEnd(tile.left, area.right, w);
    tile.top = area.top;
    tile.bottom = cellEnd(area.top, area.bottom, h, oy);
    return Step::NextLine;
}

} // namespace

void UImageIterator::InitialVRect(const VRect* area, VRect* tile, int w, int h, int ox, int oy)
{
    if (!validSize(w, h)) {
        *tile = VRect{0, 0, 0, 0};
        return;
    }
    // The first tile starts at the area's corner, not at a grid line, and may be smaller than w by
    // h.
    tile->top = area->top;
    tile->left = area->left;
    tile->bottom = cellEnd(area->top, area->bottom, h, oy);
    tile->right = cellEnd(area->left, area->right, w, ox);
}

bool UImageIterator::NextVRect(const VRect* area, VRect* tile, int w, int h, int ox, int oy,
                               uint8_t byRows)
{
    if (!validSize(w, h) || advance(*area, *tile, w, h, ox, oy, byRows != 0) == Step::End) {
        *tile = VRect{0, 0, 0, 0};
        return false;
    }
    return true;
}

int UImageIterator::CountVRects(const VRect* area, int w, int h, int ox, int oy)
{
    int cols = 0;
    int rows = 0;
    return CountVRects(area, &cols, &rows, w, h, ox, oy);
}

void UImageIterator::InitialVRect(const VRect* area, VRect* tile, int* col, int* row, int w,
                                  int h, int ox, int oy)
{
    InitialVRect(area, tile, w, h, ox, oy);
    if (!validSize(w, h)) {
        *col = *row = 0;
        return;
    }
    *col = firstIndex(area->left, w, ox);
    *row = firstIndex(area->top, h, oy);
}

bool UImageIterator::NextVRect(const VRect* area, VRect* tile, int* col, int* row, int w,
                               int h, int ox, int oy, uint8_t byRows)
{
    if (!validSize(w, h)) {
        *tile = VRect{0, 0, 0, 0};
        return false;
    }
    const bool alongRows = byRows != 0;
    // Lets one switch serve both walking orders: along changes with each tile, across with each
    // new line.
    int* along = alongRows ? col : row;
    int* across = alongRows ? row : col;
    switch (advance(*area, *tile, w, h, ox, oy, alongRows)) {
    case Step::Along:
        ++*along;
        return true;
    case Step::NextLine:
        ++*across;
        *along = alongRows ? firstIndex(area->left, w, ox) : firstIndex(area->top, h, oy);
        return true;
    case Step::End:
        break;
    }
    ++*across;
    *tile = VRect{0, 0, 0, 0};
    return false;
}

int UImageIterator::CountVRects(const VRect* area, int* cols, int* rows, int w, int h, int ox,
                                int oy)
{
    if (!validSize(w, h)) {
        *cols = *rows = 0;
        return 0;
    }
    *cols = static_cast<int>(cells(area->left, area->right, w, ox));
    *rows = static_cast<int>(cells(area->top, area->bottom, h, oy));
    return static_cast<int>(int64_t{*cols} * *rows);
}

// Right and bottom are exclusive, so the last tile is the one holding the edge minus 1: with size
// 10 and origin 3, right 43 gives column 3 and right 44 gives column 4.
void UImageIterator::IndexVRect(const VRect* area, int* firstCol, int* firstRow, int* lastCol,
                                int* lastRow, int w, int h, int ox, int oy)
{
    if (!validSize(w, h)) {
        *firstCol = *firstRow = *lastCol = *lastRow = 0;
        return;
    }
    *firstCol = firstIndex(area->left, w, ox);
    *firstRow = firstIndex(area->top, h, oy);
    *lastCol = firstIndex(static_cast<int64_t>(area->right) - 1, w, ox);
    *lastRow = firstIndex(static_cast<int64_t>(area->bottom) - 1, h, oy);
}

int UImageIterator::AdjustVRect(VRect* area, int w, int h, int ox, int oy)
{
    if (!validSize(w, h))
        return 0;
    const int64_t top = area->top;
    const int64_t left = area->left;
    const int64_t bottom = area->bottom;
    const int64_t right = area->right;
    area->top = static_cast<int32_t>(top - (top - oy) % h);
    area->left = static_cast<int32_t>(left - (left - ox) % w);
    // Rounds up to a grid line and keeps an edge already on one: with height 10 and origin 3,
    // bottom 44 becomes 53 while 43 stays.
    area->bottom = static_cast<int32_t>(oy + int64_t{h} * ((bottom - 1 - oy) / h + 1));
    area->right = static_cast<int32_t>(ox + int64_t{w} * ((right - 1 - ox) / w + 1));
    return firstIndex(top, h, oy);
}
