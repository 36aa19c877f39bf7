// NRProfile.h (qorRipEngine)
// A profile source: one colour profile file (or a working-space alias such as "@sRGB") held
// open in the colour-management module for the job's colour transforms.

#pragma once

#include "NRUrl.h"

class NRipBasePtrArray;

class NRProfile : public NRUrl
{
    QOR_DECLARE_CREATABLE_CLASS(NRProfile)
public:
    NRProfile();
    // Closes the profile.
    ~NRProfile() override;

    using NRUrl::operator=;
    using NRUrl::Clone;

    // Load(nullptr): what LoadFromFile runs.
    int Load() override;
    // Releases the profile; 0.
    int Close() override;
    bool IsOpen() override;

    // Copies the file part and the engine and holds another reference to the other's profile.
    virtual NRProfile& operator=(NRProfile& source);
    virtual void Clone(NRProfile& source);
    // The engine number the cache chose; it takes no part in loading.
    virtual void SetEngine(int number);
    virtual int GetEngine();
    // Closes, then opens the file. 0 also when the module gives no profile (IsOpen() then
    // stays false); -1 on an exception, without a report.
    virtual int Load(NRipBasePtrArray* scope);

    // The held profile (qorCMMProfile), owned by the source; null when none.
    void* Profile() const { return profile; }

protected:
    int engine = 0;
    void* profile = nullptr;
};
