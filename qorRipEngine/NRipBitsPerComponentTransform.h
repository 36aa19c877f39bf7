// NRipBitsPerComponentTransform.h (qorRipEngine)
// The "BitsPerComponent" transform: converts the image to the bits per sample given as the
// element's own text.

#pragma once

#include "NRipTransform.h"

QOR_DECLARE_TRANSFORM_EXCEPTION(NRipBitsPerComponentTransformException)

class NRipBitsPerComponentTransform : public NRipTransform
{
    QOR_DECLARE_CREATABLE_CLASS(NRipBitsPerComponentTransform)
public:
    NRipBitsPerComponentTransform();
    NRipBitsPerComponentTransform(const std::string& elementName, NBaseObject* parent);
    ~NRipBitsPerComponentTransform() override;

    using NRipTransform::Clone;
    using NRipTransform::operator=;
    virtual NRipBitsPerComponentTransform& operator=(NRipBitsPerComponentTransform& source);
    int Link(const QorVImage& in, QorVImage& out) override;

    static NRipValidationManager validations[];

protected:
    QorVImage _link(const QorVImage& in);
    // `record` is an NString that receives the depth text.
    int _params(void* record);
};
