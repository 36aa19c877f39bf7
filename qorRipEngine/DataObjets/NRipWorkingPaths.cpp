// NRipWorkingPaths.cpp (qorRipEngine)

#include "NRipWorkingPaths.h"

#include "NDataContainer.h"
#include "NDataContainerArray.h"
#include "NDirectoryIterator.h"
#include "NFile.h"
#include "NRipSettingsElement.h"
#include "NRipWorkingPath.h"

#include <qorCMM.h>

#include <cctype>
#include <cstring>
#include <memory>

// Keeps an ordered list of variable-to-folder entries and uses it to find files. Loading turns the
// non-empty child containers into owned path objects, Refactor resolves their URLs into container
// 1 and appends the built-in entries, and Resolve then tries the entries in list order until one
// leads to something that exists. Because the built-in entries come last, a loaded entry with the
// same variable is tried before them. Refactor has to run before Resolve or GetNextPath, since
// both read container 1.
QOR_IMPLEMENT_CREATABLE_CLASS(NRipWorkingPaths, NRipBaseObject)

namespace {

// The automatic working paths, in the order a refactor appends them.
const char* const kDefaultEnvironmentVars[] = {
    "$JobsFolder", "$SourcesFolder", "$ProfilesFolder", "$OuputFolder", "$WorkingDirectory",
};
// Runs parallel to kDefaultEnvironmentVars: entry i of both describes one path, so the tables must
// keep the same length and order. _addAutomatic takes its count from the other table alone.
const char* const kDefaultEnvironmentDomains[] = {
    "Default", "Default", "System", "Default", "Default",
};
// Has to equal the constant of the same name in NRipWorkingPath.cpp, whose refactor leaves this
// word untouched so that _resolve can recognise it.
const char* const kSystemProfilesFolder = "SystemProfilesFolder";

std::string attributeText(NRipBaseObject& element, const char* name, int which)
{
    NString text;
    return element.AttributeForKey(name, text, which) ? text.Data(4) : std::string();
}

// A file name brought to the form file names are compared in.
std::string comparable(NString name)
{
    name.Convert(4);
    name.Normalize(0);
    return name.Data();
}

// The existing file or folder at `path`, absolute and with its aliases resolved.
bool existing(NPath path, NPath& out)
{
    path = path.Absolute();
    path.ResolveAlias();
    // The test runs on the path after alias resolution. A failed call leaves out as it was.
    if (!NFile(path).Exists())
        return false;
    out = path;
    return true;
}

// Carries the wanted name into matchProfile and the match back out. An empty found after the
// enumeration tells _resolve that nothing matched.
struct ProfileSearch
{
    std::string name;
    std::string found;
};

// Compares only the last part of the profile's path, without case: "srgb.icc" matches
// "/profiles/sRGB.icc", while a wanted name that contains a folder matches nothing.
int matchProfile(qorCMMProfile, const char* path, void* user)
{
    auto* search = static_cast<ProfileSearch*>(user);
    // The module hands out the bytes of the file names.
    if (!path ||
        strcasecmp(NPath(path, 4).GetFileName().Data(4).c_str(), search->name.c_str()) != 0)
        return 0;
    search->found = path;
    return 1;
}

struct NameSearch
{
    std::string name;
    std::string found;
};

// Uses plain equality, so the wanted name must have been through comparable before the walk
// starts, just as the name of the visited file is here.
int matchName(const NFile& file, void* user)
{
    auto* search = static_cast<NameSearch*>(user);
    if (comparable(file.Path().GetFileName()) != search->name)
        return 0;
    search->found = file.Path().Data(4);
    return 1;
}

// A character that can continue a variable's name: the text names another variable then.
bool continuesName(char c)
{
    // The cast is needed because isalnum is undefined for negative values, which bytes above 127
    // give where char is signed.
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
}

} // namespace

// ---- Construction and copies ----------------------------------------------------------------

NRipWorkingPaths::NRipWorkingPaths() : NRipBaseObject("WorkingPaths", nullptr), folder(4)
{
}

NRipWorkingPaths::NRipWorkingPaths(NPath& path, NBaseObject* parentObject)
    : NRipBaseObject("WorkingPaths", parentObject), folder(path)
{
}

NRipWorkingPaths::NRipWorkingPaths(NDataContainer* data, NPath& path, NBaseObject* parentObject)
    : NRipBaseObject("WorkingPaths", parentObject), folder(path)
{
    // The folder is already set at this point, and _load needs it for the paths it creates.
    _load(data);
}

NRipWorkingPaths::NRipWorkingPaths(const NRipWorkingPaths& source, NBaseObject* parentObject)
    : NRipBaseObject("WorkingPaths", parentObject)
{
    _copy(source);
}

NRipWorkingPaths::~NRipWorkingPaths()
{
    NRipSettingsElement::DeleteAll(paths);
}

void NRipWorkingPaths::_copy(const NRipWorkingPaths& source)
{
    if (&source == this)
        return;
    // The copies are completed before this object changes, so an exception while copying a child
    // leaves the current list in place and only the new copies are deleted.
    std::vector<NRipWorkingPath*> made;
    try {
        for (NRipWorkingPath* path : source.paths)
            made.push_back(NRipSettingsElement::CopyChild(*path, this));
    }
    catch (...) {
        NRipSettingsElement::DeleteAll(made);
        throw;
    }
    NRipBaseObject::_copy(source);
    NRipSettingsElement::DeleteAll(paths);
    paths = made;
    folder = source.folder;
    refactorResult = source.refactorResult;
}

void NRipWorkingPaths::Clone(NRipBaseObject& source)
{
    if (auto* same = dynamic_cast<NRipWorkingPaths*>(&source))
        NRipSettingsElement::Guarded(0, [&] { _copy(*same); return 0; });
    else
        NRipBaseObject::Clone(source);
}

NRipWorkingPaths& NRipWorkingPaths::operator=(const NRipWorkingPaths& source)
{
    _copy(source);
    return *this;
}

// ---- Load and save --------------------------------------------------------------------------

int NRipWorkingPaths::_load(NDataContainer* data)
{
    if (!data)
        return -1;
    return NRipSettingsElement::Guarded(-1, [&] {
        // The old paths go before the base load, so they are lost even when that load fails.
        NRipSettingsElement::DeleteAll(paths);
        if (NRipBaseObject::_load(data) != 0)
            return -1;
        NDataContainerArray children;
        NRipSettingsElement::Children(*_getById(0), nullptr, children);
        std::vector<int> positions;
        int position = 0;
        // The position counts empty children too, because it indexes the children of the stored
        // container. With a path, an empty child and a path, positions becomes 0 and 2, and the
        // empty child stays in container 0.
        for (NDataContainer* child : children) {
            if (!child->Empty()) {
                PushBack(new NRipWorkingPath(child, folder, this));
                positions.push_back(position);
            }
            ++position;
        }
        // Every child that became a path leaves the stored copy: the path writes it back.
        NRipSettingsElement::RemoveChildren(*_getById(0), positions);
        return 0;
    });
}

int NRipWorkingPaths::SetData(NDataContainer* data)
{
    return _load(data);
}

int NRipWorkingPaths::_save(NDataContainer** out, int which)
{
    if (!out || !_getById(which))
        return -1;
    return NRipSettingsElement::Guarded(-1, [&] {
        NDataContainer* copy = nullptr;
        if (NRipBaseObject::_save(&copy, which) != 0)
            return -1;
        // Owns the copy until it is released to the caller, so an exception while the children are
        // gathered does not leak it. Until then the caller's pointer is untouched.
        std::unique_ptr<NDataContainer> held(copy);
        NDataContainerArray contributions;
        for (NRipWorkingPath* path : paths) {
            // Automatic paths have a domain from kDefaultEnvironmentDomains, and this test is what
            // keeps them out of the saved data.
            if (!attributeText(*path, "domain", which).empty())
                continue;
            if (NDataContainer* data = path->GetData(which))
                contributions.push_back(data);
        }
        NRipSettingsElement::AppendChildren(*held, contributions);
        *out = held.release();
        return 0;
    });
}

NDataContainer* NRipWorkingPaths::GetData(int which)
{
    NDataContainer* copy = nullptr;
    return _save(&copy, which) == 0 ? copy : nullptr;
}

// ---- Members --------------------------------------------------------------------------------

void NRipWorkingPaths::Clear()
{
    NRipBaseObject::Clear();
    NRipSettingsElement::DeleteAll(paths);
}

bool NRipWorkingPaths::Empty(int which)
{
    if (which == 1)
        return paths.empty();
    if (which != 0)
        return true;
    // Goes by the "auto" attribute in container 0, not by the Automatic flag that _removeAutomatic
    // uses.
    for (NRipWorkingPath* path : paths)
        if (attributeText(*path, "auto", 0).empty())
            return false;
    return true;
}

NRipWorkingPath* NRipWorkingPaths::operator[](unsigned int index)
{
    return index < paths.size() ? paths[index] : nullptr;
}

void NRipWorkingPaths::PushBack(NRipWorkingPath* path)
{
    if (!path)
        return;
    path->SetParent(this);
    paths.push_back(path);
}

void NRipWorkingPaths::SetParentURL(NPath& path)
{
    // Only later refactors see the new folder; URLs already resolved into container 1 are not
    // recomputed here.
    folder = path;
    for (NRipWorkingPath* p : paths)
        p->SetParentURL(path);
}

void NRipWorkingPaths::GetNextPath(NString var, NRipWorkingPath** path, int start)
{
    if (!path)
        return;
    *path = nullptr;
    if (start == -1)
        return;
    // The start is the index of the previous hit, so 0 continues at 1 and 4 at 5. Without the
    // return above, -1 would begin at 0 just as -2 does.
    const size_t first = start == -2 ? 0 : static_cast<size_t>(start < 0 ? 0 : start + 1);
    for (size_t i = first; i < paths.size(); ++i) {
        NString own;
        if (paths[i]->AttributeForKey("var", own, 1) && own.CompareNoCase(var.Data(4), 4) == 0) {
            *path = paths[i];
            return;
        }
    }
}

void NRipWorkingPaths::Merge(NRipWorkingPaths& other)
{
    NRipSettingsElement::Guarded(0, [&] {
        const std::vector<NRipWorkingPath*> incoming = other.paths;
        std::vector<NRipWorkingPath*> made;
        try {
            // Copying first keeps this list unchanged if one copy throws. Merging a list into
            // itself doubles it: two paths become four.
            for (NRipWorkingPath* path : incoming)
                made.push_back(NRipSettingsElement::CopyChild(*path, this));
        }
        catch (...) {
            NRipSettingsElement::DeleteAll(made);
            throw;
        }
        paths.insert(paths.end(), made.begin(), made.end());
        return 0;
    });
}

// ---- Passes ---------------------------------------------------------------------------------

int NRipWorkingPaths::Refactor(unsigned long flags, NRipBasePtrArray* scope)
{
    return NRipSettingsElement::RefactorOnce(*this, refactorResult, [&] {
        const int made = NRipBaseObject::Refactor(flags, scope);
        if (made != 0)
            return made;
        // Automatic paths of an earlier refactor (or merged from another list) go first.
        _removeAutomatic();
        // The results are ignored on purpose of the list's own result: a path that cannot be
        // resolved has logged its failure, and the others are still refactored.
        for (NRipWorkingPath* path : paths)
            path->Refactor(flags, scope);
        NRipSettingsElement::Guarded(0, [&] { _addAutomatic(flags, scope); return 0; });
        return 0;
    });
}

void NRipWorkingPaths::Unrefactor(unsigned long flags)
{
    // Without container 1 there is no refactor to undo.
    if (!_getById(1))
        return;
    NRipBaseObject::Unrefactor(flags);
    // Removed before the loop, so only the remaining paths are unrefactored.
    _removeAutomatic();
    for (NRipWorkingPath* path : paths)
        path->Unrefactor(flags);
}

void NRipWorkingPaths::_removeAutomatic()
{
    std::vector<NRipWorkingPath*> kept;
    // The flag decides, not the "auto" attribute: a loaded path that merely has the attribute is
    // kept, since _load never sets the flag.
    for (NRipWorkingPath* path : paths) {
        if (path->Automatic())
            delete path;
        else
            kept.push_back(path);
    }
    paths = kept;
}

void NRipWorkingPaths::_addAutomatic(unsigned long flags, NRipBasePtrArray* scope)
{
    for (size_t i = 0; i < sizeof kDefaultEnvironmentVars / sizeof *kDefaultEnvironmentVars;
         ++i) {
        auto path = std::make_unique<NRipWorkingPath>();
        path->SetAttributeForKey("var", kDefaultEnvironmentVars[i], 0);
        path->SetAttributeForKey("domain", kDefaultEnvironmentDomains[i], 0);
        // Index 2 is "$ProfilesFolder", the one entry with a URL. The others stay empty, which
        // makes _resolve look below the list's own folder.
        path->SetAttributeForKey("URL", i == 2 ? kSystemProfilesFolder : "", 0);
        path->SetAttributeForKey("auto", "y", 0);
        path->SetAutomatic(true);
        // Refactored right away because _resolve reads "var" and "URL" from container 1, and this
        // path was not in the list when the loop in Refactor ran.
        path->Refactor(flags, scope);
        PushBack(path.release());
    }
}

// ---- Resolution -----------------------------------------------------------------------------

int NRipWorkingPaths::Resolve(NDataContainer*, unsigned long)
{
    return -1;
}

int NRipWorkingPaths::Resolve(NString* text, unsigned long flags)
{
    if (!text)
        return -1;
    return NRipSettingsElement::Guarded(-1, [&] { return _resolve(text, flags); });
}

int NRipWorkingPaths::_resolve(NString* text, unsigned long flags)
{
    // Works on a copy of the reference. The text is assigned only directly before a return of 0,
    // which keeps it unchanged on failure.
    const std::string reference = text->Data(4);
    for (NRipWorkingPath* path : paths) {
        const std::string var = attributeText(*path, "var", 1);
        if (var.empty() || reference.size() < var.size() ||
            strncasecmp(reference.c_str(), var.c_str(), var.size()) != 0)
            continue;
        // Nothing after the variable: there is no file to find.
        if (reference.size() == var.size())
            return -1;
        // Keeps a variable from matching the start of a longer one: "$JobsFolder2/a.tif" begins
        // with "$JobsFolder", but the "2" shows that another variable is meant.
        if (continuesName(reference[var.size()]))
            continue;
        // Skips one character after the variable, whatever it is. For "$JobsFolder/a.tif" the
        // variable has 11 characters, so the rest from 12 on is "a.tif". The checks above
        // guarantee that this character exists, so substr stays in range.
        const std::string relative = reference.substr(var.size() + 1);
        const std::string url = attributeText(*path, "URL", 1);
        NPath found(4);
        if (url == kSystemProfilesFolder) {
            ProfileSearch search{relative, std::string()};
            // System profiles have no single folder to join, so the enumeration looks the name up
            // instead. Without a match the next path in the list gets its turn.
            qorCMM_EnumerateProfiles(nullptr, 0xff01, &matchProfile, &search);
            if (!search.found.empty() && existing(NPath(search.found, 4), found)) {
                text->Assign(found.Data(4), 4);
                return 0;
            }
            continue;
        }
        // With URL "/jobs", "a.tif" becomes "/jobs/a.tif". With an empty URL it stays relative,
        // and a list folder of "/scheme" then makes it "/scheme/a.tif".
        NPath candidate = url.empty() ? NPath(relative, 4) : NPath(NPath(url, 4), relative, 4);
        if (candidate.IsRelative() && !folder.Empty())
            candidate = NPath(folder, candidate);
        if (existing(candidate, found)) {
            text->Assign(found.Data(4), 4);
            return 0;
        }
        // An empty URL gives the walk no folder to start from, so such a path ends with the direct
        // test above.
        if (!(flags & 1) || url.empty())
            continue;
        // Only the file name counts from here on: "$JobsFolder/sub/a.tif" may be found as
        // "/jobs/other/a.tif".
        NameSearch search{comparable(candidate.GetFileName()), std::string()};
        if (search.name.empty())
            continue;
        NDirectoryIterator walk(&matchName);
        walk.Iterate(NFile(NPath(url, 4)), true, &search, -1);
        if (!search.found.empty() && existing(NPath(search.found, 4), found)) {
            text->Assign(found.Data(4), 4);
            return 0;
        }
    }
    return -1;
}
