// UNCopyBitsRapp.h (qorOlderLayer)
// Fills a band with the repeat of a tile band, and averages the colour of a repeated tile under
// a fractional rectangle.

#pragma once

#include "qorTypes.h"

#include <cstdint>

// A tile without width or height, or a tile band smaller than the record's tile rectangle,
// gives -50 from CopyRapp and weight 0 from the averages (out untouched). A tile band that does
// not hold the destination's channel range gives the copy's -1, before anything is written.
class UNCopyBitsRapp
{
public:
    // Cuts the destination's bounds into tiles anchored at its top-left corner and copies each
    // tile's pieces with the destination's channel range; the first non-zero copy result ends
    // the fill. Coordinates must fit 16 bits.
    static int16_t CopyRapp(qorTypes::TImageRect* tile, qorTypes::TImageRect* dst,
                            qorTypes::TRapportInfo* info);
    // Returns the total weight; each output channel is the weighted mean of the pieces.
    static double CalculateDitherColorRapp(qorTypes::TImageRect* tile, double x0, double y0,
                                           double x1, double y1, uint8_t* out, long channels,
                                           qorTypes::TRapportInfo* info);
    static double CalculateDitherColorLUTRapp(qorTypes::TImageRect* tile, double x0, double y0,
                                              double x1, double y1, uint8_t* out, long channels,
                                              qorTypes::TRapportInfo* info,
                                              const unsigned char* lut1,
                                              const unsigned char* lut2,
                                              const unsigned char* lut3);
};
