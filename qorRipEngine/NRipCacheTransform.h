// NRipCacheTransform.h (qorRipEngine)
// The "Cache" transform: keeps computed strips of the image, as wide as the image and 128 rows
// high, so that the stages before it are not computed again.

#pragma once

#include "NRipTransform.h"

QOR_DECLARE_TRANSFORM_EXCEPTION(NRipCacheTransformException)

class NRipCacheTransform : public NRipTransform
{
    QOR_DECLARE_CREATABLE_CLASS(NRipCacheTransform)
public:
    NRipCacheTransform();
    NRipCacheTransform(const std::string& elementName, NBaseObject* parent);
    ~NRipCacheTransform() override;

    using NRipTransform::Clone;
    using NRipTransform::operator=;
    virtual NRipCacheTransform& operator=(NRipCacheTransform& source);
    int Link(const QorVImage& in, QorVImage& out) override;

    static NRipValidationManager validations[];

protected:
    QorVImage _link(const QorVImage& in);
    // `record` is an int that receives the tile count.
    int _params(void* record);
    // As many image-wide strips as the image layer's memory budget holds, at least 2.
    static int _automaticTiles(const QorVImage& in);
};
