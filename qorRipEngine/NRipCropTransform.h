// NRipCropTransform.h (qorRipEngine)
// The "Crop" transform: the rectangle "left", "top", "width" × "height" of the image, each a
// length in pixels, physical units at the image's own resolution, repeats or percent.

#pragma once

#include "NRipTransform.h"

QOR_DECLARE_TRANSFORM_EXCEPTION(NRipCropTransformException)

struct TRipCropParams
{
    NString left;
    NString top;
    NString width;
    NString height;
};

class NRipCropTransform : public NRipTransform
{
    QOR_DECLARE_CREATABLE_CLASS(NRipCropTransform)
public:
    NRipCropTransform();
    NRipCropTransform(const std::string& elementName, NBaseObject* parent);
    ~NRipCropTransform() override;

    using NRipTransform::Clone;
    using NRipTransform::operator=;
    virtual NRipCropTransform& operator=(NRipCropTransform& source);
    int Link(const QorVImage& in, QorVImage& out) override;

    // One length in pixels at `ppi` along an axis of `size` pixels, cut toward zero into the
    // int range.
    static int Pixels(const NString& text, double ppi, int size);

    static NRipValidationManager validations[];

protected:
    QorVImage _link(const QorVImage& in);
    // `record` is a TRipCropParams.
    int _params(void* record);
};
