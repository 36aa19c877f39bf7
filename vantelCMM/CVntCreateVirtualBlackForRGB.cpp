// CVntCreateVirtualBlackForRGB.cpp (vantelCMM)

#include "CVntCreateVirtualBlackForRGB.h"

// Scales the distance of inks 1 to 3 from full by channel 24: an ink at 0 with brightness 4096
// becomes 4095.
CVntCreateVirtualBlackForRGB::CVntCreateVirtualBlackForRGB() : CVntTransform(vntMaskNormal)
{
    _addInput(24);
    for (int id = 1; id <= 3; ++id)
        _addOutput(id);
}

int CVntCreateVirtualBlackForRGB::doProcessPixel(int* pixel)
{
    for (int c = 1; c <= 3; ++c)
        pixel[c] = kVntMaxValue - ((kVntMaxValue - pixel[c]) * pixel[24]) / kVntMaxValue;
    return 0;
}
