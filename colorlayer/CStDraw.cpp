// CStDraw.cpp (qorOlderLayer)

#include "CStDraw.h"

// Defines the process-wide strategy pointers and a base strategy that does nothing: each Custom
// slot ignores its arguments and returns 0. A subclass takes effect by overriding slots and being
// the object that sStDraw points to.
std::atomic<CStDraw*> CStDraw::sStDraw{nullptr};
std::atomic<CStDraw*> CStDraw::sStDrawSaved{nullptr};

CStDraw::CStDraw(unsigned char makeCurrent)
{
    // Zero leaves sStDraw as it was, so a strategy can be built first and installed later.
    if (makeCurrent)
        sStDraw = this;
}

// Nothing here resets sStDraw, so it must be pointed elsewhere before the current strategy is
// deleted.
CStDraw::~CStDraw() = default;

int CStDraw::CustomGetClassID()
{
    return 0;
}

short CStDraw::CustomCheckColor(qorTypes::RGBColor*, char*)
{
    return 0;
}

short CStDraw::CustomCheckColor(unsigned char*, short, char*)
{
    return 0;
}

short CStDraw::CustomPaintRect(qorTypes::RGBColor*, qorTypes::Rect*, void*, char*)
{
    return 0;
}

short CStDraw::CustomPaintRect(unsigned char*, short, qorTypes::Rect*, void*, char*)
{
    return 0;
}

short CStDraw::CustomPaintRect(unsigned char*, short, unsigned char*, short, qorTypes::Rect*,
                               int, void*, char*, char*)
{
    return 0;
}

short CStDraw::CustomDisplayPixels(void*, qorTypes::Point)
{
    return 0;
}

short CStDraw::CustomDisplayPixels(void*, qorTypes::Rect*, qorTypes::Rect*)
{
    return 0;
}

short CStDraw::CustomDisplayPixels(qorTypes::TImageRect*, qorTypes::Point, int)
{
    return 0;
}

short CStDraw::CustomPaintTriangle(qorTypes::RGBColor*, qorTypes::Rect*)
{
    return 0;
}

short CStDraw::CustomPaintTriangle(unsigned char*, short, qorTypes::Rect*)
{
    return 0;
}
