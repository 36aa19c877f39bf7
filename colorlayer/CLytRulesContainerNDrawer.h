// CLytRulesContainerNDrawer.h (qorOlderLayer)
// Draws the rules band of a layout sheet, repeated once per column of body cells.

#pragma once

#include "CLytNDrawer.h"

#include <cstdint>

class CLayout;

// The data of UpdateOffscreen and UpdateDraw.
struct TLytRulesNDrawerData
{
    CLayout* layout;
    int64_t gapH;           // pixels added to a cell's width
    int64_t gapV;           // pixels added to a cell's height
    double scale;
    int64_t columns;        // columns of body cells; columns at or beyond it are not drawn
};

class CLytRulesContainerNDrawer : public CLytNDrawer
{
public:
    // Null colours take the defaults: white lines, black second colour, black text.
    explicit CLytRulesContainerNDrawer(NRGBColor* line = nullptr, NRGBColor* second = nullptr,
                                       NRGBColor* text = nullptr);
    ~CLytRulesContainerNDrawer() override;

    // data is a TLytRulesNDrawerData; returns 0.
    int UpdateDraw(const NRect<long>& rect, NDrawer* drawer, void* data) override;

protected:
    NRGBColor mLineColor;
    NRGBColor mSecondColor;
    NRGBColor mTextColor;
};
