// NRipBandAdditionTransform.h (qorRipEngine)
// The "BandAddition" transform: appends white bands, drops or extracts bands, or appends a band
// of another source of the job. Its steps are shared with the band count transform.

#pragma once

#include "NRipTransform.h"

#include <cstdint>

QOR_DECLARE_TRANSFORM_EXCEPTION(NRipBandAdditionTransformException)

// The parameters of the band addition and band count elements.
struct TRipBandParams
{
    int32_t amount = 0;         // the element value
    NString sourceId;
    int32_t channel = -1;       // -1: the whole source image
    int32_t start = -1;         // -1: drop bands from the end
};

class NRipBandAdditionTransform : public NRipTransform
{
    QOR_DECLARE_CREATABLE_CLASS(NRipBandAdditionTransform)
public:
    NRipBandAdditionTransform();
    NRipBandAdditionTransform(const std::string& elementName, NBaseObject* parent);
    ~NRipBandAdditionTransform() override;

    using NRipTransform::Clone;
    using NRipTransform::operator=;
    virtual NRipBandAdditionTransform& operator=(NRipBandAdditionTransform& source);
    int Link(const QorVImage& in, QorVImage& out) override;

    static NRipValidationManager validations[];

    // Raises the kind's exception with a message.
    using Raise = void (*)(const std::string& message);
    // The output of `in` with `amount` bands added (negative: removed or extracted), or with the
    // band of `p.sourceId` appended; `owner` is the transform's parent. Throws on failure.
    static QorVImage _changeBands(NBaseObject* owner, const QorVImage& in,
                                  const TRipBandParams& p, int amount, Raise raise);
    // Reads the element value and attributes of `t`'s working copy into `p`; -1 without one.
    static int _readParams(NRipTransform& t, TRipBandParams& p);

protected:
    QorVImage _link(const QorVImage& in);
    // `record` is a TRipBandParams.
    int _params(void* record);
};
