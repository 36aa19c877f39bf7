// CVntCreateBlackForRGB.cpp (vantelCMM)

#include "CVntCreateBlackForRGB.h"

// Derives ink 0 from channel 24 alone: brightness 8191 gives 0, brightness 0 gives 8191.
CVntCreateBlackForRGB::CVntCreateBlackForRGB() : CVntTransform(vntMaskNormal)
{
    _addInput(24);
    _addOutput(0);
}

int CVntCreateBlackForRGB::doProcessPixel(int* pixel)
{
    pixel[0] = kVntMaxValue - pixel[24];
    return 0;
}
