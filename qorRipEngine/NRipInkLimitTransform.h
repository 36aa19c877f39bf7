// NRipInkLimitTransform.h (qorRipEngine)
// The "InkLimit" transform: limits the total ink of a pixel, in percent of one full channel,
// taking the excess from every band but the locked one.

#pragma once

#include "NRipTransform.h"

#include "NString.h"

QOR_DECLARE_TRANSFORM_EXCEPTION(NRipInkLimitTransformException)

// The attribute texts "totalLimit" and "lockedChannelIndex".
struct TRipInkLimitParams
{
    NString totalLimit;
    NString lockedChannelIndex;
};

class NRipInkLimitTransform : public NRipTransform
{
    QOR_DECLARE_CREATABLE_CLASS(NRipInkLimitTransform)
public:
    NRipInkLimitTransform();
    NRipInkLimitTransform(const std::string& elementName, NBaseObject* parent);
    ~NRipInkLimitTransform() override;

    using NRipTransform::Clone;
    using NRipTransform::operator=;
    virtual NRipInkLimitTransform& operator=(NRipInkLimitTransform& source);
    // A failed parameter read leaves as the integer -1.
    int Link(const QorVImage& in, QorVImage& out) override;

    static NRipValidationManager validations[];

protected:
    QorVImage _link(const QorVImage& in);
    // `record` is a TRipInkLimitParams.
    int _params(void* record);
};
