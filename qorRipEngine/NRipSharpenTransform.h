// NRipSharpenTransform.h (qorRipEngine)
// The "Sharpen" transform: libvips' selective unsharp mask on the lightness, worked in Lab and
// brought back to the input's RGB or CMYK through the input's own profile.

#pragma once

#include "NRipTransform.h"

QOR_DECLARE_TRANSFORM_EXCEPTION(NRipSharpenTransformException)

struct TRipSharpenParams
{
    int radius = 7;
    double frequency = 1.5;
    double min = 30.0;
    double max = 50.0;
    double sharpenMin = 0.5;
    double sharpenMax = 1.5;
};

class NRipSharpenTransform : public NRipTransform
{
    QOR_DECLARE_CREATABLE_CLASS(NRipSharpenTransform)
public:
    NRipSharpenTransform();
    NRipSharpenTransform(const std::string& elementName, NBaseObject* parent);
    ~NRipSharpenTransform() override;

    using NRipTransform::Clone;
    using NRipTransform::operator=;
    virtual NRipSharpenTransform& operator=(NRipSharpenTransform& source);
    int Link(const QorVImage& in, QorVImage& out) override;

    static NRipValidationManager validations[];

protected:
    // Without a working copy the bare -1 leaves this member. The input's cached profile is
    // written to a temporary file for the way back, removed before the member returns.
    QorVImage _link(const QorVImage& in);
    // `record` is a TRipSharpenParams.
    int _params(void* record);
};
