// CVntDotGain.h (vantelCMM)
// Dot-gain curves per channel, faded in by the pixel's total between two thresholds.

#pragma once

#include "CVntClrSpace.h"
#include "CVntTransform.h"

#include <vector>

class CVntDotGain : public CVntTransform
{
public:
    // gain is indexed by channel id.
    CVntDotGain(const CVntClrSpace& space, const double* gain, double maskMin, double maskMax);

    int doProcessPixel(int* pixel) override;

private:
    CVntClrSpace space;
    int nIds;
    int ids[kVntPixelChannels];
    double gain[kVntPixelChannels];
    long thresholdMin;
    long thresholdMax;
    std::vector<int> tables[kVntPixelChannels];
};
