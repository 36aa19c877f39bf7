// CVntHSLSelection.cpp (vantelCMM)

#include "CVntHSLSelection.h"

#include "CStringToRamp.h"

#include <algorithm>

// Looks up hue, saturation and lightness (channels 22, 25 and 26) in a ramp table each and
// multiplies the results, so a 0 from any ramp gives 0. The product is blended into the
// destination ink.
CVntHSLSelection::CVntHSLSelection(int destinationId_, const ST_RAMP_PARAMS& hue,
                                   const ST_RAMP_PARAMS& saturation,
                                   const ST_RAMP_PARAMS& lightness, vntMaskMethod method)
    : CVntTransform(method), ramps{hue, saturation, lightness}, destinationId(destinationId_)
{
    for (int i = 0; i < 3; ++i) {
        ST_RAMP_PARAMS& r = ramps[i];
        // Each text must be terminated before its table is built from it.
        r.text[sizeof r.text - 1] = 0;
        vntBuildRampTable(r.text, r.xRange, r.yRange, r.invertX, r.invertY, 1.0, tables[i]);
    }
    _addInput(22);
    _addInput(25);
    _addInput(26);
    _addOutput(destinationId);
}

int CVntHSLSelection::doProcessPixel(int* pixel)
{
    if (nOutputs == 0)
        return 0;
    auto at = [&](int table, int id) {
        return tables[table][std::clamp(pixel[id], 0, kVntMaxValue)];
    };
    // Dividing after each product keeps it within an int: 8191 * 8191 fits, a third such factor
    // would not.
    const int v = (((at(0, 22) * at(1, 25)) / kVntMaxValue) * at(2, 26)) / kVntMaxValue;
    blend(pixel[destinationId], v);
    return 0;
}
