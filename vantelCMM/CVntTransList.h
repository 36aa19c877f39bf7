// CVntTransList.h (vantelCMM)
// Members run one after another on the caller's pixel itself.

#pragma once

#include "CVntTransGroup.h"

class CVntTransList : public CVntTransGroup
{
public:
    explicit CVntTransList(vntMaskMethod method) : CVntTransGroup(method) {}
    int doProcessPixel(int* pixel) override;
};
