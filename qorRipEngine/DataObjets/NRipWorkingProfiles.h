// NRipWorkingProfiles.h (qorRipEngine)
// The working profiles of a job ("WorkingProfile"): one profile reference per colour space,
// handed to the colour-management module as its working spaces.

#pragma once

#include "NRipProfile.h"

#include <string>
#include <vector>

// Owns an ordered list of profiles and gives access to it by index, by iterator or by colour
// space. Profiles enter through a load, a copy or PushBack, and they are deleted with the list, so
// pointers obtained from it end with a reload, Clear or assignment. The resolver and its data are
// kept here to be passed to profiles created by a load.
class NRipWorkingProfiles : public NRipBaseObject
{
    QOR_DECLARE_CREATABLE_CLASS(NRipWorkingProfiles)
public:
    using List = std::vector<NRipProfile*>;

    NRipWorkingProfiles();
    NRipWorkingProfiles(NPath& folder, NBaseObject* parent, NRipProfileResolver resolver,
                        void* data);
    NRipWorkingProfiles(NDataContainer* data, NPath& folder, NBaseObject* parent,
                        NRipProfileResolver resolver, void* userData);
    NRipWorkingProfiles(const NRipWorkingProfiles& source, NBaseObject* parent);
    // A plain copy would leave two lists deleting the same profiles; the constructor with a parent
    // makes new ones.
    NRipWorkingProfiles(const NRipWorkingProfiles&) = delete;
    ~NRipWorkingProfiles() override;

    using NRipBaseObject::ChildAttributeForKey;
    using NRipBaseObject::Clone;
    using NRipBaseObject::operator=;

    void Clone(NRipBaseObject& source) override;
    int SetData(NDataContainer* data) override;
    NDataContainer* GetData(int which) override;
    bool ChildAttributeForKey(const std::string& key, NString& value, int which) override;
    void Clear() override;
    bool Empty(int which) override;
    int Refactor(unsigned long flags, NRipBasePtrArray* scope) override;
    int Export(NPath& folder, NString& name, unsigned long flags, NRipBasePtrArray* scope) override;
    virtual NRipWorkingProfiles& operator=(const NRipWorkingProfiles& source);

    // The first profile whose own "Space" in container `which` equals `space` (without case).
    NRipProfile* ProfileBySpace(const std::string& space, int which);
    unsigned Size() const { return static_cast<unsigned>(profiles.size()); }
    NRipProfile* operator[](unsigned index) const
    {
        // An index past the end gives null, so callers must check the result.
        return index < profiles.size() ? profiles[index] : nullptr;
    }
    List::const_iterator Begin() const { return profiles.begin(); }
    List::const_iterator End() const { return profiles.end(); }
    // Takes ownership and becomes the profile's parent.
    void PushBack(NRipProfile* profile);

    // Also deletes the current profiles, so it resets the list rather than just changing its
    // settings.
    void _init(NPath& folder, NRipProfileResolver resolver, void* data);
    void SetParentURL(NPath& folder);
    int _load(NDataContainer* data);
    int _save(NDataContainer** out, int which);
    void _copy(const NRipWorkingProfiles& source);

private:
    NPath parentURL;
    NRipProfileResolver resolver = nullptr;
    // Not owned: the destructor leaves it alone.
    void* resolverData = nullptr;
    List profiles;
    int refactorResult = 0;
};
