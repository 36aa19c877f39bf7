// NProfile.cpp (qorColor)

#include "NProfile.h"

#include "NChecksum.h"
#include "NColor.h"
#include "NGradient.h"
#include "NDataContainerArray.h"
#include "NErrorHandler.h"
#include "NException.h"
#include "NPath.h"
#include "NString.h"

#include "qorCMM.h"

#include <cstdlib>

// Ties an XML profile element to a module profile handle that is found on demand. The constructors
// set the engine code and the defaults, and those given a handle or a file also try to load from
// it. ProfileAddr and the four-argument SetData get the handle from _resolve, which reads the
// attributes and so needs the element loaded first. mProfile stands for one counted reference that
// this object closes through _release before taking another and on destruction.
QOR_IMPLEMENT_CREATABLE_CLASS(NProfile, NColorBaseXML)

namespace {

const char* const kProfileInfo = "ProfileInfo";

// Space words and their native and module codes.
struct SpaceWord
{
    const char* word;
    int native;
    int cmm;
};

// A code must be looked up in its own column: CMYK is 4 in both, but RGB is 1 natively and 0 in
// the module.
const SpaceWord kSpaceWords[] = {
    {"RGB", 1, 0},    {"GRAY", 2, 1},   {"LAB", 3, 2},    {"CMYK", 4, 4},
    {"NCHA5", 10, 5}, {"NCHA6", 11, 6}, {"NCHA7", 12, 7}, {"NCHA8", 13, 8},
};

const char* wordOfNative(int space)
{
    for (const SpaceWord& row : kSpaceWords) {
        if (row.native == space)
            return row.word;
    }
    return nullptr;
}

const char* wordOfModule(int space)
{
    for (const SpaceWord& row : kSpaceWords) {
        if (row.cmm == space)
            return row.word;
    }
    return nullptr;
}

// The attributes a checksum reads, in their order.
const char* const kChecksumAttributes[] = {"BlackPoint", "Intent", "PreserveColors", "Space"};

}   // namespace

NProfile::NProfile()
{
    _initDefaults(kProfileInfo);
}

NProfile::NProfile(int engine) : mEngine(engine)
{
    _initDefaults(kProfileInfo);
}

NProfile::NProfile(int engine, std::string key) : mEngine(engine)
{
    _initDefaults(key);
}

NProfile::NProfile(int space, int engine) : NProfile(space, engine, kProfileInfo)
{
}

NProfile::NProfile(int space, int engine, std::string key) : mEngine(engine)
{
    _initDefaults(key);
    // A code outside the table stores no "Space", leaving just the RGB entry of the defaults; 4
    // stores "CMYK".
    if (const char* word = wordOfNative(space)) {
        NString text(word);
        SetAttributeForKey("Space", text);
    }
}

NProfile::NProfile(void* profile, int engine) : NProfile(profile, engine, kProfileInfo)
{
}

NProfile::NProfile(void* profile, int engine, std::string key) : mEngine(engine)
{
    _initDefaults(key);
    // Exceptions stop here, so construction completes with the defaults already in place.
    try {
        _fromModuleProfile(profile, key);
    }
    catch (...) {
    }
}

NProfile::NProfile(NPath& file, int engine) : mEngine(engine)
{
    _initDefaults(kProfileInfo);
    void* profile = nullptr;
    try {
        profile = qorCMM_LoadProfileFromFile(file.DataBOM(4).c_str());
        int32_t space = -1;
        if (profile != nullptr
            && qorCMM_GetProfileInformation(profile, 1, &space, sizeof space) == 0) {
            NXML element;
            element.Create(kProfileInfo);
            element.SetAttributeForKey(kProfileInfo, "Alias", file.Data(4));
            if (const char* word = wordOfModule(space))
                element.SetAttributeForKey(kProfileInfo, "Space", word);
            // Resolves the profile afresh from the alias just set, so the handle loaded above
            // serves only to read the space.
            SetData(element, nullptr, nullptr, mEngine);
        }
    }
    catch (...) {
    }
    // Declared outside the try block so that this handle is closed after an exception as well as
    // after success.
    if (profile != nullptr)
        qorCMM_CloseProfile(&profile);
}

NProfile::NProfile(const char* text, unsigned length, int engine)
    : NProfile(text, length, engine, kProfileInfo)
{
}

NProfile::NProfile(const char* text, unsigned length, int engine, std::string key)
    : NColorBaseXML(text, length), mEngine(engine)
{
    _initDefaults(key);
}

NProfile::NProfile(NXML& element, int engine) : NProfile(element, engine, kProfileInfo)
{
}

NProfile::NProfile(NXML& element, int engine, std::string key)
    : NColorBaseXML(element), mEngine(engine)
{
    _initDefaults(key);
}

NProfile::NProfile(const NProfile& other) : NColorBaseXML(other)
{
    // Each copy takes its own reference, because each destructor closes the one it holds.
    mProfile = other.mProfile != nullptr ? qorCMM_RetainProfile(other.mProfile) : nullptr;
    mEngine = other.mEngine;
}

NProfile::NProfile(const NProfile& other, std::string key) : NColorBaseXML(other)
{
    mProfile = other.mProfile != nullptr ? qorCMM_RetainProfile(other.mProfile) : nullptr;
    mEngine = other.mEngine;
    _initDefaults(key);
}

NProfile& NProfile::operator=(const NProfile& other)
{
    // For the same object, _release would give up the handle before it could be retained.
    if (&other == this)
        return *this;
    _copy(other);
    _release();
    mProfile = other.mProfile != nullptr ? qorCMM_RetainProfile(other.mProfile) : nullptr;
    mEngine = other.mEngine;
    return *this;
}

NProfile::~NProfile()
{
    _release();
}

std::string NProfile::MainKey()
{
    return kProfileInfo;
}

void NProfile::UpdateChecksum(NChecksum* checksum)
{
    // The fixed order keeps the checksum repeatable; an absent attribute goes in as empty text.
    for (const char* name : kChecksumAttributes)
        checksum->Update(_text(name));
    checksum->Update(NString::StringWithInt(mEngine));
    // Uses the handle only if one is already held and does not resolve one, so a reference may add
    // this extra text once ProfileAddr has run.
    if (mProfile != nullptr)
        checksum->Update(NString::StringWithUInt(qorCMM_ChecksumProfile(mProfile)));
}

int NProfile::SetData(NXML& element, NameResolver resolver, void* context, int engine)
{
    try {
        // The order matters: _resolve reads the attributes loaded here and passes on mEngine, so
        // both must be set before it runs.
        NColorBaseXML::SetData(element);
        _release();
        mEngine = engine;
        mProfile = _resolve(resolver, context);
        return mProfile != nullptr ? 0 : -1;
    }
    catch (...) {
        return -1;
    }
}

void* NProfile::ProfileAddr(bool retain)
{
    // The first success is cached; after a failure the handle is still null, and the next call
    // tries again. Without retain the pointer is borrowed and must not be closed by the caller.
    if (mProfile == nullptr)
        mProfile = _resolve(nullptr, nullptr);
    if (retain && mProfile != nullptr)
        return qorCMM_RetainProfile(mProfile);
    return mProfile;
}

int NProfile::Space()
{
    NString word;
    if (!AttributeForKey("Space", word))
        return -1;
    // The table words are upper case, so "cmyk" has to become "CMYK" before it can match and give
    // 4.
    word.Uppercase();
    for (const SpaceWord& row : kSpaceWords) {
        if (word.Data() == row.word)
            return row.native;
    }
    return -1;
}

unsigned NProfile::Components()
{
    return NColor::ComponentsBySpace(static_cast<unsigned>(Space()));
}

bool NProfile::operator==(NProfile& other)
{
    // Space, intent and black point take no part, so two references to one name with different
    // intents count as equal.
    for (const char* name : {"ProfileName", "Alias"}) {
        NString mine, theirs;
        const bool hasMine = AttributeForKey(name, mine);
        const bool hasTheirs = other.AttributeForKey(name, theirs);
        if (hasMine != hasTheirs || (hasMine && mine.CompareNoCase(theirs) != 0))
            return false;
    }
    return true;
}

void NProfile::AppendToArray(NProfile& profile, NDataContainerArray& list)
{
    for (NDataContainer* entry : list) {
        NXML* element = dynamic_cast<NXML*>(entry);
        if (element == nullptr)
            continue;
        // The temporary reference exists to reuse operator==; engine 0 has no effect there, since
        // the comparison reads two attributes and nothing else.
        NProfile listed(*element, 0);
        if (listed == profile)
            return;
    }
    list.push_back(profile.Data());
}

void NProfile::_initDefaults(const std::string& key)
{
    // The key names the element, which lets a derived class keep its defaults under its own
    // element name.
    mDefaults.Create(key);
    mDefaults.SetAttributeForKey(key, "Space", "RGB");
    mDefaults.SetAttributeForKey(key, "Intent", "Default");
    mDefaults.SetAttributeForKey(key, "BlackPoint", "D");
    mDefaults.SetAttributeForKey(key, "PreserveColors", "N");
}

void NProfile::_fromModuleProfile(void* profile, const std::string& key)
{
    int32_t space = -1;
    char description[256] = {};
    // Both queries must succeed before anything is changed; otherwise the element and handle stay
    // as they were.
    if (qorCMM_GetProfileInformation(profile, 1, &space, sizeof space) != 0
        || qorCMM_GetProfileInformation(profile, 8, description, sizeof description) != 0)
        return;
    NXML element;
    element.Create(key);
    element.SetAttributeForKey(key, "Description", description);
    if (const char* word = wordOfModule(space))
        element.SetAttributeForKey(key, "Space", word);
    // Calls the base version, which loads the element without resolving a profile, because the
    // handle given by the caller is used directly.
    NColorBaseXML::SetData(element);
    _release();
    // Takes a reference of its own, so the caller keeps the one it passed in.
    mProfile = qorCMM_RetainProfile(profile);
}

void NProfile::_release()
{
    if (mProfile != nullptr)
        qorCMM_CloseProfile(&mProfile);
}

void* NProfile::_resolve(NameResolver resolver, void* context)
{
    NString name(_text("ProfileName"), 4);
    NPath alias(NString(_text("Alias"), 4));
    // With neither name nor alias the working profile of the space is taken, its native code first
    // turned into the module's. Otherwise alias and name go to the gradient's lookup together with
    // the resolver.
    if (name.Empty() && alias.Empty())
        return qorCMM_GetWorkingProfile(static_cast<int>(NColor::SpaceNative2CMM(
            static_cast<unsigned>(Space()))));
    return NGradient::_resolveProfile(alias, name, resolver, context, mEngine);
}

// An attribute's UTF-8 text, empty when absent.
std::string NProfile::_text(const std::string& name)
{
    NString value;
    if (!AttributeForKey(name, value))
        return std::string();
    return value.Data(4);
}
