// CVntHSLSelection.h (vantelCMM)
// An ink from hue, HSL saturation and lightness ramps multiplied together.

#pragma once

#include "CVntTransform.h"
#include "ST_RAMP_PARAMS.h"

class CVntHSLSelection : public CVntTransform
{
public:
    CVntHSLSelection(int destinationId, const ST_RAMP_PARAMS& hue,
                     const ST_RAMP_PARAMS& saturation, const ST_RAMP_PARAMS& lightness,
                     vntMaskMethod method);

    int doProcessPixel(int* pixel) override;
    int destination() const { return destinationId; }

private:
    ST_RAMP_PARAMS ramps[3];
    int destinationId;
    int tables[3][8192];
};
