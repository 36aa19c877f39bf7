// UVRapport.h (qorRapport)
// The parts of a repeating tile that fill one destination rectangle no larger than the tile.

#pragma once

#include "qorTypes.h"

class UVRapport
{
public:
    // Up to four source pieces and where each goes; bits 1, 2, 4, 8 mark the non-empty ones.
    static void CalculateSrcAndDst4Rects(qorTypes::VRect* destination,
                                         qorTypes::TVRapportInfo* record,
                                         qorTypes::VRect* sources,
                                         qorTypes::VRect* destinations, int* mask);
    // The source pieces only; the bit of every piece reached is set, empty or not, and the
    // entries after the last piece reached keep what they held.
    static void CalculateSrc4Rects(qorTypes::VRect* destination, qorTypes::TVRapportInfo* record,
                                   qorTypes::VRect* sources, int* mask);
};
