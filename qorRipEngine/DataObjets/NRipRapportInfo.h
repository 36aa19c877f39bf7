// NRipRapportInfo.h (qorRipEngine)
// The repeat description ("RapportInfo") of a placed object or a page; its refactor fills in
// the direction and the two fractions and marks whether it had to.

#pragma once

#include "NRipBaseObject.h"

class NRipRapportInfo : public NRipBaseObject
{
    QOR_DECLARE_CREATABLE_CLASS(NRipRapportInfo)
public:
    NRipRapportInfo();
    NRipRapportInfo(NDataContainer* data, NBaseObject* parent);
    NRipRapportInfo(const NRipRapportInfo& source, NBaseObject* parent);
    ~NRipRapportInfo() override;

    int Refactor(unsigned long flags, NRipBasePtrArray* scope) override;
    void Unrefactor(unsigned long flags) override;

private:
    void _normalize();
};
