// NRipGammaTransform.h (qorRipEngine)
// The "Gamma" transform: a gamma exponent over all bands of the image, or over one band.

#pragma once

#include "NRipTransform.h"

QOR_DECLARE_TRANSFORM_EXCEPTION(NRipGammaTransformException)

// The parameters, kept as text and converted at link time.
struct TRipGammaParams
{
    NString channel;
    NString exponent = "1.0";
};

class NRipGammaTransform : public NRipTransform
{
    QOR_DECLARE_CREATABLE_CLASS(NRipGammaTransform)
public:
    NRipGammaTransform();
    NRipGammaTransform(const std::string& elementName, NBaseObject* parent);
    ~NRipGammaTransform() override;

    using NRipTransform::Clone;
    using NRipTransform::operator=;
    virtual NRipGammaTransform& operator=(NRipGammaTransform& source);
    int Link(const QorVImage& in, QorVImage& out) override;

    static NRipValidationManager validations[];

protected:
    // 16-bit samples are corrected through their most significant byte and come back as 16
    // bits; a failure leaves the output empty.
    QorVImage _link(const QorVImage& in);
    // `record` is a TRipGammaParams.
    int _params(void* record);
};
