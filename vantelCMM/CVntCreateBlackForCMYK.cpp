// CVntCreateBlackForCMYK.cpp (vantelCMM)

#include "CVntCreateBlackForCMYK.h"

// Copies channel 21 to ink 0 and scales the distance of inks 1 to 3 from full by the brightness in
// channel 24.
CVntCreateBlackForCMYK::CVntCreateBlackForCMYK() : CVntTransform(vntMaskNormal)
{
    _addInput(24);
    _addInput(21);
    for (int id = 0; id <= 3; ++id)
        _addOutput(id);
}

int CVntCreateBlackForCMYK::doProcessPixel(int* pixel)
{
    pixel[0] = pixel[21];
    // Brightness 8191 leaves an ink unchanged; brightness 0 makes it full.
    for (int c = 1; c <= 3; ++c)
        pixel[c] = kVntMaxValue - ((kVntMaxValue - pixel[c]) * pixel[24]) / kVntMaxValue;
    return 0;
}
