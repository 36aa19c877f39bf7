// NRipWorkingPath.cpp (qorRipEngine)

#include "NRipWorkingPath.h"

#include "NLogMessage.h"
#include "NRipBasePtr.h"
#include "NRipBasePtrArray.h"
#include "NRipSettingsElement.h"
#include "NRipVariables.h"

// Turns the URL of one path element into an absolute location. Refactor reads the written URL from
// container 0, lets _refactor pass it through the variable sets in the scope and join it to a base
// folder, and stores the result in container 1, so the written form stays available beside the
// resolved one. A relative URL depends on the folder, which a constructor or SetParentURL has to
// supply before Refactor runs, unless a variable set brings its own.
QOR_IMPLEMENT_CREATABLE_CLASS(NRipWorkingPath, NRipBaseObject)

namespace {

const char* const kSystemProfilesFolder = "SystemProfilesFolder";

// A missing attribute and an empty one both come back as an empty string.
std::string attributeText(NRipBaseObject& element, const char* name, int which)
{
    NString text;
    return element.AttributeForKey(name, text, which) ? text.Data(4) : std::string();
}

} // namespace

NRipWorkingPath::NRipWorkingPath() : NRipBaseObject("Path", nullptr), folder(4)
{
}

NRipWorkingPath::NRipWorkingPath(NPath& path, NBaseObject* parentObject)
    : NRipBaseObject("Path", parentObject), folder(path)
{
}

NRipWorkingPath::NRipWorkingPath(NDataContainer* data, NPath& path, NBaseObject* parentObject)
    : NRipBaseObject("Path", parentObject), folder(path)
{
    _load(data);
}

NRipWorkingPath::NRipWorkingPath(const NRipWorkingPath& source, NBaseObject* parentObject)
    : NRipBaseObject("Path", parentObject)
{
    *this = source;
}

NRipWorkingPath::~NRipWorkingPath() = default;

void NRipWorkingPath::Clone(NRipBaseObject& source)
{
    if (auto* same = dynamic_cast<NRipWorkingPath*>(&source))
        NRipSettingsElement::Guarded(0, [&] { *this = *same; return 0; });
    else
        NRipBaseObject::Clone(source);
}

NRipWorkingPath& NRipWorkingPath::operator=(const NRipWorkingPath& source)
{
    if (&source == this)
        return *this;
    NRipBaseObject::_copy(source);
    folder = source.folder;
    automatic = source.automatic;
    refactorResult = source.refactorResult;
    return *this;
}

int NRipWorkingPath::Refactor(unsigned long flags, NRipBasePtrArray* scope)
{
    return NRipSettingsElement::RefactorOnce(*this, refactorResult, [&] {
        const int made = NRipBaseObject::Refactor(flags, scope);
        if (made != 0)
            return made;
        // _refactor itself returns nothing but 0, so a failure shows up here as the -1 handed to
        // Guarded.
        if (NRipSettingsElement::Guarded(-1, [&] { return _refactor(scope); }) == 0)
            return 0;
        const std::string written = attributeText(*this, "URL", 0);
        const std::string resolved = attributeText(*this, "URL", 1);
        NLogMessage line(__FILE__, __LINE__, "Refactor", "FATAL");
        if (resolved.empty())
            line.messageSave("Souce file '%s' not found.", written.c_str());
        else
            line.messageSave("Souce file '%s (%s)' not found.", resolved.c_str(), written.c_str());
        return -39;
    });
}

// Steps 2 to 6: the URL through the scope's variables, then made absolute.
int NRipWorkingPath::_refactor(NRipBasePtrArray* scope)
{
    std::string url = attributeText(*this, "URL", 0);
    if (url.empty())
        return 0;
    // The base moves to the folder of the last variable set that changed the URL: with a set kept
    // in /scheme, a URL that becomes "in" ends as /scheme/in, whatever folder this path has.
    NPath base(folder);
    if (scope) {
        for (NRipBasePtr* holder : *scope) {
            NBaseObject* object = holder ? holder->Ptr() : nullptr;
            if (!object || !object->IsKindOf(NRipVariables::GetThisClass()))
                continue;
            auto* variables = static_cast<NRipVariables*>(object);
            std::string text = url;
            variables->ReplaceStringVariables(&text, -1, 1);
            // Each set works on the output of the sets before it. A change of case alone counts as
            // no change, so neither the text nor the base is taken over.
            if (NString(text, 4).CompareNoCase(url, 4) == 0)
                continue;
            url = text;
            if (url.empty()) {
                SetAttributeAsSpelled("URL", "", 1);
                return 0;
            }
            if (!variables->GetParentURL().Empty())
                base = variables->GetParentURL();
        }
    }
    NPath path(url, 4);
    // The marker is matched with its case and skips the path steps. Made absolute, it would no
    // longer equal the word that NRipWorkingPaths::_resolve looks for.
    if (url != kSystemProfilesFolder) {
        if (path.IsRelative() && !base.Empty())
            path = NPath(base, path).Absolute();
        path = path.Absolute();
        path.ResolveAlias();
    }
    if (!SetAttributeAsSpelled("URL", path.Data(4).c_str(), 1))
        throw QorRuntimeException("Can't write the URL of a working path", 0);
    return 0;
}
