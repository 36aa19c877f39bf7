// NRipBlurTransform.h (qorRipEngine)
// The "Blur" transform: the image convolved with libvips' integer Gaussian mask.

#pragma once

#include "NRipTransform.h"

QOR_DECLARE_TRANSFORM_EXCEPTION(NRipBlurTransformException)

class NRipBlurTransform : public NRipTransform
{
    QOR_DECLARE_CREATABLE_CLASS(NRipBlurTransform)
public:
    NRipBlurTransform();
    NRipBlurTransform(const std::string& elementName, NBaseObject* parent);
    ~NRipBlurTransform() override;

    using NRipTransform::Clone;
    using NRipTransform::operator=;
    virtual NRipBlurTransform& operator=(NRipBlurTransform& source);
    int Link(const QorVImage& in, QorVImage& out) override;

    // The sigma of a "radius" text: 3.0 when it is empty or reads as 0.
    static double Sigma(const NString& radius);

    static NRipValidationManager validations[];

protected:
    // Without a working copy the bare -1 leaves this member.
    QorVImage _link(const QorVImage& in);
    // `record` is an NString that receives "radius".
    int _params(void* record);
};
