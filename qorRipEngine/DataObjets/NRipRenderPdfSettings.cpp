// NRipRenderPdfSettings.cpp (qorRipEngine)

#include "NRipRenderPdfSettings.h"

#include "NDataContainer.h"
#include "NRipSettingsElement.h"

#include <memory>

QOR_IMPLEMENT_CREATABLE_CLASS(NRipRenderPdfSettings, NRipBaseObject)

NRipRenderPdfSettings::NRipRenderPdfSettings() : NRipBaseObject("RenderPdfSettings", nullptr)
{
}

NRipRenderPdfSettings::NRipRenderPdfSettings(NDataContainer* data, NBaseObject* parentObject)
    : NRipBaseObject("RenderPdfSettings", parentObject)
{
    _load(data);
}

NRipRenderPdfSettings::NRipRenderPdfSettings(const NRipRenderPdfSettings& source,
                                         NBaseObject* parentObject)
    : NRipBaseObject("RenderPdfSettings", parentObject)
{
    _copy(source);
}

NRipRenderPdfSettings::~NRipRenderPdfSettings() = default;

int NRipRenderPdfSettings::_load(NDataContainer* data)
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

int NRipRenderPdfSettings::SetData(NDataContainer* data)
{
    return _load(data);
}

int NRipRenderPdfSettings::_save(NDataContainer** out, int which)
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

NDataContainer* NRipRenderPdfSettings::GetData(int which)
{
    NDataContainer* copy = nullptr;
    return _save(&copy, which) == 0 ? copy : nullptr;
}

void NRipRenderPdfSettings::_copy(const NRipRenderPdfSettings& source)
{
    if (&source == this)
        return;
    NRipBaseObject::_copy(source);
    options = source.options;
    refactorResult = source.refactorResult;
}

void NRipRenderPdfSettings::Clone(NRipBaseObject& source)
{
    if (auto* same = dynamic_cast<NRipRenderPdfSettings*>(&source))
        NRipSettingsElement::Guarded(0, [&] { _copy(*same); return 0; });
    else
        NRipBaseObject::Clone(source);
}

NRipRenderPdfSettings& NRipRenderPdfSettings::operator=(const NRipRenderPdfSettings& source)
{
    _copy(source);
    return *this;
}

void NRipRenderPdfSettings::Clear()
{
    NRipBaseObject::Clear();
    options.Clear();
}

bool NRipRenderPdfSettings::Empty(int which)
{
    return NRipBaseObject::Empty(which) && options.Size() == 0;
}

int NRipRenderPdfSettings::Refactor(unsigned long flags, NRipBasePtrArray* scope)
{
    return NRipSettingsElement::RefactorOnce(*this, refactorResult, [&] {
        return NRipBaseObject::Refactor(flags, scope);
    });
}

bool NRipRenderPdfSettings::ValueForKey(const std::string& key, NString& value, int)
{
    return options.ObjectForKey(key, value);
}

bool NRipRenderPdfSettings::SetValueForKey(const std::string& key, NString& value, int)
{
    return options.SetObjectForKey(key, value);
}

bool NRipRenderPdfSettings::ChildAttributeForKey(const std::string& key, NString& value, int)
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
