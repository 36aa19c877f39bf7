// NRipProfile.cpp (qorRipEngine)

#include "NRipProfile.h"

#include "NDataContainer.h"
#include "NErrorHandler.h"
#include "NException.h"
#include "NFile.h"
#include "NLogMessage.h"
#include "NRipBasePtr.h"
#include "NRipBasePtrArray.h"
#include "NRipSettingsElement.h"
#include "NRipSourceUtils.h"
#include "NRipVariables.h"
#include "NRipWorkingPaths.h"
#include "QorRipEngineExceptions.h"

#include <cstdlib>
#include <strings.h>

// Turns the Filename of a profile element into an absolute path, checks that the file exists and
// exports it. The reference is read from container 0, passed through the scope's variables and
// working paths, made absolute, shown to the host's resolver and stored in container 1. Export
// then works from container 1, so it depends on an earlier Refactor. The static CheckReference and
// ExportReference do the same for an attribute of another element.
QOR_IMPLEMENT_CREATABLE_CLASS(NRipProfile, NRipBaseObject)
QOR_IMPLEMENT_CREATABLE_CLASS(NRipOutputProfile, NRipProfile)

namespace {

NString utf8(const std::string& text)
{
    return NString(text, 4);
}

// The text starts out empty and the look-up result isn't used, so a missing attribute reads like
// an empty one.
std::string attributeText(NRipBaseObject& element, const char* key, int which)
{
    NString value(std::string(), 4);
    element.AttributeForKey(key, value, which);
    return value.Data(4);
}

} // namespace

NRipProfile::NRipProfile() : NRipBaseObject("Profile", nullptr) {}

NRipProfile::NRipProfile(const std::string& name, NBaseObject* parentObject)
    : NRipBaseObject(name, parentObject)
{
}

NRipProfile::NRipProfile(NPath& folder, NBaseObject* parentObject, NRipProfileResolver callback,
                         void* data)
    : NRipProfile("Profile", folder, parentObject, callback, data)
{
}

NRipProfile::NRipProfile(const std::string& name, NPath& folder, NBaseObject* parentObject,
                         NRipProfileResolver callback, void* data)
    : NRipBaseObject(name, parentObject)
{
    _init(folder, callback, data);
}

NRipProfile::NRipProfile(NDataContainer* data, NPath& folder, NBaseObject* parentObject,
                         NRipProfileResolver callback, void* userData)
    : NRipProfile("Profile", data, folder, parentObject, callback, userData)
{
}

NRipProfile::NRipProfile(const std::string& name, NDataContainer* data, NPath& folder,
                         NBaseObject* parentObject, NRipProfileResolver callback, void* userData)
    : NRipBaseObject(name, parentObject)
{
    _init(folder, callback, userData);
    // The guard's result is dropped, so the element also comes into being when its data can't be
    // loaded. Null data skips the load.
    if (data)
        NRipSettingsElement::Guarded(-1, [&] { return _load(data); });
}

NRipProfile::NRipProfile(const NRipProfile& source, NBaseObject* parentObject)
    : NRipProfile("Profile", source, parentObject)
{
}

NRipProfile::NRipProfile(const std::string& name, const NRipProfile& source,
                         NBaseObject* parentObject)
    : NRipBaseObject(name, parentObject)
{
    _copy(source);
}

NRipProfile::~NRipProfile() = default;

void NRipProfile::_init(NPath& folder, NRipProfileResolver callback, void* data)
{
    parentURL = folder;
    resolver = callback;
    resolverData = data;
}

void NRipProfile::_copy(const NRipProfile& source)
{
    if (&source == this)
        return;
    NRipBaseObject::_copy(source);
    parentURL = source.parentURL;
    resolver = source.resolver;
    // Only the pointer is copied. Both profiles then pass the same user data to the resolver, so
    // it has to outlive them both.
    resolverData = source.resolverData;
    refactorResult = source.refactorResult;
}

void NRipProfile::Clone(NRipBaseObject& source)
{
    // An output profile also passes this cast, being derived from NRipProfile.
    if (auto* same = dynamic_cast<NRipProfile*>(&source))
        NRipSettingsElement::Guarded(0, [&] {
            _copy(*same);
            return 0;
        });
    else
        NRipBaseObject::Clone(source);
}

NRipProfile& NRipProfile::operator=(const NRipProfile& source)
{
    _copy(source);
    return *this;
}

int NRipProfile::Refactor(unsigned long flags, NRipBasePtrArray* scope)
{
    return NRipSettingsElement::RefactorOnce(*this, refactorResult, [&] {
        // The base pass has to come first, because the source check writes its result into
        // container 1.
        const int result = NRipBaseObject::Refactor(flags, scope);
        if (result != 0)
            return result;
        if (_checkSource(scope))
            return 0;
        const std::string written = attributeText(*this, "Filename", 0);
        const std::string resolved = attributeText(*this, "Filename", 1);
        NLogMessage line(__FILE__, __LINE__, "Refactor", "FATAL");
        // The check stores the path just before it tests for the file, so a missing file is
        // reported with both texts. If the resolver refused the reference, container 1 still has
        // what the base pass left there.
        if (resolved.empty())
            line.messageSave("Souce file '%s' not found.", written.c_str());
        else
            line.messageSave("Souce file '%s (%s)' not found.", resolved.c_str(), written.c_str());
        return -39;
    });
}

namespace {

// The reference offered to the scope's variable sets and working paths, in scope order.
void offerReference(NRipBaseObject& element, const char* key, NString& reference, NPath& base,
                    NRipBasePtrArray* scope, bool& done)
{
    // Order matters: each holder works on the text its predecessors left behind.
    for (NRipBasePtr* holder : *scope) {
        NBaseObject* object = holder ? holder->Ptr() : nullptr;
        if (!object)
            continue;
        if (object->IsKindOf(NRipVariables::GetThisClass())) {
            auto* variables = static_cast<NRipVariables*>(object);
            std::string text = reference.Data(4);
            variables->ReplaceStringVariables(&text, -1, 1);
            // A result that differs at most in letter case counts as no replacement, so reference
            // and base folder stay as they are.
            if (strcasecmp(text.c_str(), reference.Data(4).c_str()) == 0)
                continue;
            reference.Assign(text, 4);
            // A reference that variables turn into nothing is a valid "no profile": container 1
            // becomes empty and the caller reports success without looking for a file.
            if (reference.Empty()) {
                element.SetAttributeAsSpelled(key, "", 1);
                done = true;
                return;
            }
            // A replaced text is relative to the folder of the set that supplied it. If a set with
            // folder /tickets yields "icc/a.icc", the path becomes /tickets/icc/a.icc. The last
            // replacing set with a folder wins.
            if (!variables->GetParentURL().Empty())
                base = variables->GetParentURL();
        } else if (object->IsKindOf(NRipWorkingPaths::GetThisClass())) {
            static_cast<NRipWorkingPaths*>(object)->Resolve(&reference, 1);
        }
    }
}

// The reference made absolute against the base folder and handed to the host's resolver.
NPath resolveReference(const NString& reference, const NPath& base, NRipProfileResolver resolver,
                       void* resolverData)
{
    NPath path(reference);
    // An absolute reference ignores the base; without a base a relative one stays relative until
    // the caller makes it absolute.
    if (path.IsRelative() && !base.Empty())
        path = NPath(base, NPath(reference)).Absolute();
    if (!resolver)
        return path;
    char* replacement = nullptr;
    const std::string written = NString(reference).DataBOM();
    const std::string current = NString(path.Data(4), 4).DataBOM();
    const int answer = resolver(written.c_str(), current.c_str(), &replacement, resolverData);
    // A negative answer ends here, before any replacement is looked at. CheckReference catches the
    // exception and returns false.
    if (answer < 0)
        throw QorNotFoundFileException(path.Data(4), QorNotFoundFileException::eCode);
    if (replacement) {
        path = NPath(static_cast<const char*>(replacement));
        // Only a positive answer passes ownership of the text, which must come from malloc or a
        // relative of it. It is freed after the path has been built from it.
        if (answer > 0)
            free(replacement);
    }
    return path;
}

} // namespace

bool NRipProfile::CheckReference(NRipBaseObject& element, const char* key, bool aliases,
                                 const NPath& folder, NRipProfileResolver resolver,
                                 void* resolverData, NRipBasePtrArray* scope)
{
    // No exception leaves this method: each failure ends as false.
    try {
        NString reference = utf8(attributeText(element, key, 0));
        // An empty reference counts as found, and container 1 is not written.
        if (reference.Empty())
            return true;
        const NString fileName = NPath(reference).GetFileName();
        // The sign is looked for in the file name part, so "profiles/@sRGB" is stored as "@sRGB"
        // without its folder. Scope and resolver are not asked. The emptiness test protects the
        // access to the first character.
        if (aliases && !fileName.Empty() && fileName.Data(4)[0] == '@') {
            NString alias = utf8(fileName.Data(4));
            element.SetAttributeAsSpelled(key, alias, 1);
            return true;
        }
        NPath base(folder);
        if (scope) {
            bool done = false;
            offerReference(element, key, reference, base, scope, done);
            if (done)
                return true;
        }
        // The second Absolute also covers a relative path that came back from the resolver.
        NPath path = resolveReference(reference, base, resolver, resolverData).Absolute();
        path.ResolveAlias();
        NString resolved = utf8(path.Data(4));
        // Stored before the existence test, so that Refactor can name the resolved path when the
        // file is missing.
        element.SetAttributeAsSpelled(key, resolved, 1);
        if (!NFile(resolved).Exists())
            throw QorNotFoundFileException(resolved.Data(4), QorNotFoundFileException::eCode);
        return true;
    } catch (const NException& e) {
        NErrorHandler::handle(e);
    } catch (...) {
    }
    return false;
}

bool NRipProfile::_checkSource(NRipBasePtrArray* scope)
{
    return CheckReference(*this, "Filename", true, parentURL, resolver, resolverData, scope);
}

int NRipProfile::ExportReference(NRipBaseObject& element, const char* key, NPath& folder,
                                 NString& name, unsigned long flags, NRipBasePtrArray* scope)
{
    return NRipSettingsElement::Guarded(-1, [&] {
        const std::string resolved = attributeText(element, key, 1);
        // Nothing was resolved, so there is nothing to copy, and that is a success.
        if (resolved.empty())
            return 0;
        NString id(std::string(), 4);
        NPath path(utf8(resolved));
        NPath reference(utf8(attributeText(element, key, 0)));
        const int result =
            NRipSourceUtils::ExportFile(folder, name, id, path, reference, flags, scope);
        // The new reference goes into container 0, the written form, and only after a successful
        // export; container 1 keeps the resolved path.
        if (result == 0 && (flags & kExportRewriteReference)) {
            NString rewritten = utf8(reference.Data(4));
            element.SetAttributeAsSpelled(key, rewritten, 0);
        }
        return result;
    });
}

int NRipProfile::Export(NPath& folder, NString& name, unsigned long flags, NRipBasePtrArray* scope)
{
    return _export(folder, name, flags, scope);
}

int NRipProfile::_export(NPath& folder, NString& name, unsigned long flags, NRipBasePtrArray* scope)
{
    NString value(std::string(), 4);
    // CheckReference has already reduced an alias to its bare name, so testing the first character
    // is enough. An alias has no file to copy.
    AttributeForKey("Filename", value, 1);
    if (!value.Empty() && value.Data(4)[0] == '@')
        return 0;
    return ExportReference(*this, "Filename", folder, name, flags, scope);
}

NRipOutputProfile::NRipOutputProfile() : NRipProfile("OutputProfile", nullptr) {}

NRipOutputProfile::NRipOutputProfile(NPath& folder, NBaseObject* parentObject,
                                     NRipProfileResolver callback, void* data)
    : NRipProfile("OutputProfile", folder, parentObject, callback, data)
{
}

NRipOutputProfile::NRipOutputProfile(NDataContainer* data, NPath& folder, NBaseObject* parentObject,
                                     NRipProfileResolver callback, void* userData)
    : NRipProfile("OutputProfile", data, folder, parentObject, callback, userData)
{
}

NRipOutputProfile::NRipOutputProfile(const NRipOutputProfile& source, NBaseObject* parentObject)
    : NRipProfile("OutputProfile", source, parentObject)
{
}

void NRipOutputProfile::Unrefactor(unsigned long flags)
{
    if (!_getById(1))
        return;
    _deleteById(1);
    // Only the lowest flag bit is passed on to the parent.
    NRipSettingsElement::UnrefactorParent(*this, flags & 1);
}
