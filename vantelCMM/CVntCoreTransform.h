// CVntCoreTransform.h (vantelCMM)
// Distributes the hue over the destination inks through the hue wheel and creates black.

#pragma once

#include "CVntClrSpace.h"
#include "CVntTransList.h"

class CVntCoreTransform : public CVntTransList
{
public:
    CVntCoreTransform(const CVntClrSpace& source, const CVntClrSpace& destination,
                      vntMaskMethod method);

    bool init(bool fixedAngles);
    // Replaces the member that writes exactly this channel, or appends the transform.
    void setChannel(CVntTransform* transform, int id);

private:
    CVntClrSpace destination;
    CVntClrSpace source;
};
