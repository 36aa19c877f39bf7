// NRipVantelTransform.h (qorRipEngine)
// The "Vantel" transform: separates an RGB image into the ink channels of the settings-driven
// separation engine; bands past the third follow the inks; the result has 8-bit samples.

#pragma once

#include "NRipTransform.h"

#include "NString.h"

QOR_DECLARE_TRANSFORM_EXCEPTION(NRipVantelTransformException)

// The engine's base settings and the settings text loaded over them.
struct TRipVantelParams
{
    NString baseConfig;
    NString extraParams;
};

class NRipVantelTransform : public NRipTransform
{
    QOR_DECLARE_CREATABLE_CLASS(NRipVantelTransform)
public:
    NRipVantelTransform();
    NRipVantelTransform(const std::string& elementName, NBaseObject* parent);
    ~NRipVantelTransform() override;

    using NRipTransform::Clone;
    using NRipTransform::operator=;
    virtual NRipVantelTransform& operator=(NRipVantelTransform& source);
    // A failed parameter read leaves as the integer -1.
    int Link(const QorVImage& in, QorVImage& out) override;

protected:
    QorVImage _link(const QorVImage& in);
    // `record` is a TRipVantelParams.
    int _params(void* record);
};
