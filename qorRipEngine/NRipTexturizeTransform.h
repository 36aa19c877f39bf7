// NRipTexturizeTransform.h (qorRipEngine)
// The "Texturize" transform: another image source of the job, tiled over the image, blended
// into all its bands or into one band by multiply or screen.

#pragma once

#include "NRipTransform.h"

QOR_DECLARE_TRANSFORM_EXCEPTION(NRipTexturizeTransformException)

struct TRipTexturizeParams
{
    NString textureID;
    NString textureChannel = "0";
    NString channel = "-1";
    NString blendMode = "multiply";
};

class NRipTexturizeTransform : public NRipTransform
{
    QOR_DECLARE_CREATABLE_CLASS(NRipTexturizeTransform)
public:
    NRipTexturizeTransform();
    NRipTexturizeTransform(const std::string& elementName, NBaseObject* parent);
    ~NRipTexturizeTransform() override;

    using NRipTransform::Clone;
    using NRipTransform::operator=;
    virtual NRipTexturizeTransform& operator=(NRipTexturizeTransform& source);
    int Link(const QorVImage& in, QorVImage& out) override;

    static NRipValidationManager validations[];

protected:
    // A failure leaves the output empty; a one-band blend keeps the input's other bands.
    QorVImage _link(const QorVImage& in);
    // `record` is a TRipTexturizeParams.
    int _params(void* record);
};
