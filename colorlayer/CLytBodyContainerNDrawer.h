// CLytBodyContainerNDrawer.h (qorOlderLayer)
// Draws the body of a layout sheet as a grid of cells, one data record in each, on the band's
// offscreen.

#pragma once

#include "CLytNDrawer.h"

#include <cstdint>

class CContainerMarked;
class CLayout;
class CLayoutBody;
class CLayoutFillData;

// The data of UpdateOffscreen and UpdateDraw. Rows or columns -1 are unlimited.
struct TLytBodyNDrawerData
{
    CContainerMarked* records;      // the data records with their mark bits
    CLayout* layout;
    CLayoutFillData* filler;        // fills the body's fields for one record
    int64_t rows;                   // cells per column on a page
    int64_t columns;                // cells per row on a page
    int64_t page;                   // from 1
    uint8_t across;                 // 1: records run along a row first
    uint8_t skipDisabled;           // records with mark bit 4 take no cell
    uint8_t skipFirst;              // the first record takes no cell
    int64_t gapH;
    int64_t gapV;
    double scale;
    uint8_t markSelected;           // records with mark bit 1 get the selection background
    uint8_t colourSelection;        // 0: the selection colour's grey value is used
};

class CLytBodyContainerNDrawer : public CLytNDrawer
{
public:
    // Mark bits of the records.
    static constexpr int kMarkSelected = 1;
    static constexpr int kMarkDisabled = 4;
    static constexpr int kMarkNoTemporal = 8;

    // Null colours take the defaults: white lines, black second colour, no unselected
    // background, middle-grey selection, black text.
    explicit CLytBodyContainerNDrawer(NRGBColor* line = nullptr, NRGBColor* second = nullptr,
                                      NRGBColor* unselected = nullptr,
                                      NRGBColor* selection = nullptr,
                                      NRGBColor* text = nullptr);
    ~CLytBodyContainerNDrawer() override;

    // data is a TLytBodyNDrawerData; returns 0.
    int UpdateDraw(const NRect<long>& rect, NDrawer* drawer, void* data) override;

protected:
    struct Walk;

    // The record shown by the cell in walk column j and row i, or -1 for an empty cell.
    long _recordOf(const Walk& walk, long j, long i);
    // Draws one record's cell; 0, or the code of a fill the filler refused.
    int _drawCell(const Walk& walk, NDrawer* drawer, const NRect<long>& cell, long record);

    NRGBColor mLineColor;
    NRGBColor mSecondColor;
    NRGBColor mUnselectedColor;
    bool mHasUnselected = false;
    NRGBColor mSelectionColor;
    NRGBColor mTextColor;
};
