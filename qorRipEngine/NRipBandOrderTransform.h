// NRipBandOrderTransform.h (qorRipEngine)
// The "BandOrder" transform: reorders the bands of the image by (new position, old position)
// pairs, leaving a band in place when its engine position already is the one asked.

#pragma once

#include "NRipTransform.h"

QOR_DECLARE_TRANSFORM_EXCEPTION(NRipBandOrderTransformException)

class NRipBandOrderTransform : public NRipTransform
{
    QOR_DECLARE_CREATABLE_CLASS(NRipBandOrderTransform)
public:
    NRipBandOrderTransform();
    NRipBandOrderTransform(const std::string& elementName, NBaseObject* parent);
    ~NRipBandOrderTransform() override;

    using NRipTransform::Clone;
    using NRipTransform::operator=;
    virtual NRipBandOrderTransform& operator=(NRipBandOrderTransform& source);
    int Link(const QorVImage& in, QorVImage& out) override;

    static NRipValidationManager validations[];

protected:
    QorVImage _link(const QorVImage& in);
    // `record` is a std::vector<int> that receives the order table.
    int _params(void* record);
};
