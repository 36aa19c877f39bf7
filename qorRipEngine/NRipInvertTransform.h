// NRipInvertTransform.h (qorRipEngine)
// The "Invert" transform: the negative of the image over all its bands.

#pragma once

#include "NRipTransform.h"

QOR_DECLARE_TRANSFORM_EXCEPTION(NRipInvertTransformException)

class NRipInvertTransform : public NRipTransform
{
    QOR_DECLARE_CREATABLE_CLASS(NRipInvertTransform)
public:
    NRipInvertTransform();
    NRipInvertTransform(const std::string& elementName, NBaseObject* parent);
    ~NRipInvertTransform() override;

    using NRipTransform::Clone;
    using NRipTransform::operator=;
    virtual NRipInvertTransform& operator=(NRipInvertTransform& source);
    int Link(const QorVImage& in, QorVImage& out) override;
    // The invert stage; transparency bands are inverted too. A failure leaves it empty.
    QorVImage Link(const QorVImage& in);
};
