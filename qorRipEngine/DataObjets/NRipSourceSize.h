// NRipSourceSize.h (qorRipEngine)
// The element "SourceSize" of a placed object: variables replaced and values checked at refactor.

#pragma once

#include "NRipBaseObject.h"

class NRipSourceSize : public NRipBaseObject
{
    QOR_DECLARE_CREATABLE_CLASS(NRipSourceSize)
public:
    NRipSourceSize();
    NRipSourceSize(NDataContainer* data, NBaseObject* parent);
    NRipSourceSize(const NRipSourceSize& source, NBaseObject* parent);
    ~NRipSourceSize() override;

    int Refactor(unsigned long flags, NRipBasePtrArray* scope) override;
    void Unrefactor(unsigned long flags) override;
    // The schema's entries against container `which`; the first failure, else 0.
    virtual int Validate(int which);
};
