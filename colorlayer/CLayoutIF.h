// CLayoutIF.h (qorOlderLayer)
// The layout filter: draws a layout's body into a band as a grid of tiles, one coloration item
// per tile, each tile filled with its item's data before the body's items draw.

#pragma once

#include "CImageFilter.h"

#include <cstdint>

class CColorationMarked;
class CLayout;
class CLayoutFillData;

// The filter's record, copied whole by SetFilterData before every band.
struct TLayoutFilterData
{
    CColorationMarked* marks;       // the items' marks; never null when Filter runs
    CLayout* layout;
    CLayoutFillData* filler;        // puts one item's data into the body
    int32_t rows;                   // tile rows that take items; -1 unlimited
    int32_t columns;                // tile columns that take items; -1 unlimited
    int32_t page;                   // from 1; earlier pages hold rows x columns items each
    uint8_t rowOrder;               // non-zero: items run along the rows
    uint8_t skipMarked;             // non-zero: items with mark 4 take no tile
    uint8_t skipBackground;         // non-zero: item 0 takes no tile
    int32_t gapH;                   // pixels added to the body width
    int32_t gapV;                   // pixels added to the body height
    double scale;
    int16_t colourMode;             // of the band: 1 grey, 3 RGB, 4 CMYK, 9 Lab
    char profile[64];
    uint8_t drawingFlag;
    int32_t intent;
    uint8_t blackPoint;
};

class CLayoutIF : public CImageFilter
{
public:
    // Marks the filter reads: 4 the item is left out when counting (skip marked), 8 the
    // item's tile stays empty.
    static constexpr int kMarkSkip = 4;
    static constexpr int kMarkHidden = 8;

    CLayoutIF();
    ~CLayoutIF() override;

    // Copies a whole TLayoutFilterData.
    void SetFilterData(char* data) override;
    // Draws the tiles that meet the destination band; the source and both rectangles are not
    // used. 0, or the first failure of an item's drawing.
    int16_t Filter(qorTypes::TImageRect* src, qorTypes::TImageRect* dst, qorTypes::VRect* srcRect,
                   qorTypes::VRect* dstRect) override;

private:
    struct Walk;

    // What the walk over the band needs; false when there is nothing to draw.
    bool _beginWalk(qorTypes::TImageRect* dst, Walk& walk) const;
    // The item number of the tile at grid column c and row r, or -1 when it takes none.
    int _tileNumber(int c, int r, int64_t basePage) const;
    // The position in the items of tile number k, after the skipped items; -1 for none.
    int _itemPosition(int k, int count, int first) const;
    // Fills and draws one tile; the drawing's result.
    int16_t _drawTile(const Walk& walk, const qorTypes::VRect& tile, int item,
                      qorTypes::TImageRect* band);

    TLayoutFilterData mData;
};
