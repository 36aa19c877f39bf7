// NRipSettings.cpp (qorRipEngine)

#include "NRipSettings.h"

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
#include "QorLayerServices.h"
#include "QorRipEngineExceptions.h"
#include "QorVips.h"

#include <mutex>
#include <strings.h>

// Resolves the printer's settings folder during a refactor and exports it. Refactor runs the base
// pass and then _checkFolder, which takes "Foldername" from the loaded document (0), passes it
// through the scope, makes it absolute and stores it in the working copy (1). Export depends on
// that stored path and does nothing without it. parentURL is the base for relative names, so it
// must be set before a refactor.
QOR_IMPLEMENT_CREATABLE_CLASS(NRipSettings, NRipBaseObject)

namespace {

NString utf8(const std::string& text)
{
    return NString(text, 4);
}

// Reads an attribute of the loaded document (`which` 0) or of the working copy (1) as UTF-8.
// Callers get just the text and test it for being empty.
std::string attributeText(NRipBaseObject& element, const char* key, int which)
{
    NString value(std::string(), 4);
    element.AttributeForKey(key, value, which);
    return value.Data(4);
}

} // namespace

NRipSettings::NRipSettings() : NRipBaseObject("RipSettings", nullptr) {}

NRipSettings::NRipSettings(NPath& folder, NBaseObject* parentObject)
    : NRipBaseObject("RipSettings", parentObject)
{
    _init(folder);
}

NRipSettings::NRipSettings(NDataContainer* data, NPath& folder, NBaseObject* parentObject)
    : NRipBaseObject("RipSettings", parentObject)
{
    _init(folder);
    // A failing load is reported and the constructor still completes, leaving an element that has
    // its folder.
    if (data)
        NRipSettingsElement::Guarded(-1, [&] { return _load(data); });
}

NRipSettings::NRipSettings(const NRipSettings& source, NBaseObject* parentObject)
    : NRipBaseObject("RipSettings", parentObject)
{
    _copy(source);
}

NRipSettings::~NRipSettings() = default;

void NRipSettings::_copy(const NRipSettings& source)
{
    if (&source == this)
        return;
    NRipBaseObject::_copy(source);
    parentURL = source.parentURL;
    // The result goes along because RefactorOnce answers with it whenever the element holds a
    // working copy.
    refactorResult = source.refactorResult;
}

void NRipSettings::Clone(NRipBaseObject& source)
{
    if (auto* same = dynamic_cast<NRipSettings*>(&source))
        NRipSettingsElement::Guarded(0, [&] {
            _copy(*same);
            return 0;
        });
    else
        NRipBaseObject::Clone(source);
}

NRipSettings& NRipSettings::operator=(const NRipSettings& source)
{
    _copy(source);
    return *this;
}

int NRipSettings::Refactor(unsigned long flags, NRipBasePtrArray* scope)
{
    // While the working copy stands, a second call repeats the first result, so a -39 is returned
    // again without another folder check or log line.
    return NRipSettingsElement::RefactorOnce(*this, refactorResult, [&] {
        const int result = NRipBaseObject::Refactor(flags, scope);
        if (result != 0)
            return result;
        if (_checkFolder(scope))
            return 0;
        const std::string written = attributeText(*this, "Foldername", 0);
        const std::string resolved = attributeText(*this, "Foldername", 1);
        NLogMessage line(__FILE__, __LINE__, "Refactor", "FATAL");
        if (resolved.empty())
            line.messageSave("Folder '%s' not found.", written.c_str());
        else
            line.messageSave("Folder '%s (%s)' not found.", resolved.c_str(), written.c_str());
        return -39;
    });
}

bool NRipSettings::_checkFolder(NRipBasePtrArray* scope)
{
    try {
        NString name = utf8(attributeText(*this, "Foldername", 0));
        if (name.Empty())
            return true;
        NPath base(parentURL);
        NRipBasePtrArray none;
        // `none` stands in for a null scope, so the loop simply has no turns and the name is
        // resolved against parentURL alone.
        for (NRipBasePtr* holder : scope ? *scope : none) {
            NBaseObject* object = holder ? holder->Ptr() : nullptr;
            if (!object)
                continue;
            if (object->IsKindOf(NRipVariables::GetThisClass())) {
                auto* variables = static_cast<NRipVariables*>(object);
                std::string text = name.Data(4);
                variables->ReplaceStringVariables(&text, -1, 1);
                // A replacement that differs just in case counts as no change: "Inks" turned into
                // "inks" is dropped, and the base folder stays as it was.
                if (strcasecmp(text.c_str(), name.Data(4).c_str()) == 0)
                    continue;
                name.Assign(text, 4);
                // Variables that empty the name mean that no folder is wanted: the working copy
                // gets an empty name and the check succeeds.
                if (name.Empty()) {
                    SetAttributeAsSpelled("Foldername", "", 1);
                    return true;
                }
                // A relative name now counts from the folder of the variables list that changed
                // it; if several lists change it, the last one with a folder decides.
                if (!variables->GetParentURL().Empty())
                    base = variables->GetParentURL();
            } else if (object->IsKindOf(NRipWorkingPaths::GetThisClass())) {
                static_cast<NRipWorkingPaths*>(object)->Resolve(&name, 1);
            }
        }
        NPath folder(name);
        // The join must come before Absolute, after which the path is no longer relative. With
        // base /jobs/a the name inks becomes /jobs/a/inks.
        if (folder.IsRelative() && !base.Empty())
            folder = NPath(base, NPath(name));
        folder = folder.Absolute();
        folder.ResolveAlias();
        folder.MakeDirectory();
        NString resolved = utf8(folder.Data(4));
        // Stored before the existence test, so that the message in Refactor can show the resolved
        // path of a folder that was not found.
        SetAttributeAsSpelled("Foldername", resolved, 1);
        if (!NFile(resolved).Exists())
            throw QorNotFoundFileException(resolved.Data(4), QorNotFoundFileException::eCode);
        // Without the colour library in this build there is nothing to load.
        // The colour library takes its texts in Mac OS Roman.
        if (auto load = qor_layer_services().loadInkSchemeFolder) {
            // The lock is held for the whole load, which keeps it apart from other code that takes
            // the working profiles mutex.
            std::lock_guard<std::mutex> lock(qor_working_profiles_mutex());
            // Any answer but 0 is treated like a missing folder: it is reported below and the
            // check gives false.
            if (load(resolved.Data(0).c_str(), 0) != 0)
                throw QorNotFoundFileException(resolved.Data(4), QorNotFoundFileException::eCode);
        }
        return true;
    } catch (const NException& e) {
        NErrorHandler::handle(e);
    } catch (...) {
    }
    return false;
}

int NRipSettings::Export(NPath& folder, NString& name, unsigned long flags, NRipBasePtrArray* scope)
{
    return _export(folder, name, flags, scope);
}

int NRipSettings::_export(NPath& folder, NString& name, unsigned long flags,
                          NRipBasePtrArray* scope)
{
    return NRipSettingsElement::Guarded(-1, [&] {
        const std::string resolved = attributeText(*this, "Foldername", 1);
        // Without a resolved folder there is nothing to export, and that counts as success.
        if (resolved.empty())
            return 0;
        NString id(std::string(), 4);
        NPath source(utf8(resolved));
        NPath target(utf8(attributeText(*this, "Foldername", 0)));
        target.MakeDirectory();
        // The source is the resolved folder and the target comes from the name as written. The
        // overwrite and folder flags are added whatever the caller passed, because a whole folder
        // is exported.
        const int result = NRipSourceUtils::ExportFile(
            folder, name, id, source, target, flags | kExportOverwrite | kExportFolders, scope);
        // The loaded document gets the new reference after a successful export; the working copy
        // keeps the resolved path.
        if (result == 0 && (flags & kExportRewriteReference)) {
            NString rewritten = utf8(target.Data(4));
            SetAttributeAsSpelled("Foldername", rewritten, 0);
        }
        return result;
    });
}
