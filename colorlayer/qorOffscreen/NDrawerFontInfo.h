// NDrawerFontInfo.h (qorOffscreen)
// Metrics of a drawer's font, in pixels at its current size.

#pragma once

struct NDrawerFontInfo
{
    double lineHeight;      // ascent + descent + leading
    double ascent;
    double descent;         // positive
    double leading;
    double maxRight;        // right edge of the font's bounding box
    double capHeight;
};
