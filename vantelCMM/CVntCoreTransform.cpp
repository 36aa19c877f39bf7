// CVntCoreTransform.cpp (vantelCMM)

#include "CVntCoreTransform.h"

#include "CVntCoreRampWheel.h"
#include "CVntCreateBlackForCMYK.h"
#include "CVntCreateBlackForRGB.h"
#include "CVntCreateVirtualBlackForRGB.h"

// Assembles the separation into the destination inks as a list of transforms. init adds the hue
// wheel's selections first and then at most one black step, which may darken the cyan, magenta and
// yellow those selections write.
CVntCoreTransform::CVntCoreTransform(const CVntClrSpace& source_,
                                     const CVntClrSpace& destination_, vntMaskMethod method)
    : CVntTransList(method), destination(destination_), source(source_)
{
}

bool CVntCoreTransform::init(bool fixedAngles)
{
    CVntCoreRampWheel::parseColorSpace(destination, fixedAngles, this);
    const bool rgb = source.GetColorSpace() == vntCsRGB;
    const bool cmyk = source.GetColorSpace() == vntCsCMYK;
    CVntTransform* creator = nullptr;
    // Id 0 is black. If the destination lacks it, only an RGB source gets a substitute; sources
    // other than RGB and CMYK get no black step at all.
    if (destination.FindColorPosition(0) >= 0) {
        if (rgb)
            creator = new CVntCreateBlackForRGB;
        else if (cmyk)
            creator = new CVntCreateBlackForCMYK;
    } else if (rgb) {
        creator = new CVntCreateVirtualBlackForRGB;
    }
    if (creator)
        addTransform(creator);
    return true;
}

void CVntCoreTransform::setChannel(CVntTransform* transform, int id)
{
    // A member with several outputs is never replaced, even if it writes this id; the first exact
    // match is.
    int ids[kVntPixelChannels];
    for (int i = 0; i < nTransforms; ++i) {
        if (transforms[i]->getOutputChannels(ids) == 1 && ids[0] == id) {
            _replace(i, transform);
            return;
        }
    }
    addTransform(transform);
}
