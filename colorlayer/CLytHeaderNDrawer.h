// CLytHeaderNDrawer.h (qorOlderLayer)
// Draws the header of a layout sheet, filled with record 0, on the band's offscreen.

#pragma once

#include "CLytNDrawer.h"

class CLayout;
class CLayoutFillData;

// The data of UpdateOffscreen and UpdateDraw.
struct TLytHeaderNDrawerData
{
    CLayout* layout;
    CLayoutFillData* filler;
    double scale;
};

class CLytHeaderNDrawer : public CLytNDrawer
{
public:
    CLytHeaderNDrawer();
    ~CLytHeaderNDrawer() override;

    // data is a TLytHeaderNDrawerData; returns 0.
    int UpdateDraw(const NRect<long>& rect, NDrawer* drawer, void* data) override;
};
