// NRipPosterizeTransform.h (qorRipEngine)
// The "Posterize" transform: reduces every band of the image to a number of tone levels.

#pragma once

#include "NRipTransform.h"

QOR_DECLARE_TRANSFORM_EXCEPTION(NRipPosterizeTransformException)

class NRipPosterizeTransform : public NRipTransform
{
    QOR_DECLARE_CREATABLE_CLASS(NRipPosterizeTransform)
public:
    NRipPosterizeTransform();
    NRipPosterizeTransform(const std::string& elementName, NBaseObject* parent);
    ~NRipPosterizeTransform() override;

    using NRipTransform::Clone;
    using NRipTransform::operator=;
    virtual NRipPosterizeTransform& operator=(NRipPosterizeTransform& source);
    int Link(const QorVImage& in, QorVImage& out) override;

    static NRipValidationManager validations[];

protected:
    QorVImage _link(const QorVImage& in);
    // `record` is a double that receives "levels" (32 when absent).
    int _params(void* record);
};
