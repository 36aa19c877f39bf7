// NRImageTIFF.h (qorRipEngine)
// A TIFF image source, possibly with reduced pages. Declared here for the transform framework;
// the sources implement it.

#pragma once

#include "NRImage.h"

class NRImageTIFF : public NRImage
{
    QOR_DECLARE_CREATABLE_CLASS(NRImageTIFF)
public:
    NRImageTIFF();
    ~NRImageTIFF() override;

    // Non-zero for a TIFF with reduced pages.
    int IsPyramid();
    // 0 when the current image is now the page that suits the scale factors, or the scale
    // does not reduce; -1 otherwise.
    int GetPyramid(double sx, double sy);
};
