// NRipReplaceColorTransform.h (qorRipEngine)
// The "ReplaceColor" transform: moves the hue, saturation and lightness of the colours near
// reference colours, in the Lab working space, and converts back to the image's own profile.

#pragma once

#include "NRipTransform.h"

#include "QorColorParams.h"

QOR_DECLARE_TRANSFORM_EXCEPTION(NRipReplaceColorTransformException)

class NRipReplaceColorTransform : public NRipTransform
{
    QOR_DECLARE_CREATABLE_CLASS(NRipReplaceColorTransform)
public:
    NRipReplaceColorTransform();
    NRipReplaceColorTransform(const std::string& elementName, NBaseObject* parent);
    ~NRipReplaceColorTransform() override;

    using NRipTransform::Clone;
    using NRipTransform::operator=;
    virtual NRipReplaceColorTransform& operator=(NRipReplaceColorTransform& source);
    int Link(const QorVImage& in, QorVImage& out) override;

protected:
    QorVImage _link(const QorVImage& in);
    // `record` is a std::vector<replaceTrnsParams>.
    int _params(void* record);
};
