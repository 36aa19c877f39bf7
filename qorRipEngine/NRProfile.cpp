// NRProfile.cpp (qorRipEngine)

#include "NRProfile.h"

#include "qorCMM.h"

// Ties one colour-management profile handle to a file path. Loading and cloning close the handle
// already held before taking a new one, and destruction closes the last. A clone gets its own
// duplicate, so either object can close without touching the other.
QOR_IMPLEMENT_CREATABLE_CLASS(NRProfile, NRUrl)

namespace
{

const int kUtf8 = 4;

} // namespace

NRProfile::NRProfile() = default;

NRProfile::~NRProfile()
{
    NRProfile::Close();
}

NRProfile& NRProfile::operator=(NRProfile& source)
{
    if (&source != this)
        Clone(source);
    return *this;
}

void NRProfile::Clone(NRProfile& source)
{
    if (&source == this)
        return;
    NRUrl::Clone(static_cast<NRUrl&>(source));
    engine = source.engine;
    NRProfile::Close();
    if (source.profile)
        profile = qorCMM_DuplicateProfile(source.profile);
}

void NRProfile::SetEngine(int number)
{
    engine = number;
}

int NRProfile::GetEngine()
{
    return engine;
}

int NRProfile::Load()
{
    return Load(nullptr);
}

int NRProfile::Load(NRipBasePtrArray*)
{
    try {
        Close();
        profile = qorCMM_LoadProfileFromFile(fileName.DataBOM(kUtf8).c_str());
        return 0;
    }
    catch (...) {
        return -1;
    }
}

int NRProfile::Close()
{
    if (profile)
        qorCMM_CloseProfile(&profile);
    // Cleared in every case, so the destructor can run Close() again after an explicit one.
    profile = nullptr;
    return 0;
}

bool NRProfile::IsOpen()
{
    return profile != nullptr;
}
