// NRipFlipTransform.h (qorRipEngine)
// The "Flip" transform: mirrors the image left to right or top to bottom.

#pragma once

#include "NRipTransform.h"

QOR_DECLARE_TRANSFORM_EXCEPTION(NRipFlipTransformException)

class NRipFlipTransform : public NRipTransform
{
    QOR_DECLARE_CREATABLE_CLASS(NRipFlipTransform)
public:
    NRipFlipTransform();
    NRipFlipTransform(const std::string& elementName, NBaseObject* parent);
    ~NRipFlipTransform() override;

    using NRipTransform::Clone;
    using NRipTransform::operator=;
    virtual NRipFlipTransform& operator=(NRipFlipTransform& source);
    int Link(const QorVImage& in, QorVImage& out) override;

    static NRipValidationManager validations[];

protected:
    QorVImage _link(const QorVImage& in);
    // `record` is an NString that receives "direction".
    int _params(void* record);
};
