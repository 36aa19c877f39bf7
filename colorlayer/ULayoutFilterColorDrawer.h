// ULayoutFilterColorDrawer.h (qorOlderLayer)
// Painters of colour swatches, compositions, gradient labels and stop marks on an offscreen
// drawer, and of a single colour into an image band.

#pragma once

#include "qorTypes.h"

#include "NRect.h"

namespace qorTypes { struct TImageRect; struct TRipInkLevels; struct TRipInkColors; }

class ULayoutFilterColorDrawer
{
public:
    // The last gap colour: 8-bit Lab (L*, a* + 128, b* + 128) and a fourth byte; 0 at start.
    static unsigned char sGapLastColor[4];

    static void Draw1Color(void* drawer, qorTypes::Rect rect, unsigned char* colour, short kind,
                           long gapWidth, long gapHeight, long gapDelta, unsigned char marker,
                           char* colourProfile, char space, char* profile,
                           unsigned char preserve, long intent, char blackPoint,
                           char* proofProfile, long proofIntent, char proofBlackPoint,
                           char whitePaper, char blackInk, unsigned char softProof,
                           char gamutMarks, unsigned char* gamutColour);
    static void Filter1Color(qorTypes::TImageRect* band, long format, qorTypes::VRect rect,
                             long originH, long originV, unsigned char* colour, short kind,
                             long gapWidth, long gapHeight, long gapDelta, char* colourProfile,
                             char space, char* profile, unsigned char preserve, long intent,
                             char blackPoint, char* bandProfile, unsigned char sameSpace,
                             long bandIntent, char bandBlackPoint);
    static void Draw1Composition(void* drawer, qorTypes::Rect rect, unsigned char* colour,
                                 short kind, short compositionSpace, short arrangement,
                                 unsigned char* separator, unsigned char useCaption,
                                 char* fontName, short fontNumber, short fontSize,
                                 unsigned char fontStyle, qorTypes::RGBColor textColour,
                                 unsigned char flag, char* colourProfile, char space,
                                 char* profile, unsigned char preserve, long intent,
                                 char blackPoint, bool inks, qorTypes::TRipInkLevels* levels,
                                 qorTypes::TRipInkColors* inkColours, bool compact,
                                 bool percent, unsigned char tone);
    static void Draw1Parts(void* drawer, qorTypes::Rect rect, unsigned char* label,
                           char* fontName, short fontNumber, short fontSize,
                           unsigned char fontStyle, qorTypes::RGBColor colour);
    static void Draw1CtrlPt(void* drawer, qorTypes::Rect rect, unsigned char mark);

    // Fills the rectangle with one colour, turned into RGB first; nothing when that fails.
    static void PaintRect(void* drawer, NRect<long> rect, unsigned char* colour, short kind,
                          char* colourProfile);
    // The first colour over the rectangle, the second over its lower-right triangle.
    static void PaintRect(void* drawer, NRect<long> rect, unsigned char* colour, short kind,
                          unsigned char* colour2, short kind2, char* colourProfile,
                          char* colourProfile2);
    // The gap before a swatch of a colour close to the last one: bit 0 a left strip, bit 1 a
    // top strip; the gap colour (RGB) and rectangle are written when a bit is set.
    static long Gap1Color(qorTypes::VRect rect, unsigned char* colour, short kind,
                          long gapWidth, long gapHeight, long gapDelta, unsigned char* gapColour,
                          short* gapKind, qorTypes::VRect* gapRect, char* colourProfile);
};
