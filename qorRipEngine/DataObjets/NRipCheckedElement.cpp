// NRipCheckedElement.cpp (qorRipEngine)

#include "NRipCheckedElement.h"

#include "NRipScope.h"
#include "NRipValidationManager.h"

// Gives an element a schema check on top of the base refactor. Refactor builds container 1,
// replaces the variables in it and returns the result of validating it; Unrefactor deletes that
// container and passes the call up to the parent.
NRipCheckedElement::NRipCheckedElement(const char* name, const NRipValidationManager* table,
                                       NBaseObject* parent)
    : NRipBaseObject(name, parent), schema(table)
{
}

NRipCheckedElement::NRipCheckedElement(const char* name, const NRipValidationManager* table,
                                       NDataContainer* data, NBaseObject* parent)
    : NRipBaseObject(name, data, parent), schema(table)
{
}

NRipCheckedElement::NRipCheckedElement(const char* name, const NRipValidationManager* table,
                                       const NRipCheckedElement& source, NBaseObject* parent)
    : NRipBaseObject(name, source, parent), schema(table)
{
}

NRipCheckedElement::~NRipCheckedElement() = default;

int NRipCheckedElement::Refactor(unsigned long flags, NRipBasePtrArray* scope)
{
    // An existing container 1 counts as done, so repeated calls do no work until Unrefactor
    // deletes it.
    if (_getById(1))
        return 0;
    const int result = NRipBaseObject::Refactor(flags, scope);
    if (result != 0)
        return result;
    if (NRipScope::ReplaceWorkingCopy(*this, scope) != 0)
        return -1;
    return Validate(1);
}

void NRipCheckedElement::Unrefactor(unsigned long flags)
{
    if (!_getById(1))
        return;
    // Deleted before the parent is called, so a call coming back here ends at the check above.
    _deleteById(1);
    if (NRipBaseObject* up = _parentElement())
        up->Unrefactor(flags);
}

int NRipCheckedElement::Validate(int which)
{
    NDataContainer* data = _getById(which);
    return data ? NRipValidationManager::ValidateTable(schema, data) : 0;
}
