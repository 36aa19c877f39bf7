// URapport.h (qorOlderLayer)
// Cuts a rectangle of a repeated area into at most four pieces of the repeat tile (16-bit).

#pragma once

#include "qorTypes.h"

// Bit i of the mask says that piece i is filled. Positions inside the tile count from 0, so the
// tile rectangle is expected to start at (0, 0). A tile without width or height gives mask 0.
class URapport
{
public:
    static void CalculateSrc4Rects(qorTypes::Rect* area, qorTypes::TRapportInfo* info,
                                   qorTypes::Rect pieces[4], int* mask);
    // Also the part of the area each piece covers.
    static void CalculateSrcAndDst4Rects(qorTypes::Rect* area, qorTypes::TRapportInfo* info,
                                         qorTypes::Rect srcPieces[4],
                                         qorTypes::Rect dstPieces[4], int* mask);
};
