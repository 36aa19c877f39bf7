// NRipWorkingProfiles.cpp (qorRipEngine)

#include "NRipWorkingProfiles.h"

#include "NDataContainer.h"
#include "NDataContainerArray.h"
#include "NRipSettingsElement.h"

#include <memory>
#include <strings.h>

// Holds the profile references of a job and passes loading, saving, refactoring and exporting on
// to them. Loading moves the "Profile" children out of container 0 into owned objects, and saving
// puts their data back into a copy of the container. The folder, the resolver callback and its
// data are shared settings handed to each profile created by a load, so they must be in place
// before it. Refactor and Export go through the profiles in list order and stop at the first
// failure.
QOR_IMPLEMENT_CREATABLE_CLASS(NRipWorkingProfiles, NRipBaseObject)

NRipWorkingProfiles::NRipWorkingProfiles() : NRipBaseObject("WorkingProfile", nullptr) {}

NRipWorkingProfiles::NRipWorkingProfiles(NPath& folder, NBaseObject* parentObject,
                                         NRipProfileResolver callback, void* data)
    : NRipBaseObject("WorkingProfile", parentObject)
{
    _init(folder, callback, data);
}

NRipWorkingProfiles::NRipWorkingProfiles(NDataContainer* data, NPath& folder,
                                         NBaseObject* parentObject, NRipProfileResolver callback,
                                         void* userData)
    : NRipBaseObject("WorkingProfile", parentObject)
{
    // Has to come before _load, which passes the folder and the resolver to every profile it
    // creates.
    _init(folder, callback, userData);
    _load(data);
}

NRipWorkingProfiles::NRipWorkingProfiles(const NRipWorkingProfiles& source,
                                         NBaseObject* parentObject)
    : NRipBaseObject("WorkingProfile", parentObject)
{
    _copy(source);
}

NRipWorkingProfiles::~NRipWorkingProfiles()
{
    NRipSettingsElement::DeleteAll(profiles);
}

void NRipWorkingProfiles::_init(NPath& folder, NRipProfileResolver callback, void* data)
{
    parentURL = folder;
    resolver = callback;
    resolverData = data;
    NRipSettingsElement::DeleteAll(profiles);
}

void NRipWorkingProfiles::SetParentURL(NPath& folder)
{
    parentURL = folder;
    // Profiles hold their own folder, so changing the member alone would affect only those loaded
    // later.
    for (NRipProfile* profile : profiles)
        profile->SetParentURL(folder);
}

void NRipWorkingProfiles::PushBack(NRipProfile* profile)
{
    if (!profile)
        return;
    profile->SetParent(this);
    profiles.push_back(profile);
}

NRipProfile* NRipWorkingProfiles::ProfileBySpace(const std::string& space, int which)
{
    for (NRipProfile* profile : profiles) {
        NString value(std::string(), 4);
        NDataContainer* data = profile->_getById(which);
        // A profile without the requested container is passed over rather than asked for its
        // attribute.
        if (!data)
            continue;
        if (profile->AttributeForKey("Space", value, which) &&
            strcasecmp(value.Data(4).c_str(), space.c_str()) == 0)
            return profile;
    }
    return nullptr;
}

// ---- Load, save, copy -----------------------------------------------------------------------

int NRipWorkingProfiles::_load(NDataContainer* data)
{
    if (!data)
        return -1;
    return NRipSettingsElement::Guarded(-1, [&] {
        // The previous profiles are gone even when the base load below fails; only a null
        // container leaves them alone.
        NRipSettingsElement::DeleteAll(profiles);
        if (NRipBaseObject::_load(data) != 0)
            return -1;
        NDataContainerArray children;
        NRipSettingsElement::Children(*_getById(0), nullptr, children);
        std::vector<int> positions;
        int position = 0;
        for (NDataContainer* child : children) {
            // Other children stay in the stored container, where the base class keeps them. The
            // position advances for them too: for "Profile", "Other", "Profile" the positions are
            // 0 and 2.
            if (strcasecmp(child->GetMainKey().c_str(), "Profile") == 0) {
                PushBack(new NRipProfile(child, parentURL, this, resolver, resolverData));
                positions.push_back(position);
            }
            ++position;
        }
        // The profiles now stand for these children. Left in the container, they would appear
        // twice in the output of _save.
        NRipSettingsElement::RemoveChildren(*_getById(0), positions);
        return 0;
    });
}

int NRipWorkingProfiles::SetData(NDataContainer* data)
{
    return _load(data);
}

int NRipWorkingProfiles::_save(NDataContainer** out, int which)
{
    if (!out || !_getById(which))
        return -1;
    return NRipSettingsElement::Guarded(-1, [&] {
        NDataContainer* copy = nullptr;
        if (NRipBaseObject::_save(&copy, which) != 0)
            return -1;
        // Frees the copy if gathering the profile data throws; after the release the caller owns
        // it.
        std::unique_ptr<NDataContainer> held(copy);
        NDataContainerArray contributions;
        for (NRipProfile* profile : profiles)
            if (NDataContainer* data = profile->GetData(which))
                contributions.push_back(data);
        NRipSettingsElement::AppendChildren(*held, contributions);
        *out = held.release();
        return 0;
    });
}

NDataContainer* NRipWorkingProfiles::GetData(int which)
{
    NDataContainer* copy = nullptr;
    // The caller receives a container of its own, or null when the save fails or container `which`
    // does not exist.
    return _save(&copy, which) == 0 ? copy : nullptr;
}

void NRipWorkingProfiles::_copy(const NRipWorkingProfiles& source)
{
    if (&source == this)
        return;
    // The new profiles are built aside, so an exception from a copy leaves this object as it was.
    List made;
    try {
        for (NRipProfile* profile : source.profiles)
            made.push_back(NRipSettingsElement::CopyChild(*profile, this));
    } catch (...) {
        NRipSettingsElement::DeleteAll(made);
        throw;
    }
    NRipBaseObject::_copy(source);
    parentURL = source.parentURL;
    resolver = source.resolver;
    // Only the pointer is copied, so both objects hand the same data to the resolver.
    resolverData = source.resolverData;
    NRipSettingsElement::DeleteAll(profiles);
    profiles = made;
    refactorResult = source.refactorResult;
}

void NRipWorkingProfiles::Clone(NRipBaseObject& source)
{
    // A source of another class has no profiles or resolver to take, so the base class handles it.
    if (auto* same = dynamic_cast<NRipWorkingProfiles*>(&source))
        NRipSettingsElement::Guarded(0, [&] {
            _copy(*same);
            return 0;
        });
    else
        NRipBaseObject::Clone(source);
}

NRipWorkingProfiles& NRipWorkingProfiles::operator=(const NRipWorkingProfiles& source)
{
    _copy(source);
    return *this;
}

bool NRipWorkingProfiles::ChildAttributeForKey(const std::string& key, NString& value, int which)
{
    return NRipBaseObject::ChildAttributeForKey(key, value, which);
}

void NRipWorkingProfiles::Clear()
{
    NRipBaseObject::Clear();
    NRipSettingsElement::DeleteAll(profiles);
}

bool NRipWorkingProfiles::Empty(int which)
{
    // Both tests are needed: loaded profiles have left the container, so the base class alone
    // could report empty while profiles exist. The profile count is the same for each value of
    // `which`.
    return NRipBaseObject::Empty(which) && profiles.empty();
}

// ---- Passes ---------------------------------------------------------------------------------

int NRipWorkingProfiles::Refactor(unsigned long flags, NRipBasePtrArray* scope)
{
    return NRipSettingsElement::RefactorOnce(*this, refactorResult, [&] {
        return NRipSettingsElement::Guarded(-1, [&] {
            const int result = NRipBaseObject::Refactor(flags, scope);
            if (result != 0)
                return result;
            for (NRipProfile* profile : profiles)
                if (profile->Refactor(flags, scope) != 0)
                    return -1;
            return 0;
        });
    });
}

int NRipWorkingProfiles::Export(NPath& folder, NString& name, unsigned long flags,
                                NRipBasePtrArray* scope)
{
    return NRipSettingsElement::Guarded(-1, [&] {
        // The same folder and name objects go to each profile in turn, so a change one makes to
        // them reaches the next. The first non-zero code is returned as it is, without undoing
        // earlier exports; an empty list gives 0.
        for (NRipProfile* profile : profiles) {
            const int result = profile->_export(folder, name, flags, scope);
            if (result != 0)
                return result;
        }
        return 0;
    });
}
