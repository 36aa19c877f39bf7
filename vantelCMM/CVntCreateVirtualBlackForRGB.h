// CVntCreateVirtualBlackForRGB.h (vantelCMM)
// Without a black ink, C, M and Y darken by the brightness.

#pragma once

#include "CVntTransform.h"

class CVntCreateVirtualBlackForRGB : public CVntTransform
{
public:
    CVntCreateVirtualBlackForRGB();
    int doProcessPixel(int* pixel) override;
};
