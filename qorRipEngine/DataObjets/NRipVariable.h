// NRipVariable.h (qorRipEngine)
// One variable of a variables set ("Variable"): its "name" and "value" attributes.

#pragma once

#include "NRipBaseObject.h"

class NRipVariable : public NRipBaseObject
{
    QOR_DECLARE_CREATABLE_CLASS(NRipVariable)
public:
    NRipVariable();
    NRipVariable(NDataContainer* data, NBaseObject* parent);
    NRipVariable(const NRipVariable& source, NBaseObject* parent);
    NRipVariable(const NRipVariable&) = delete;
    ~NRipVariable() override;

    using NRipBaseObject::Clone;
    using NRipBaseObject::operator=;
    void Clone(NRipBaseObject& source) override;
    virtual NRipVariable& operator=(const NRipVariable& source);

    // The working copy; a value that begins with a working-path variable becomes the absolute
    // path the first working-path list of `scope` resolves it to (container 1 only).
    int Refactor(unsigned long flags, NRipBasePtrArray* scope) override;

private:
    int refactorResult = 0;
};
