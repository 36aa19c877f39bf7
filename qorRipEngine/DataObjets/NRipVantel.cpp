// NRipVantel.cpp (qorRipEngine)

#include "NRipVantel.h"

#include "NDataContainer.h"
#include "NLogMessage.h"
#include "NRipSettingsElement.h"

// Builds two settings elements on a common base: one that loads and copies, and one that also
// refers to two files and keeps a folder, a resolver callback with its data, and a refactor
// result. Folder and callback are stored before the element is loaded, and Refactor later hands
// them to the profile's static check for each file. Refactor runs the base step before that check,
// Export sends settings and then variables through the profile's export, and Unrefactor drops
// container 1.
QOR_IMPLEMENT_CREATABLE_CLASS(NRipVantel, NRipBaseObject)
QOR_IMPLEMENT_CREATABLE_CLASS(NRipVantelCMM, NRipBaseObject)

NRipVantel::NRipVantel() : NRipBaseObject("Vantel", nullptr) {}

NRipVantel::NRipVantel(NDataContainer* data, NBaseObject* parentObject)
    : NRipBaseObject("Vantel", parentObject)
{
    // Null data leaves the element as the base constructor made it. The result of the load is not
    // kept, so a caller of the constructor gets no code for a failed load.
    if (data)
        NRipSettingsElement::Guarded(-1, [&] { return _load(data); });
}

NRipVantel::NRipVantel(const NRipVantel& source, NBaseObject* parentObject)
    : NRipBaseObject("Vantel", parentObject)
{
    _copy(source);
}

NRipVantelCMM::NRipVantelCMM() : NRipBaseObject("VantelCMM", nullptr) {}

NRipVantelCMM::NRipVantelCMM(NPath& folder, NBaseObject* parentObject, NRipProfileResolver callback,
                             void* data)
    : NRipBaseObject("VantelCMM", parentObject)
{
    _init(folder, callback, data);
}

NRipVantelCMM::NRipVantelCMM(NDataContainer* data, NPath& folder, NBaseObject* parentObject,
                             NRipProfileResolver callback, void* userData)
    : NRipBaseObject("VantelCMM", parentObject)
{
    // Set before the load, so folder and callback are in place whatever the load answers.
    _init(folder, callback, userData);
    if (data)
        NRipSettingsElement::Guarded(-1, [&] { return _load(data); });
}

NRipVantelCMM::NRipVantelCMM(const NRipVantelCMM& source, NBaseObject* parentObject)
    : NRipBaseObject("VantelCMM", parentObject)
{
    _copy(source);
}

NRipVantelCMM::~NRipVantelCMM() = default;

void NRipVantelCMM::_init(NPath& folder, NRipProfileResolver callback, void* data)
{
    parentURL = folder;
    resolver = callback;
    resolverData = data;
}

void NRipVantelCMM::_copy(const NRipVantelCMM& source)
{
    // Copying onto itself returns before the base copy runs.
    if (&source == this)
        return;
    NRipBaseObject::_copy(source);
    parentURL = source.parentURL;
    resolver = source.resolver;
    resolverData = source.resolverData;
    refactorResult = source.refactorResult;
}

void NRipVantelCMM::Clone(NRipBaseObject& source)
{
    // A source of another kind goes to the base clone; folder, callback and refactor result of
    // this element then stay as they were.
    if (auto* same = dynamic_cast<NRipVantelCMM*>(&source))
        NRipSettingsElement::Guarded(0, [&] {
            _copy(*same);
            return 0;
        });
    else
        NRipBaseObject::Clone(source);
}

NRipVantelCMM& NRipVantelCMM::operator=(const NRipVantelCMM& source)
{
    _copy(source);
    return *this;
}

bool NRipVantelCMM::_checkSource(const std::string& key, NRipBasePtrArray* scope)
{
    return NRipProfile::CheckReference(*this, key.c_str(), false, parentURL, resolver, resolverData,
                                       scope);
}

int NRipVantelCMM::Refactor(unsigned long flags, NRipBasePtrArray* scope)
{
    return NRipSettingsElement::RefactorOnce(*this, refactorResult, [&] {
        const int result = NRipBaseObject::Refactor(flags, scope);
        if (result != 0)
            return result;
        // The variables file is checked only when the settings file passed. One failed check is
        // enough to reach the message and -39.
        if (_checkSource("VantelCMMSettings", scope) && _checkSource("VantelCMMVariables", scope))
            return 0;
        auto value = [&](const char* key) {
            NString text(std::string(), 4);
            // Container 1 is asked first and container 0 only when that text is missing or empty,
            // so the message shows the refactored reference when there is one.
            if (!AttributeForKey(key, text, 1) || text.Empty())
                AttributeForKey(key, text, 0);
            return text.Data(4);
        };
        const std::string settings = value("VantelCMMSettings");
        const std::string variables = value("VantelCMMVariables");
        NLogMessage line(__FILE__, __LINE__, "Refactor", "FATAL");
        line.messageSave("Config files '%s (%s)' not found.", settings.c_str(), variables.c_str());
        return -39;
    });
}

// The two file references stay in the element as loaded.
void NRipVantelCMM::Unrefactor(unsigned long flags)
{
    // Without container 1 there is nothing to undo, and the parent is left alone.
    if (!_getById(1))
        return;
    _deleteById(1);
    // Only the lowest bit goes on to the parent: flags 3 pass 1, flags 2 pass 0.
    NRipSettingsElement::UnrefactorParent(*this, flags & 1);
}

int NRipVantelCMM::Export(NPath& folder, NString& name, unsigned long flags,
                          NRipBasePtrArray* scope)
{
    return _export(folder, name, flags, scope);
}

int NRipVantelCMM::_export(NPath& folder, NString& name, unsigned long flags,
                           NRipBasePtrArray* scope)
{
    const int result = _exportSource("VantelCMMSettings", folder, name, flags, scope);
    // A failed settings export ends here with its own code, and the variables file is not
    // exported.
    if (result != 0)
        return result;
    return _exportSource("VantelCMMVariables", folder, name, flags, scope);
}

int NRipVantelCMM::_exportSource(const std::string& key, NPath& folder, NString& name,
                                 unsigned long flags, NRipBasePtrArray* scope)
{
    return NRipProfile::ExportReference(*this, key.c_str(), folder, name, flags, scope);
}
