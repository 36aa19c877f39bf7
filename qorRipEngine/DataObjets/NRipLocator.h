// NRipLocator.h (qorRipEngine)
// A position and size in points that a repetition puts into the scope of each copy it makes;
// the placed object adds the position to its own and reports its size back.

#pragma once

#include "NRipBaseObject.h"

class NRipLocator : public NRipBaseObject
{
    QOR_DECLARE_CREATABLE_CLASS(NRipLocator)
public:
    NRipLocator();
    NRipLocator(const NRipLocator& source);
    ~NRipLocator() override;

    using NRipBaseObject::Clone;
    using NRipBaseObject::operator=;
    // Both copy the four values only; the element's data stays as it is.
    void Clone(NRipBaseObject& source) override;
    virtual NRipLocator& operator=(const NRipLocator& source);

    double x = 0.0;
    double y = 0.0;
    double width = 0.0;
    double height = 0.0;
};
