// NRImage.h (qorRipEngine)
// An image source of a job. Declared here for the transform framework; the sources implement
// it.

#pragma once

#include "NRObject.h"

class NRImage : public NRObject
{
    QOR_DECLARE_CREATABLE_CLASS(NRImage)
public:
    NRImage();
    ~NRImage() override;
};
