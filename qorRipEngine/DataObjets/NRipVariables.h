// NRipVariables.h (qorRipEngine)
// The variables element ("Variables"): variables and nested sets ("Set", each with an "Id"); a
// provider of variables to the refactor passes and the holder a repetition makes per copy.

#pragma once

#include "NRipBaseObject.h"

#include <string>
#include <vector>

class NRipVariable;

class NRipVariables : public NRipBaseObject
{
    QOR_DECLARE_CREATABLE_CLASS(NRipVariables)
public:
    NRipVariables();
    NRipVariables(std::string name, NBaseObject* parent);
    ~NRipVariables() override;

    using NRipBaseObject::Empty;
    // True when container `which` is empty and no variable or set is held.
    bool Empty(int which) override;
    // Provider of names, of "name@set" and of keys under "Variables" and "Set"; flags 0 takes
    // the element's replace mode.
    int ReplaceValue(NString& name, NString& value, int index, unsigned long flags) override;

    // Appends the variable; the element becomes its parent and owner.
    void PushBack(NRipVariable* variable);
    bool ExistSet(NString& id);
    // The "value" of the variable `name` (without case; "name@n" looks in the set whose "Id"
    // is n); false, `value` unchanged, when there is none.
    bool ValueVariable(NString& name, NString& value, int which);
    bool ChangeVariable(NString& name, NString& value, int which);
    // The folder of the file the variables came from; empty when they came from no file.
    NPath& GetParentURL();
    void SetParentURL(NPath& folder);

private:
    std::vector<NRipVariable*> variables;
    std::vector<NRipVariables*> sets;
    NPath parentURL;
};
