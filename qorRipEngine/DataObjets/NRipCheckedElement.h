// NRipCheckedElement.h (qorRipEngine)
// An element whose refactor replaces the variables of its working copy and then checks its
// values against a schema table; the checked elements derive from it with their own table.

#pragma once

#include "NRipBaseObject.h"

class NRipValidationManager;

class NRipCheckedElement : public NRipBaseObject
{
public:
    // `table` is a schema ending with an empty entry that outlives the element.
    NRipCheckedElement(const char* name, const NRipValidationManager* table,
                       NBaseObject* parent);
    NRipCheckedElement(const char* name, const NRipValidationManager* table,
                       NDataContainer* data, NBaseObject* parent);
    NRipCheckedElement(const char* name, const NRipValidationManager* table,
                       const NRipCheckedElement& source, NBaseObject* parent);
    ~NRipCheckedElement() override;

    int Refactor(unsigned long flags, NRipBasePtrArray* scope) override;
    void Unrefactor(unsigned long flags) override;
    // The schema's entries against container `which`; the first failure, else 0.
    virtual int Validate(int which);

private:
    const NRipValidationManager* schema;
};
