// NRipQorRapportTransform.h (qorRipEngine)
// The "Rapport" transform: fills the object's box with repeats of the image, dropped
// horizontally or vertically by a fraction of the tile.

#pragma once

#include "NRipTransform.h"

#include <cstdint>

class NRipObject;

QOR_DECLARE_TRANSFORM_EXCEPTION(NRipQorRapportTransformException)

// The element's values as read from its working copy.
struct TRipRapportParams
{
    int32_t direction;
    int32_t fractionHigh;
    int32_t fractionLow;
    int32_t repX;
    int32_t repY;
    int32_t offsetX;
    int32_t offsetY;
    int32_t width;
    int32_t height;
    int32_t sourceWidth;
    int32_t sourceHeight;
};

class NRipQorRapportTransform : public NRipTransform
{
    QOR_DECLARE_CREATABLE_CLASS(NRipQorRapportTransform)
public:
    NRipQorRapportTransform();
    NRipQorRapportTransform(const std::string& elementName, NBaseObject* parent);
    ~NRipQorRapportTransform() override;

    using NRipTransform::Clone;
    using NRipTransform::operator=;
    virtual NRipQorRapportTransform& operator=(NRipQorRapportTransform& source);
    int Link(const QorVImage& in, QorVImage& out) override;

    static NRipValidationManager validations[];

protected:
    QorVImage _link(const QorVImage& in);
    // `record` is a TRipRapportParams.
    int _params(void* record);
    // The repeat made as at full size, zoomed by the page view onto the zoomed box (from
    // `left`, `top` to `right`, `bottom` in points, as placed at full size).
    static QorVImage _zoomedRepeat(NRipObject& object, const QorVImage& repeat, double left,
                                   double top, double right, double bottom);
};
