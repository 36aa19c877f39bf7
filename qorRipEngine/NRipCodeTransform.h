// NRipCodeTransform.h (qorRipEngine)
// The "code" transform: replaces a placed object's image by a QR code of a text, sized to the
// object's box at the output resolution and matched to the space, bands and depth it replaces.

#pragma once

#include "NRipTransform.h"

#include "NString.h"

QOR_DECLARE_TRANSFORM_EXCEPTION(NRipCodeTransformException)

// The text to encode, the white margin as a length with its unit, the code type (0 QR,
// 1 EAN-13).
struct TRipCodeParams
{
    NString value;
    NString frame;
    int type = 0;
};

class NRipCodeTransform : public NRipTransform
{
    QOR_DECLARE_CREATABLE_CLASS(NRipCodeTransform)
public:
    NRipCodeTransform();
    NRipCodeTransform(const std::string& elementName, NBaseObject* parent);
    ~NRipCodeTransform() override;

    using NRipTransform::Clone;
    using NRipTransform::operator=;
    virtual NRipCodeTransform& operator=(NRipCodeTransform& source);
    // `record` is a TRipCodeParams; -1 without a working copy.
    virtual int _params(void* record);
    // Makes the working copy once, then replaces the variables of its text.
    int Refactor(unsigned long flags, NRipBasePtrArray* scope) override;
    int Link(const QorVImage& in, QorVImage& out) override;

    static NRipValidationManager validations[];

protected:
    int _refactor(unsigned long flags, NRipBasePtrArray* scope);
    QorVImage _link(const QorVImage& in);
};
