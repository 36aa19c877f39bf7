// NRipOptionsElement.cpp (qorRipEngine)

#include "NRipOptionsElement.h"

#include "NDataContainer.h"
#include "NRipSettingsElement.h"

#include <memory>

// Keeps a settings element's options in an option set beside the element's container. Loading
// fills the set from container 0, saving writes it into a copy of the chosen container, and the
// keyed calls work on the set alone. A changed option therefore shows up in the data that GetData
// returns, not in the held container.
NRipOptionsElement::NRipOptionsElement(const char* name, NBaseObject* parentObject)
    : NRipBaseObject(name, parentObject)
{
}

NRipOptionsElement::~NRipOptionsElement() = default;

int NRipOptionsElement::_load(NDataContainer* data)
{
    if (!data)
        return -1;
    return NRipSettingsElement::Guarded(-1, [&] {
        // Cleared before the base loads, so a failed load leaves no options of the previous data
        // behind.
        options.Clear();
        if (NRipBaseObject::_load(data) != 0)
            return -1;
        NDictionary<NString> loaded;
        NRipSettingsElement::LoadOptions(*_getById(0), loaded);
        options = loaded;
        return 0;
    });
}

int NRipOptionsElement::SetData(NDataContainer* data)
{
    return _load(data);
}

int NRipOptionsElement::_save(NDataContainer** out, int which)
{
    if (!out || !_getById(which))
        return -1;
    return NRipSettingsElement::Guarded(-1, [&] {
        NDataContainer* copy = nullptr;
        if (NRipBaseObject::_save(&copy, which) != 0)
            return -1;
        // Owns the copy until the release below, so an early exit while the options are written
        // still frees it.
        std::unique_ptr<NDataContainer> held(copy);
        NRipSettingsElement::SaveOptions(*held, options.Entries());
        *out = held.release();
        return 0;
    });
}

NDataContainer* NRipOptionsElement::GetData(int which)
{
    NDataContainer* copy = nullptr;
    // On success the caller owns the container; a failed save gives null.
    return _save(&copy, which) == 0 ? copy : nullptr;
}

void NRipOptionsElement::_copy(const NRipOptionsElement& source)
{
    if (&source == this)
        return;
    NRipBaseObject::_copy(source);
    options = source.options;
    refactorResult = source.refactorResult;
}

void NRipOptionsElement::Clear()
{
    NRipBaseObject::Clear();
    options.Clear();
}

bool NRipOptionsElement::Empty(int which)
{
    return NRipBaseObject::Empty(which) && options.Size() == 0;
}

int NRipOptionsElement::Refactor(unsigned long flags, NRipBasePtrArray* scope)
{
    return NRipSettingsElement::RefactorOnce(*this, refactorResult, [&] {
        return NRipBaseObject::Refactor(flags, scope);
    });
}

bool NRipOptionsElement::ValueForKey(const std::string& key, NString& value, int)
{
    return options.ObjectForKey(key, value);
}

bool NRipOptionsElement::SetValueForKey(const std::string& key, NString& value, int)
{
    return options.SetObjectForKey(key, value);
}

bool NRipOptionsElement::ChildAttributeForKey(const std::string& key, NString& value, int)
{
    NString whole(key, 4);
    NString head(std::string(), 4);
    NString rest(std::string(), 4);
    DecomposeKey(whole, head, rest, nullptr);
    // A key without a dot has no rest and names the option itself. With a dot, the head must match
    // elementName, case ignored, and the rest is looked up.
    if (rest.Empty())
        return options.ObjectForKey(key, value);
    if (head.CompareNoCase(elementName) != 0)
        return false;
    return options.ObjectForKey(rest.Data(), value);
}
