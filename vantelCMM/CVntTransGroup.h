// CVntTransGroup.h (vantelCMM)
// Members run on a private copy of the pixel; their outputs are blended back once.

#pragma once

#include "CVntTransform.h"

class CVntTransGroup : public CVntTransform
{
public:
    explicit CVntTransGroup(vntMaskMethod method);
    ~CVntTransGroup() override;

    int doProcessPixel(int* pixel) override;
    int addTransform(CVntTransform* transform);
    int count() const { return nTransforms; }
    CVntTransform* member(int i) const { return transforms[i]; }

protected:
    void grow(int n);
    // Puts a transform in place of the member at i, deleting the old one.
    void _replace(int i, CVntTransform* transform);

    int privatePixel[kVntPixelChannels];
    int pixelBytes;
    CVntTransform** transforms;
    int nTransforms;
    int capacity;
};
