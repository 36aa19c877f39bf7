// CVntTransform.h (vantelCMM)
// A node of a workflow: reads and writes channels of the working pixel, and combines its results
// with what a channel holds by one of the blend methods.

#pragma once

#include "CVntChannel.h"

enum vntMaskMethod
{
    vntMaskNormal = 1, vntMaskInvNormal, vntMaskAdd, vntMaskSubstract, vntMaskMax, vntMaskMin,
    vntMaskMultiply, vntMaskInvMultiply, vntMaskMask, vntMaskInvMask, vntMaskNone,
    vntPsNormal, vntPsLighten, vntPsDarken, vntPsMultiply, vntPsAverage, vntPsAdd, vntPsSubtract,
    vntPsDifference, vntPsNegation, vntPsScreen, vntPsExclusion, vntPsOverlay, vntPsSoftLight,
    vntPsHardLight, vntPsColorDodge, vntPsColorBurn, vntPsLinearDodge, vntPsLinearBurn,
    vntPsLinearLight, vntPsVividLight, vntPsPinLight, vntPsHardMix, vntPsReflect, vntPsGlow,
    vntPsPhoenix
};

using vntBlendFunction = void (*)(int& a, int b);

// The blend function of a method number; anything unknown blends as normal.
vntBlendFunction vntBlendFor(int method);
// The method named in a workflow text, ignoring case; unknown or absent is normal.
vntMaskMethod vntMaskMethodByName(const char* name);

class CVntTransform
{
public:
    explicit CVntTransform(vntMaskMethod method);
    virtual ~CVntTransform() = default;
    CVntTransform(const CVntTransform&) = delete;
    CVntTransform& operator=(const CVntTransform&) = delete;

    virtual int doProcessPixel(int* pixel) = 0;
    virtual int getInputChannels(int* ids) const;
    virtual int getOutputChannels(int* ids) const;

    vntMaskMethod getMaskMethod() const { return maskMethod; }
    void modifyMaskMethod(int method) { blend = vntBlendFor(method); }

protected:
    // Adds an id once; ids outside the working pixel are never stored.
    void _addInput(int id);
    void _addOutput(int id);

    vntMaskMethod maskMethod;
    vntBlendFunction blend;
    int inputIds[kVntPixelChannels];
    int nInputs;
    int outputIds[kVntPixelChannels];
    int nOutputs;
};
