// NRImagePSD.h (qorRipEngine)
// A PSD or PSB image source: opened as every image source is, by the loader that recognises
// the file.

#pragma once

#include "NRImage.h"

class NRImagePSD : public NRImage
{
    QOR_DECLARE_CREATABLE_CLASS(NRImagePSD)
public:
    NRImagePSD();
    ~NRImagePSD() override;

    using NRImage::operator=;
    using NRImage::Clone;
};
