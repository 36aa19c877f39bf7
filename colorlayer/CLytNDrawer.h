// CLytNDrawer.h (qorOlderLayer)
// The base of the layout sheet drawers: owns an offscreen bitmap kept at the size of the band
// rectangle, clears it and lets the subclass paint its part of the sheet on it.

#pragma once

#include "NPoint.h"
#include "NRGBColor.h"
#include "NRect.h"

#include <cstdint>

class NDrawer;
class NOffscreen;

class CLytNDrawer
{
public:
    CLytNDrawer();
    CLytNDrawer(const CLytNDrawer&) = delete;
    CLytNDrawer& operator=(const CLytNDrawer&) = delete;
    virtual ~CLytNDrawer();

    // Makes the offscreen as large as rect (an offscreen of another size is replaced), clears
    // it, fills it with background when given and paints rect on it; UpdateDraw's code, a
    // thrown integer, or -108 for no drawer or any other failure.
    virtual int UpdateOffscreen(const NRect<long>& rect, void* data, NRGBColor* background);
    // Draws the offscreen with its top-left corner at (v, h) of target; 0, a thrown integer or
    // -108.
    virtual int DrawOffscreen(long h, long v, NDrawer* target);
    // Null before the first update.
    virtual NOffscreen* GetOffscreen();
    // Paints the part of the sheet given by rect (page pixels) on drawer, whose pixel (0, 0) is
    // the rectangle's top-left corner.
    virtual int UpdateDraw(const NRect<long>& rect, NDrawer* drawer, void* data) = 0;

    virtual void InitLytNDrawer();
    virtual void DisposeLytNDrawer();

protected:
    // Draws the right and bottom edges of a cell of w x h at the drawer's origin.
    static void _drawCellEdges(NDrawer* drawer, const NRGBColor& colour, long w, long h);

    NOffscreen* mOffscreen = nullptr;
    int64_t mWidth = 0;
    int64_t mHeight = 0;
};
