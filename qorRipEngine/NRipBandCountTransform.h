// NRipBandCountTransform.h (qorRipEngine)
// The "BandCount" transform: brings the image to the band count given as the element's value,
// appending white bands or dropping or extracting bands as band addition does.

#pragma once

#include "NRipTransform.h"

QOR_DECLARE_TRANSFORM_EXCEPTION(NRipBandCountTransformException)

class NRipBandCountTransform : public NRipTransform
{
    QOR_DECLARE_CREATABLE_CLASS(NRipBandCountTransform)
public:
    NRipBandCountTransform();
    NRipBandCountTransform(const std::string& elementName, NBaseObject* parent);
    ~NRipBandCountTransform() override;

    using NRipTransform::Clone;
    using NRipTransform::operator=;
    virtual NRipBandCountTransform& operator=(NRipBandCountTransform& source);
    int Link(const QorVImage& in, QorVImage& out) override;

    static NRipValidationManager validations[];

protected:
    QorVImage _link(const QorVImage& in);
    // `record` is a TRipBandParams.
    int _params(void* record);
};
