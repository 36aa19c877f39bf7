// CVntRampTransform.cpp (vantelCMM)

#include "CVntRampTransform.h"

#include "CStringToRamp.h"

#include <algorithm>

// Samples the ramp text into a table once, so that a pixel costs one lookup and one blend. A null
// text is treated as an empty one.
CVntRampTransform::CVntRampTransform(const char* text, double xRange_, double yRange_,
                                     int sourceId_, int destinationId_, vntMaskMethod method,
                                     bool invertX_, bool invertY_, double gamma_)
    : CVntTransform(method), rampText(text ? text : ""), xRange(xRange_), yRange(yRange_),
      invertX(invertX_), invertY(invertY_), gamma(gamma_), sourceId(sourceId_),
      destinationId(destinationId_)
{
    vntBuildRampTable(rampText.c_str(), xRange, yRange, invertX, invertY, gamma, values);
    _addInput(sourceId);
    _addOutput(destinationId);
}

int CVntRampTransform::doProcessPixel(int* pixel)
{
    // _addInput and _addOutput store no id outside the pixel, so an empty list means that sourceId
    // or destinationId must not be used as an index.
    if (nInputs == 0 || nOutputs == 0)
        return 0;
    const int v = values[std::clamp(pixel[sourceId], 0, kVntMaxValue)];
    blend(pixel[destinationId], v);
    return 0;
}
