// CVntHSBSelection.h (vantelCMM)
// An ink from a hue ramp, weighted by the HSB saturation.

#pragma once

#include "CVntTransform.h"
#include "ST_RAMP_PARAMS.h"

class CVntHSBSelection : public CVntTransform
{
public:
    CVntHSBSelection(int destinationId, const ST_RAMP_PARAMS& params, vntMaskMethod method);

    int doProcessPixel(int* pixel) override;
    int destination() const { return destinationId; }
    const ST_RAMP_PARAMS& params() const { return ramp; }

private:
    ST_RAMP_PARAMS ramp;
    int destinationId;
    int table[8192];
};
