// NRipMapLutTransform.h (qorRipEngine)
// The "MapLut" transform: bends each band of the image through a tone curve of a curve file
// (Photoshop "acv" or ink "lut"), chosen by band, by "curveIndex", by the output's inks or by
// "channelMap", through 16-bit tables.

#pragma once

#include "NRipTransform.h"

#include <vector>

QOR_DECLARE_TRANSFORM_EXCEPTION(NRipMapLutTransformException)

struct TRipMapLutParams
{
    NPath fileName;
    NString channel;
    NString curveIndex;
    // Entry b: the curve index of band b, -1 to leave the band.
    std::vector<int> channelMap;
    int curveCount = 0;
};

class NRipMapLutTransform : public NRipTransform
{
    QOR_DECLARE_CREATABLE_CLASS(NRipMapLutTransform)
public:
    // Bands, channels, curve slots and map entries are counted up to this bound.
    static constexpr int kMaxBands = 128;

    NRipMapLutTransform();
    NRipMapLutTransform(const std::string& elementName, NBaseObject* parent);
    ~NRipMapLutTransform() override;

    using NRipTransform::Clone;
    using NRipTransform::operator=;
    virtual NRipMapLutTransform& operator=(NRipMapLutTransform& source);
    // Once: the working copy, its variables, then "Filename" resolved from "Id".
    int Refactor(unsigned long flags, NRipBasePtrArray* scope) override;
    int Link(const QorVImage& in, QorVImage& out) override;

    static NRipValidationManager validations[];

protected:
    int _refactor(unsigned long flags, NRipBasePtrArray* scope);
    // Without parameters the bare -1 leaves this member; the curve file is read once per bent
    // band.
    QorVImage _link(const QorVImage& in);
    // `record` is a TRipMapLutParams.
    int _params(void* record);

private:
    void _chooseCurves(TRipMapLutParams& params, int outputChannels);
};
