// UDRapport.h (qorOlderLayer)
// The four tile pieces of a repeated area on fractional rectangles: coordinates are taken in
// thousandths of a pixel.

#pragma once

#include "qorTypes.h"

// As URapport. Area coordinates outside the 32-bit range of thousandths (or not finite) give
// mask 0.
class UDRapport
{
public:
    static void CalculateSrc4Rects(qorTypes::DRect* area, qorTypes::TRapportInfo* info,
                                   qorTypes::DRect pieces[4], int* mask);
    static void CalculateSrcAndDst4Rects(qorTypes::DRect* area, qorTypes::TRapportInfo* info,
                                         qorTypes::DRect srcPieces[4],
                                         qorTypes::DRect dstPieces[4], int* mask);
};
