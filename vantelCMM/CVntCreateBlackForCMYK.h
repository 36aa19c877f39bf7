// CVntCreateBlackForCMYK.h (vantelCMM)
// Black from the source's K; C, M and Y darkened by the brightness.

#pragma once

#include "CVntTransform.h"

class CVntCreateBlackForCMYK : public CVntTransform
{
public:
    CVntCreateBlackForCMYK();
    int doProcessPixel(int* pixel) override;
};
