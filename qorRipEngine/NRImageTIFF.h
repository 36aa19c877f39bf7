// NRImageTIFF.h (qorRipEngine)
// A TIFF image source: one page of the file, or the reduced-resolution level of a pyramid that
// suits a zoom.

#pragma once

#include "NRImage.h"

class NRImageTIFF : public NRImage
{
    QOR_DECLARE_CREATABLE_CLASS(NRImageTIFF)
public:
    NRImageTIFF();
    ~NRImageTIFF() override;

    using NRImage::GetExtraData;
    using NRImage::operator=;
    using NRImage::Clone;

    // The page number in decimal.
    NString GetExtraData() override;

    // Non-zero when the file holds reduced-resolution levels as further pages.
    virtual int IsPyramid();
    // Another page closes the image; the next GetImage opens that page.
    virtual void SetPage(int newPage);
    // Chooses the smallest level whose next level is below the scaled size in both directions:
    // 0 when a level was chosen or the scale does not reduce, -1 otherwise (not a pyramid, or
    // the current page cannot be opened).
    virtual int GetPyramid(double scaleX, double scaleY);

    int GetPage() const { return page; }

private:
    int page = 0;
};
