// CVntCreateBlackForRGB.h (vantelCMM)
// Black as the complement of the HSB brightness.

#pragma once

#include "CVntTransform.h"

class CVntCreateBlackForRGB : public CVntTransform
{
public:
    CVntCreateBlackForRGB();
    int doProcessPixel(int* pixel) override;
};
