// NRipColorsamplerExTransform.cpp (qorRipEngine)

#include "NRipColorsamplerExTransform.h"

// Gives the coloration transform a second runtime class and exception: both constructors pass the
// element name "Coloration" to the base and add no behaviour, so a change to the base's refactor
// or link takes effect here too.
QOR_IMPLEMENT_CREATABLE_CLASS(NRipColorsamplerExTransform, NRipColorationExTransform)
QOR_IMPLEMENT_TRANSFORM_EXCEPTION(NRipColorsamplerExTransformException,
                                  "ColorSampler transformation error")

NRipColorsamplerExTransform::NRipColorsamplerExTransform()
    : NRipColorationExTransform("Coloration", nullptr)
{
}

NRipColorsamplerExTransform::NRipColorsamplerExTransform(const std::string&, NBaseObject* parent)
    : NRipColorationExTransform("Coloration", parent)
{
}

NRipColorsamplerExTransform::~NRipColorsamplerExTransform() = default;
