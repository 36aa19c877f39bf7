// NRipEncodingOptions.cpp (qorRipEngine)

#include "NRipEncodingOptions.h"

#include "NDataContainer.h"
#include "NRipSettingsElement.h"

#include <memory>

QOR_IMPLEMENT_CREATABLE_CLASS(NRipEncodingOptions, NRipBaseObject)

NRipEncodingOptions::NRipEncodingOptions() : NRipBaseObject("OutputEncodingOptions", nullptr)
{
}

NRipEncodingOptions::NRipEncodingOptions(NDataContainer* data, NBaseObject* parentObject)
    : NRipBaseObject("OutputEncodingOptions", parentObject)
{
    _load(data);
}

NRipEncodingOptions::NRipEncodingOptions(const NRipEncodingOptions& source,
                                         NBaseObject* parentObject)
    : NRipBaseObject("OutputEncodingOptions", parentObject)
{
    _copy(source);
}

NRipEncodingOptions::~NRipEncodingOptions() = default;

int NRipEncodingOptions::_load(NDataContainer* data)
{
    if (!data)
        return -1;
    return NRipSettingsElement::Guarded(-1, [&] {
        options.Clear();
        if (NRipBaseObject::_load(data) != 0)
            return -1;
        NRipSettingsElement::LoadOptions(*containers[0], options);
        return 0;
    });
}

int NRipEncodingOptions::SetData(NDataContainer* data)
{
    return _load(data);
}

int NRipEncodingOptions::_save(NDataContainer** out, int which)
{
    if (!out || !_getById(which))
        return -1;
    return NRipSettingsElement::Guarded(-1, [&] {
        NDataContainer* copy = nullptr;
        if (NRipBaseObject::_save(&copy, which) != 0)
            return -1;
        std::unique_ptr<NDataContainer> held(copy);
        NRipSettingsElement::SaveOptions(*held, options);
        *out = held.release();
        return 0;
    });
}

NDataContainer* NRipEncodingOptions::GetData(int which)
{
    NDataContainer* copy = nullptr;
    return _save(&copy, which) == 0 ? copy : nullptr;
}

void NRipEncodingOptions::_copy(const NRipEncodingOptions& source)
{
    if (&source == this)
        return;
    NRipBaseObject::_copy(source);
    options = source.options;
    refactorResult = source.refactorResult;
}

void NRipEncodingOptions::Clone(NRipBaseObject& source)
{
    if (auto* same = dynamic_cast<NRipEncodingOptions*>(&source))
        NRipSettingsElement::Guarded(0, [&] { _copy(*same); return 0; });
    else
        NRipBaseObject::Clone(source);
}

NRipEncodingOptions& NRipEncodingOptions::operator=(const NRipEncodingOptions& source)
{
    _copy(source);
    return *this;
}

void NRipEncodingOptions::Clear()
{
    NRipBaseObject::Clear();
    options.Clear();
}

bool NRipEncodingOptions::Empty(int which)
{
    return NRipBaseObject::Empty(which) && options.Size() == 0;
}

int NRipEncodingOptions::Refactor(unsigned long flags, NRipBasePtrArray* scope)
{
    return NRipSettingsElement::RefactorOnce(*this, refactorResult, [&] {
        return NRipBaseObject::Refactor(flags, scope);
    });
}

bool NRipEncodingOptions::ValueForKey(const std::string& key, NString& value, int)
{
    return options.ObjectForKey(key, value);
}

bool NRipEncodingOptions::SetValueForKey(const std::string& key, NString& value, int)
{
    return options.SetObjectForKey(key, value);
}

bool NRipEncodingOptions::ChildAttributeForKey(const std::string& key, NString& value, int)
{
    NString whole(key, 4);
    NString head(std::string(), 4);
    NString rest(std::string(), 4);
    DecomposeKey(whole, head, rest, nullptr);
    if (rest.Empty())
        return options.ObjectForKey(key, value);
    if (head.CompareNoCase(elementName) != 0)
        return false;
    return options.ObjectForKey(rest.Data(), value);
}

void NRipEncodingOptions::Merge(NRipEncodingOptions& other)
{
    // Read the other's entries first: merging with itself must not grow the list.
    const NDictionary<NString> incoming = other.options;
    for (int i = 0; i < incoming.Size(); ++i) {
        std::string key;
        NString value;
        incoming.ObjectForIndex(i, key, value);
        options.SetObjectForKey(key, value);
    }
}
