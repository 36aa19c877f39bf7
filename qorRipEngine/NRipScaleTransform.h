// NRipScaleTransform.h (qorRipEngine)
// The "Scale" transform: resizes the image to a size (points, pixels or percent) or to a
// resolution, in one affine step with the owner's placement.

#pragma once

#include "NRipTransform.h"

class NRipObject;

QOR_DECLARE_TRANSFORM_EXCEPTION(NRipScaleTransformException)

// The parameters as written: the link converts the texts itself.
struct TRipScaleParams
{
    NString horizontal;
    NString vertical;
    NString resolutionUnits;
    NString interpolation;
    int32_t mode = 0;               // 0: sizes, 1: resolutions
};

class NRipScaleTransform : public NRipTransform
{
    QOR_DECLARE_CREATABLE_CLASS(NRipScaleTransform)
public:
    NRipScaleTransform();
    NRipScaleTransform(const std::string& elementName, NBaseObject* parent);
    ~NRipScaleTransform() override;

    using NRipTransform::Clone;
    using NRipTransform::operator=;
    virtual NRipScaleTransform& operator=(NRipScaleTransform& source);
    int Link(const QorVImage& in, QorVImage& out) override;

    // Whether a scale transform of `object` places it: it then resamples by the object's
    // placement and the page's zoom, and the object's chain places nothing more.
    static bool PlacesObject(NRipObject& object);
    // Whether a scale transform of `object` sizes its repeated tile, as at full size whatever
    // the page view's zoom (the repeat transform applies that zoom): an unturned tile reaches
    // it at its source's own pixels and takes the placement there.
    static bool SizesRepeatedTile(NRipObject& object);

    static NRipValidationManager validations[];

protected:
    QorVImage _link(const QorVImage& in);
    // `record` is a TRipScaleParams.
    int _params(void* record);
};
