// NRipSystem.h (qorRipEngine)
// The system provider of variables: date and time texts.

#pragma once

#include "NRipBaseObject.h"

class NRipSystem : public NRipBaseObject
{
    QOR_DECLARE_CREATABLE_CLASS(NRipSystem)
public:
    NRipSystem();
    ~NRipSystem() override;

    // 0 with the text of a known date or time name; `index` is not used.
    int ReplaceValue(NString& name, NString& value, int index, unsigned long flags) override;
};
