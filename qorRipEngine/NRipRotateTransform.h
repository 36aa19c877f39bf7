// NRipRotateTransform.h (qorRipEngine)
// The "Rotate" transform: turns the image clockwise by an angle in degrees about its centre,
// with the scale of the owner's global placement in the same step.

#pragma once

#include "NRipTransform.h"

QOR_DECLARE_TRANSFORM_EXCEPTION(NRipRotateTransformException)

class NRipRotateTransform : public NRipTransform
{
    QOR_DECLARE_CREATABLE_CLASS(NRipRotateTransform)
public:
    NRipRotateTransform();
    NRipRotateTransform(const std::string& elementName, NBaseObject* parent);
    ~NRipRotateTransform() override;

    using NRipTransform::Clone;
    using NRipTransform::operator=;
    virtual NRipRotateTransform& operator=(NRipRotateTransform& source);
    int Link(const QorVImage& in, QorVImage& out) override;

    static NRipValidationManager validations[];

protected:
    QorVImage _link(const QorVImage& in);
    // `record` is a double that receives "degrees".
    int _params(void* record);
};
