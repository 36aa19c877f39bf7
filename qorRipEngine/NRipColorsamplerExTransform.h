// NRipColorsamplerExTransform.h (qorRipEngine)
// The "Colorsampler" transform: the coloration transform under a class of its own, so that the
// registry and the ordering rules can tell the two apart.

#pragma once

#include "NRipColorationExTransform.h"

QOR_DECLARE_TRANSFORM_EXCEPTION(NRipColorsamplerExTransformException)

class NRipColorsamplerExTransform : public NRipColorationExTransform
{
    QOR_DECLARE_CREATABLE_CLASS(NRipColorsamplerExTransform)
public:
    NRipColorsamplerExTransform();
    // The element is always "Coloration", whatever name the registry passes.
    NRipColorsamplerExTransform(const std::string& elementName, NBaseObject* parent);
    ~NRipColorsamplerExTransform() override;

    using NRipColorationExTransform::operator=;
};
