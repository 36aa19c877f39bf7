// NRipInk.h (qorRipEngine)
// One ink of the output's ink set ("Ink"): its data are the attributes of its element
// ("ShortName", "LAB32", "RGB").

#pragma once

#include "NRipBaseObject.h"

class NRipInk : public NRipBaseObject
{
    QOR_DECLARE_CREATABLE_CLASS(NRipInk)
public:
    NRipInk();
    NRipInk(NDataContainer* data, NBaseObject* parent);
    NRipInk(const NRipInk& source, NBaseObject* parent);
    NRipInk(const NRipInk&) = delete;
    ~NRipInk() override;

    using NRipBaseObject::Clone;
    using NRipBaseObject::operator=;
    void Clone(NRipBaseObject& source) override;
    int Refactor(unsigned long flags, NRipBasePtrArray* scope) override;
    virtual NRipInk& operator=(const NRipInk& source);

private:
    int refactorResult = 0;
};
