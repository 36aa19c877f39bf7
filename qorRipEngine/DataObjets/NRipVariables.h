// NRipVariables.h (qorRipEngine)
// A named set of variables ("Variables", or "Set" when nested): its variables and its nested
// sets (each with an "Id"). A provider of variables to the refactor passes, and the holder a
// repetition makes per copy.

#pragma once

#include "NRipBaseObject.h"

#include <string>
#include <vector>

class NDataContainerArray;
class NRipVariable;

// Names answered by ReplaceValue: "name", "name@n" (in the nested set whose "Id" is n),
// "Variables.Set.Count" and "Variables.Set@n.rest". Flags: bit 0 makes an unknown name the
// empty text; bit 1 makes an unknown nested set an error (QorRuntimeException). With flags 0,
// bit 0 of the replace mode stands in.
class NRipVariables : public NRipBaseObject
{
    QOR_DECLARE_CREATABLE_CLASS(NRipVariables)
public:
    using VariableIterator = std::vector<NRipVariable*>::iterator;
    using SetIterator = std::vector<NRipVariables*>::iterator;

    NRipVariables(std::string name, NBaseObject* parent);
    NRipVariables(NPath& folder, std::string name, NBaseObject* parent);
    NRipVariables(NDataContainer* data, NPath& folder, std::string name, NBaseObject* parent);
    NRipVariables(const NRipVariables& source, NBaseObject* parent);
    // One flat set: the source's variables, then those of its nested sets whose "Id" is `id`,
    // and the nested sets of those.
    NRipVariables(const NRipVariables& source, const NString& id, NBaseObject* parent);
    NRipVariables(const NRipVariables&) = delete;
    ~NRipVariables() override;

    using NRipBaseObject::Clone;
    using NRipBaseObject::Empty;
    using NRipBaseObject::operator=;
    void Clone(NRipBaseObject& source) override;
    int SetData(NDataContainer* data) override;
    NDataContainer* GetData(int which) override;
    void Clear() override;
    // True when container `which` is empty and no variable or set is held.
    bool Empty(int which) override;
    int ReplaceValue(NString& name, NString& value, int set, unsigned long flags) override;
    int Refactor(unsigned long flags, NRipBasePtrArray* scope) override;
    NRipVariables& operator=(const NRipVariables& source);

    // The "value" of the variable `name` in container `which` (without case; "name@n" looks
    // in the set whose "Id" is n); false, `value` unchanged, when there is none.
    bool ValueVariable(NString& name, NString& value, int which);
    bool ChangeVariable(NString& name, NString& value, int which);
    // The position of the first nested set whose "Id" equals `id` (without case), or -1.
    int IndexByID(NString& id);
    bool ExistSet(NString& id);
    // The set with that "Id" takes copies of the other's variables and sets instead of its own.
    bool ChangeSet(NString& id, NRipVariables& other);
    // Values of equal names are taken, new variables appended; sets of equal "Id" merge, new
    // ones are appended. Container 1 is not touched.
    void Merge(NRipVariables& other);

    // The folder of the document the set came from; empty when none.
    NPath& GetParentURL() { return parentURL; }
    void SetParentURL(NPath& folder) { parentURL = folder; }

    // Append and take ownership; the set becomes the parent.
    void PushBack(NRipVariable* variable);
    void PushBack(NRipVariables* set);
    // The variable at `index`, or null.
    NRipVariable* operator[](unsigned int index);
    unsigned int SizeVar() const { return static_cast<unsigned int>(variables.size()); }
    unsigned int SizeSet() const { return static_cast<unsigned int>(sets.size()); }
    VariableIterator BeginVar() { return variables.begin(); }
    VariableIterator EndVar() { return variables.end(); }
    SetIterator BeginSet() { return sets.begin(); }
    SetIterator EndSet() { return sets.end(); }
    // Appends a copy of container 0 of each variable, or of each nested set.
    void GetVariables(NDataContainerArray& out);
    void GetSets(NDataContainerArray& out);
    // The first variable whose "name" equals `name` (without case) is assigned to `out`.
    bool SearchVariable(NString& name, NRipVariable& out);

    int _load(NDataContainer* data);
    int _save(NDataContainer** out, int which);
    void _copy(const NRipVariables& source);

private:
    int _replaceInVariables(NString& name, NString& value, int set, unsigned long flags);
    int _replaceInSets(NString& name, NString& value, unsigned long flags);
    NRipVariable* _findVariable(const std::string& name, int which);
    NRipVariables* _findSet(int id);
    void _appendCopies(const NRipVariables& source);
    void _dropMembers();

    NPath parentURL;
    std::vector<NRipVariable*> variables;
    std::vector<NRipVariables*> sets;
    int refactorResult = 0;
};
