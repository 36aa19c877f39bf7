// NRipVariables.cpp (qorRipEngine)

#include "NRipVariables.h"

#include "NDataContainer.h"
#include "NDataContainerArray.h"
#include "NRipSettingsElement.h"
#include "NRipVariable.h"

#include <cstring>
#include <memory>

// Created by class record, a set is named "Variables".
const NRuntimeClass* NRipVariables::_GetBaseClass()
{
    return NRipBaseObject::GetThisClass();
}

NBaseObject* NRipVariables::CreateObject()
{
    return new NRipVariables("Variables", nullptr);
}

const NRuntimeClass NRipVariables::classNRipVariables("NRipVariables",
                                                      static_cast<int32_t>(sizeof(NRipVariables)),
                                                      &NRipVariables::CreateObject,
                                                      &NRipVariables::_GetBaseClass);

namespace {

bool equalsNoCase(const std::string& a, const char* b)
{
    return strcasecmp(a.c_str(), b) == 0;
}

NString utf8(const std::string& text)
{
    return NString(text, 4);
}

// An attribute of container 0 as UTF-8, empty when missing.
std::string loaded(NRipBaseObject& element, const char* attribute)
{
    NString text;
    return element.AttributeForKey(attribute, text, 0) ? text.Data(4) : std::string();
}

// The name split at its first "." with the set number of its first part (-1 for none).
struct SplitName
{
    explicit SplitName(const std::string& name)
    {
        NString whole = utf8(name);
        NString headText(std::string(), 4);
        NString restText(std::string(), 4);
        NRipBaseObject::DecomposeKey(whole, headText, restText, &set);
        head = headText.Data(4);
        rest = restText.Data(4);
    }
    std::string head;
    std::string rest;
    int set = -1;
};

// Marked noreturn, so callers need no return statement after it.
[[noreturn]] void fail(const std::string& message)
{
    throw QorRuntimeException(message, 0);
}

} // namespace

// ---- Construction and copies ----------------------------------------------------------------

NRipVariables::NRipVariables(std::string name, NBaseObject* parentObject)
    : NRipBaseObject(name, parentObject)
{
}

NRipVariables::NRipVariables(NPath& folder, std::string name, NBaseObject* parentObject)
    : NRipBaseObject(name, parentObject), parentURL(folder)
{
}

NRipVariables::NRipVariables(NDataContainer* data, NPath& folder, std::string name,
                             NBaseObject* parentObject)
    : NRipBaseObject(name, parentObject), parentURL(folder)
{
    _load(data);
}

NRipVariables::NRipVariables(const NRipVariables& source, NBaseObject* parentObject)
    : NRipBaseObject(source.elementName, parentObject)
{
    _copy(source);
}

// Builds a flat copy for one id: the source's own variables first, then the members of the nested
// sets with that id. A source with variable A and a set "2" holding B gives A and B side by side,
// and the other sets are left out.
NRipVariables::NRipVariables(const NRipVariables& source, const NString& id,
                             NBaseObject* parentObject)
    : NRipBaseObject(source.elementName, parentObject), parentURL(source.parentURL)
{
    NRipBaseObject::_copy(source);
    for (NRipVariable* variable : source.variables)
        PushBack(NRipSettingsElement::CopyChild(*variable, this));
    for (NRipVariables* set : source.sets) {
        NString setId;
        // A set without an "Id" is skipped. The comparison ignores case, and when several sets
        // share the id, all of them contribute.
        if (!set->AttributeForKey("Id", setId, 0) || setId.CompareNoCase(id) != 0)
            continue;
        _appendCopies(*set);
    }
}

NRipVariables::~NRipVariables()
{
    // The set owns its variables and nested sets and deletes them here.
    _dropMembers();
}

void NRipVariables::_dropMembers()
{
    NRipSettingsElement::DeleteAll(variables);
    NRipSettingsElement::DeleteAll(sets);
}

// Copies of the source's variables and nested sets are appended to this set's.
void NRipVariables::_appendCopies(const NRipVariables& source)
{
    // The copies gather in local lists first. If one copy throws, those already made are deleted
    // and this set's own lists have not been touched.
    std::vector<NRipVariable*> newVariables;
    std::vector<NRipVariables*> newSets;
    try {
        for (NRipVariable* variable : source.variables)
            newVariables.push_back(NRipSettingsElement::CopyChild(*variable, this));
        for (NRipVariables* set : source.sets) {
            newSets.push_back(NRipSettingsElement::CopyChild(*set, this));
            // "Set" is the element name that _load recognises for a nested set, so the copy takes
            // it whatever the source was called.
            newSets.back()->elementName = "Set";
        }
    }
    catch (...) {
        NRipSettingsElement::DeleteAll(newVariables);
        NRipSettingsElement::DeleteAll(newSets);
        throw;
    }
    variables.insert(variables.end(), newVariables.begin(), newVariables.end());
    sets.insert(sets.end(), newSets.begin(), newSets.end());
}

void NRipVariables::_copy(const NRipVariables& source)
{
    if (&source == this)
        return;
    // The copies are made before this set's members go: the source may be one of them.
    NRipVariables made("Set", nullptr);
    made._appendCopies(source);
    NRipBaseObject::_copy(source);
    _dropMembers();
    variables.swap(made.variables);
    sets.swap(made.sets);
    // The copies were made with the local `made` as parent, which ends with this method, so each
    // one must be given this set as parent. The swap also keeps the destructor of `made` from
    // deleting them.
    for (NRipVariable* variable : variables)
        variable->SetParent(this);
    for (NRipVariables* set : sets)
        set->SetParent(this);
    parentURL = source.parentURL;
    refactorResult = source.refactorResult;
}

void NRipVariables::Clone(NRipBaseObject& source)
{
    // A source of another kind goes to the base clone, and this set's variables and nested sets
    // stay.
    if (auto* same = dynamic_cast<NRipVariables*>(&source))
        NRipSettingsElement::Guarded(0, [&] { _copy(*same); return 0; });
    else
        NRipBaseObject::Clone(source);
}

NRipVariables& NRipVariables::operator=(const NRipVariables& source)
{
    _copy(source);
    return *this;
}

// ---- Load and save --------------------------------------------------------------------------

int NRipVariables::_load(NDataContainer* data)
{
    // Null data is refused before anything is dropped, so the present members survive.
    if (!data)
        return -1;
    return NRipSettingsElement::Guarded(-1, [&] {
        // The old members go before the base load, so a load that fails leaves the set without
        // members.
        _dropMembers();
        if (NRipBaseObject::_load(data) != 0)
            return -1;
        NDataContainerArray children;
        NRipSettingsElement::Children(*_getById(0), nullptr, children);
        std::vector<int> positions;
        // Counts every child, also those that do not become members, because the removal below
        // works on places in the full list. Children Set, Note, Variable give the positions 0 and
        // 2. Removal waits until the loop has ended, so that no position shifts while they are
        // collected.
        int position = 0;
        for (NDataContainer* child : children) {
            const std::string name = child->GetMainKey();
            if (equalsNoCase(name, "Set")) {
                // The nested set receives this set's folder and loads its own children through the
                // same method, to any depth.
                PushBack(new NRipVariables(child, parentURL, "Set", this));
                positions.push_back(position);
            } else if (equalsNoCase(name, "Variable")) {
                PushBack(new NRipVariable(child, this));
                positions.push_back(position);
            }
            ++position;
        }
        // Every child that became a member leaves the stored copy, whatever its case: written
        // back twice it would come back as two members, the stale one first.
        NRipSettingsElement::RemoveChildren(*_getById(0), positions);
        return 0;
    });
}

int NRipVariables::SetData(NDataContainer* data)
{
    return _load(data);
}

int NRipVariables::_save(NDataContainer** out, int which)
{
    if (!out || !_getById(which))
        return -1;
    return NRipSettingsElement::Guarded(-1, [&] {
        NDataContainer* copy = nullptr;
        if (NRipBaseObject::_save(&copy, which) != 0)
            return -1;
        // Holds the copy until the end, so an exception while the members are collected does not
        // leak it. `out` is written only on success.
        std::unique_ptr<NDataContainer> held(copy);
        // Variables are added before sets, so a document that was loaded as Set, Variable is saved
        // as Variable, Set. A member that yields no data for this container is left out without
        // failing the save.
        NDataContainerArray contributions;
        for (NRipVariable* variable : variables)
            if (NDataContainer* data = variable->GetData(which))
                contributions.push_back(data);
        for (NRipVariables* set : sets)
            if (NDataContainer* data = set->GetData(which))
                contributions.push_back(data);
        NRipSettingsElement::AppendChildren(*held, contributions);
        *out = held.release();
        return 0;
    });
}

// The caller owns the returned container; a failed save gives null.
NDataContainer* NRipVariables::GetData(int which)
{
    NDataContainer* copy = nullptr;
    return _save(&copy, which) == 0 ? copy : nullptr;
}

void NRipVariables::Clear()
{
    NRipBaseObject::Clear();
    _dropMembers();
}

bool NRipVariables::Empty(int which)
{
    // `which` selects the container of the element itself. One variable or nested set makes the
    // answer false whatever that member holds.
    return NRipBaseObject::Empty(which) && variables.empty() && sets.empty();
}

// ---- Provider -------------------------------------------------------------------------------

int NRipVariables::ReplaceValue(NString& name, NString& value, int set, unsigned long flags)
{
    // Flags of 0 take the lowest bit of ReplaceMode instead. Bit 1 answers a missing variable or
    // set with empty text and 0, and bit 2 makes a missing set throw. With neither bit, a missing
    // plain name or set returns -1.
    if (flags == 0)
        flags = static_cast<unsigned long>(ReplaceMode() & 1);
    const SplitName split(name.Data(4));
    // Names that start with "Variables" address nested sets by path, all others name a variable
    // directly. Case does not matter.
    if (!equalsNoCase(split.head, "Variables"))
        return _replaceInVariables(name, value, set, flags);
    return _replaceInSets(name, value, flags);
}

// A plain name, or "name@n" for the nested set n.
int NRipVariables::_replaceInVariables(NString& name, NString& value, int set,
                                       unsigned long flags)
{
    const SplitName split(name.Data(4));
    // A dotted name is no plain name and returns -1, even when bit 1 is set.
    if (!split.rest.empty())
        return -1;
    // A number in the name wins over the argument: "Width@2" with `set` 5 looks in set 2. Only
    // when both are -1 are this set's own variables searched.
    const int n = split.set != -1 ? split.set : set;
    if (n == -1) {
        if (NRipVariable* variable = _findVariable(split.head, 0)) {
            // A variable that has no "value" attribute still counts as found and gives empty text.
            value.Assign(loaded(*variable, "value"), 4);
            return 0;
        }
        if (flags & 1) {
            value.Assign(std::string(), 4);
            return 0;
        }
        return -1;
    }
    if (NRipVariables* nested = _findSet(n)) {
        // The nested set gets the bare name and -1, so it searches its own variables and does not
        // apply the number again.
        NString plain = utf8(split.head);
        return nested->ReplaceValue(plain, value, -1, flags);
    }
    // Tested before bit 2, so flags 3 give empty text and do not throw.
    if (flags & 1) {
        value.Assign(std::string(), 4);
        return 0;
    }
    if (flags & 2)
        fail("NRipVariables::_search set '" + NString::StringWithInt(n) + "' not found");
    return -1;
}

// "Variables.Set.Count" and "Variables.Set@n.rest".
int NRipVariables::_replaceInSets(NString& name, NString& value, unsigned long flags)
{
    const std::string whole = name.Data(4);
    const SplitName outer(whole);
    const SplitName inner(outer.rest);
    // Any part other than "Set" after "Variables" throws unless bit 1 is set. This is stricter
    // than a missing set, which throws only with bit 2.
    if (!equalsNoCase(inner.head, "Set")) {
        if (flags & 1) {
            value.Assign(std::string(), 4);
            return 0;
        }
        fail("NRipVariables::_provider of var '" + whole + "' not found");
    }
    // Counts the sets held directly by this one, not those nested deeper; three sets give "3".
    if (equalsNoCase(inner.rest, "Count")) {
        value.Assign(NString::StringWithInt(static_cast<int>(sets.size())), 4);
        return 0;
    }
    // A path that names no set number throws whatever the flags are.
    if (inner.set == -1)
        fail("NRipVariables::_provider of var '" + whole + "' not found");
    if (NRipVariables* nested = _findSet(inner.set)) {
        NString rest = utf8(inner.rest);
        return nested->ReplaceValue(rest, value, -1, flags);
    }
    if (flags & 1) {
        value.Assign(std::string(), 4);
        return 0;
    }
    if (flags & 2)
        fail("NRipVariables::_provider set '" + NString::StringWithInt(inner.set) +
             "' not found");
    return -1;
}

// Names are compared without case and the first match in list order wins, so a later duplicate is
// never returned. Variables without a "name" in the chosen container are passed over.
NRipVariable* NRipVariables::_findVariable(const std::string& name, int which)
{
    for (NRipVariable* variable : variables) {
        NString own;
        if (variable->AttributeForKey("name", own, which) &&
            equalsNoCase(own.Data(4), name.c_str()))
            return variable;
    }
    return nullptr;
}

// The number is compared as text with the stored "Id", so 2 finds "2" but not "02". The returned
// set stays owned by this one.
NRipVariables* NRipVariables::_findSet(int id)
{
    NString text = utf8(NString::StringWithInt(id));
    const int index = IndexByID(text);
    return index < 0 ? nullptr : sets[static_cast<size_t>(index)];
}

// ---- Operations by name ---------------------------------------------------------------------

bool NRipVariables::ValueVariable(NString& name, NString& value, int which)
{
    const std::string text = name.Data(4);
    const SplitName split(text);
    if (split.set != -1) {
        NRipVariables* nested = _findSet(split.set);
        // Cuts the name at "@", so "Width@2" becomes "Width" for set 2. An unknown set gives
        // false.
        NString plain = utf8(text.substr(0, text.find('@')));
        return nested ? nested->ValueVariable(plain, value, which) : false;
    }
    // The whole text is the name here, so a variable called "a.b" can be found, while ReplaceValue
    // would split it.
    NRipVariable* variable = _findVariable(text, which);
    if (!variable)
        return false;
    NString found;
    // A variable without the attribute gives empty text and true; false is kept for a variable or
    // set that was not found.
    if (!variable->AttributeForKey("value", found, which))
        found.Assign(std::string(), 4);
    value = found;
    return true;
}

bool NRipVariables::ChangeVariable(NString& name, NString& value, int which)
{
    const std::string text = name.Data(4);
    const SplitName split(text);
    if (split.set != -1) {
        NRipVariables* nested = _findSet(split.set);
        NString plain = utf8(text.substr(0, text.find('@')));
        return nested ? nested->ChangeVariable(plain, value, which) : false;
    }
    NRipVariable* variable = _findVariable(text, which);
    if (!variable)
        return false;
    NString written(value.Data(4), 4);
    // Success passes through as 1 and everything else as 0, so the final comparison turns the
    // guarded result back into a bool.
    return NRipSettingsElement::Guarded(0, [&] {
        return variable->SetAttributeAsSpelled("value", written, which) ? 1 : 0;
    }) == 1;
}

// Looks in container 0, ignores case and returns the first match, or -1. The index is good only
// until the list of sets changes.
int NRipVariables::IndexByID(NString& id)
{
    for (size_t i = 0; i < sets.size(); ++i) {
        NString own;
        if (sets[i]->AttributeForKey("Id", own, 0) && own.CompareNoCase(id.Data(4), 4) == 0)
            return static_cast<int>(i);
    }
    return -1;
}

bool NRipVariables::ExistSet(NString& id)
{
    return IndexByID(id) >= 0;
}

bool NRipVariables::ChangeSet(NString& id, NRipVariables& other)
{
    const int index = IndexByID(id);
    if (index < 0)
        return false;
    NRipVariables* target = sets[static_cast<size_t>(index)];
    if (target == &other)
        return true;
    return NRipSettingsElement::Guarded(0, [&] {
        // The copies are made before the target's members are deleted, because `other` may be
        // nested inside the target. The target keeps its own attributes, including its "Id", and
        // only its variables and sets are replaced.
        NRipVariables made("Set", nullptr);
        made._appendCopies(other);
        target->_dropMembers();
        target->_appendCopies(made);
        return 1;
    }) == 1;
}

void NRipVariables::Merge(NRipVariables& other)
{
    // Merging with itself would otherwise append to the lists being walked whenever a variable has
    // no name or a set has no "Id".
    if (&other == this)
        return;
    for (NRipVariable* variable : other.variables) {
        NString name = utf8(loaded(*variable, "name"));
        NString value = utf8(loaded(*variable, "value"));
        // A known name only has its value changed and keeps its other attributes; an unknown one
        // is copied whole. A=1, B=2 merged with B=3, C=4 gives A=1, B=3, C=4.
        if (!ChangeVariable(name, value, 0))
            PushBack(NRipSettingsElement::CopyChild(*variable, this));
    }
    for (NRipVariables* set : other.sets) {
        NString id = utf8(loaded(*set, "Id"));
        // The second read tells a missing "Id" from an empty one. A set without an "Id" matches
        // nothing and is appended as a new set.
        const int index = set->AttributeForKey("Id", id, 0) ? IndexByID(id) : -1;
        if (index >= 0) {
            // Sets with the same "Id" are merged member by member by these same rules, so
            // variables found only in this set remain.
            sets[static_cast<size_t>(index)]->Merge(*set);
        } else {
            PushBack(NRipSettingsElement::CopyChild(*set, this));
            sets.back()->elementName = "Set";
        }
    }
}

// ---- Lists ----------------------------------------------------------------------------------

void NRipVariables::PushBack(NRipVariable* variable)
{
    if (!variable)
        return;
    // The set takes ownership: the variable gets this set as parent and is deleted with the other
    // members. It must therefore not belong to another list.
    variable->SetParent(this);
    variables.push_back(variable);
}

void NRipVariables::PushBack(NRipVariables* set)
{
    if (!set)
        return;
    // Ownership passes to this set, as with a variable.
    set->SetParent(this);
    sets.push_back(set);
}

NRipVariable* NRipVariables::operator[](unsigned int index)
{
    // An index past the end gives null. The pointer stays owned by the set and ends when the
    // members are dropped.
    return index < variables.size() ? variables[index] : nullptr;
}

void NRipVariables::GetVariables(NDataContainerArray& out)
{
    // Appends to `out` without clearing it, and leaves out variables that yield no data.
    for (NRipVariable* variable : variables)
        if (NDataContainer* data = variable->GetData(0))
            out.push_back(data);
}

void NRipVariables::GetSets(NDataContainerArray& out)
{
    for (NRipVariables* set : sets)
        if (NDataContainer* data = set->GetData(0))
            out.push_back(data);
}

bool NRipVariables::SearchVariable(NString& name, NRipVariable& out)
{
    NRipVariable* variable = _findVariable(name.Data(4), 0);
    if (!variable)
        return false;
    // `out` receives a copy, so later changes to it do not reach the set. When the name is not
    // found, it is left as it was.
    out = *variable;
    return true;
}

// ---- Refactor -------------------------------------------------------------------------------

int NRipVariables::Refactor(unsigned long flags, NRipBasePtrArray* scope)
{
    return NRipSettingsElement::RefactorOnce(*this, refactorResult, [&] {
        // The element itself goes first, then its variables, then the nested sets, which do the
        // same for their members. The first failure stops the walk, and its own code is replaced
        // by -1.
        if (NRipBaseObject::Refactor(flags, scope) != 0)
            return -1;
        for (NRipVariable* variable : variables)
            if (variable->Refactor(flags, scope) != 0)
                return -1;
        for (NRipVariables* set : sets)
            if (set->Refactor(flags, scope) != 0)
                return -1;
        return 0;
    });
}
