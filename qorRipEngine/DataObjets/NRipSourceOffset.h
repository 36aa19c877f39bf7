// NRipSourceOffset.h (qorRipEngine)
// The element "SourceOffset" of a placed object: variables replaced and values checked at refactor.

#pragma once

#include "NRipBaseObject.h"

class NRipSourceOffset : public NRipBaseObject
{
    QOR_DECLARE_CREATABLE_CLASS(NRipSourceOffset)
public:
    NRipSourceOffset();
    NRipSourceOffset(NDataContainer* data, NBaseObject* parent);
    NRipSourceOffset(const NRipSourceOffset& source, NBaseObject* parent);
    ~NRipSourceOffset() override;

    int Refactor(unsigned long flags, NRipBasePtrArray* scope) override;
    void Unrefactor(unsigned long flags) override;
    // The schema's entries against container `which`; the first failure, else 0.
    virtual int Validate(int which);
};
