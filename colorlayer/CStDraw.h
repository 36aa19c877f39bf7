// CStDraw.h (qorOlderLayer)
// The process-wide drawing strategy of the older layer. Its drawing slots do nothing: nothing
// in the system draws through them; later strategies override the slots.

#pragma once

#include "qorTypes.h"

#include <atomic>

class CStDraw
{
public:
    // A non-zero makeCurrent makes the new object the current strategy.
    explicit CStDraw(unsigned char makeCurrent);
    // Leaves the current pointer alone.
    virtual ~CStDraw();

    virtual int CustomGetClassID();
    virtual short CustomCheckColor(qorTypes::RGBColor* colour, char* profile);
    virtual short CustomCheckColor(unsigned char* colour, short space, char* profile);
    virtual short CustomPaintRect(qorTypes::RGBColor* colour, qorTypes::Rect* rect, void* port,
                                  char* profile);
    virtual short CustomPaintRect(unsigned char* colour, short space, qorTypes::Rect* rect,
                                  void* port, char* profile);
    virtual short CustomPaintRect(unsigned char* colour, short space, unsigned char* colour2,
                                  short space2, qorTypes::Rect* rect, int kind, void* port,
                                  char* profile, char* profile2);
    virtual short CustomDisplayPixels(void* port, qorTypes::Point point);
    virtual short CustomDisplayPixels(void* port, qorTypes::Rect* source,
                                      qorTypes::Rect* destination);
    virtual short CustomDisplayPixels(qorTypes::TImageRect* band, qorTypes::Point point,
                                      int mode);
    virtual short CustomPaintTriangle(qorTypes::RGBColor* colour, qorTypes::Rect* rect);
    virtual short CustomPaintTriangle(unsigned char* colour, short space, qorTypes::Rect* rect);

    // The current strategy, and the one a temporary strategy replaced.
    static std::atomic<CStDraw*> sStDraw;
    static std::atomic<CStDraw*> sStDrawSaved;
};
