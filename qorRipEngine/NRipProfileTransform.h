// NRipProfileTransform.h (qorRipEngine)
// The "Profile" transform: converts the image into the colour space of a profile file, or into
// a space named in the element.

#pragma once

#include "NRipTransform.h"

#include "NPath.h"

QOR_DECLARE_TRANSFORM_EXCEPTION(NRipProfileTransformException)

// The profile path and the target interpretation (-1 until fixed).
struct TRipProfileParams
{
    NPath profile;
    int interpretation = -1;
};

class NRipProfileTransform : public NRipTransform
{
    QOR_DECLARE_CREATABLE_CLASS(NRipProfileTransform)
public:
    NRipProfileTransform();
    NRipProfileTransform(const std::string& elementName, NBaseObject* parent);
    ~NRipProfileTransform() override;

    using NRipTransform::Clone;
    using NRipTransform::operator=;
    virtual NRipProfileTransform& operator=(NRipProfileTransform& source);
    // A failed parameter read leaves as the integer -1.
    int Link(const QorVImage& in, QorVImage& out) override;

protected:
    QorVImage _link(const QorVImage& in);
    // `record` is a TRipProfileParams.
    int _params(void* record);
};
