// NRipVariable.h (qorRipEngine)
// One variable of a job's variables element ("Variable"): its "name" and "value" attributes.

#pragma once

#include "NRipBaseObject.h"

class NRipVariable : public NRipBaseObject
{
    QOR_DECLARE_CREATABLE_CLASS(NRipVariable)
public:
    NRipVariable();
    ~NRipVariable() override;
};
