// NRipVariablesDouble.cpp (qorRipEngine tests)
// A stand-in for the variables element: plain variables looked up by name, no nested sets.

#include "NRipVariable.h"
#include "NRipVariables.h"

#include <cstring>

// Variables are owned child elements kept in insertion order. Reading and changing share one
// linear search that compares the "name" attribute without regard to case, and ReplaceValue builds
// on the reading one. PushBack hands a variable over to the set, whose destructor deletes it.
QOR_IMPLEMENT_CREATABLE_CLASS(NRipVariable, NRipBaseObject)
QOR_IMPLEMENT_CREATABLE_CLASS(NRipVariables, NRipBaseObject)

NRipVariable::NRipVariable() : NRipBaseObject("Variable", nullptr)
{
}

NRipVariable::~NRipVariable() = default;

NRipVariables::NRipVariables() : NRipBaseObject("Variables", nullptr)
{
}

NRipVariables::NRipVariables(std::string name, NBaseObject* parent)
    : NRipBaseObject(name, parent)
{
}

NRipVariables::~NRipVariables()
{
    for (NRipVariable* v : variables)
        delete v;
    for (NRipVariables* s : sets)
        delete s;
}

bool NRipVariables::Empty(int which)
{
    return NRipBaseObject::Empty(which) && variables.empty() && sets.empty();
}

// The variable must come from new and must not be deleted by the caller, since the destructor does
// that.
void NRipVariables::PushBack(NRipVariable* variable)
{
    variable->SetParent(this);
    variables.push_back(variable);
}

bool NRipVariables::ExistSet(NString&)
{
    return false;
}

bool NRipVariables::ValueVariable(NString& name, NString& value, int which)
{
    // With duplicate names the first one pushed answers. The name is read with 0 whatever `which`
    // is; `which` only picks the value.
    for (NRipVariable* v : variables) {
        NString own;
        if (v->AttributeForKey("name", own, 0) &&
            strcasecmp(own.Data().c_str(), name.Data(4).c_str()) == 0)
            return v->AttributeForKey("value", value, which);
    }
    return false;
}

bool NRipVariables::ChangeVariable(NString& name, NString& value, int which)
{
    for (NRipVariable* v : variables) {
        NString own;
        if (v->AttributeForKey("name", own, 0) &&
            strcasecmp(own.Data().c_str(), name.Data(4).c_str()) == 0)
            return v->SetAttributeForKey("value", value, which);
    }
    return false;
}

NPath& NRipVariables::GetParentURL()
{
    return parentURL;
}

void NRipVariables::SetParentURL(NPath& folder)
{
    parentURL = folder;
}

int NRipVariables::ReplaceValue(NString& name, NString& value, int, unsigned long flags)
{
    if (ValueVariable(name, value, 0))
        return 0;
    // Nonzero flags take the place of ReplaceMode() altogether: flags of 2 leave bit 0 clear, so
    // an unknown name returns 1 even when the mode has that bit set.
    if ((flags ? flags : static_cast<unsigned long>(ReplaceMode())) & 1) {
        value.Assign(std::string(), 4);
        return 0;
    }
    return 1;
}
