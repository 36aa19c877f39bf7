// CVntHSBSelection.cpp (vantelCMM)

#include "CVntHSBSelection.h"

#include "CStringToRamp.h"

#include <algorithm>

// Looks up the hue of channel 22 in a table built once from the ramp text, scales the result by
// the saturation in channel 23 and blends it into the destination ink.
CVntHSBSelection::CVntHSBSelection(int destinationId_, const ST_RAMP_PARAMS& params,
                                   vntMaskMethod method)
    : CVntTransform(method), ramp(params), destinationId(destinationId_)
{
    // Guarantees a terminated text before the ramp builder reads it.
    ramp.text[sizeof ramp.text - 1] = 0;
    vntBuildRampTable(ramp.text, ramp.xRange, ramp.yRange, ramp.invertX, ramp.invertY, 1.0,
                      table);
    _addInput(22);
    _addInput(23);
    _addOutput(destinationId);
}

int CVntHSBSelection::doProcessPixel(int* pixel)
{
    if (nOutputs == 0)
        return 0;
    // The clamp keeps the index within the table's 8192 entries.
    const int h = table[std::clamp(pixel[22], 0, kVntMaxValue)];
    blend(pixel[destinationId], (h * pixel[23]) / kVntMaxValue);
    return 0;
}
