// NInkScheme.cpp (qorColor)

#include "NInkScheme.h"

#include "NChecksum.h"
#include "NDataContainerArray.h"
#include "NString.h"

#include "qorCMM.h"

#include <list>
#include <memory>
#include <sstream>

// Loads a print scheme from a file, text or element and splits it into inks, an output profile and
// a separation configuration. All three ways end in _load(), which keeps the source document in
// mData and fills the members from it. Data() works the other way, writing the current inks and
// configuration over a copy of that document. The profile is a counted handle: copies retain it,
// and the destructor releases it.
QOR_IMPLEMENT_CREATABLE_CLASS(NInkScheme, NColorBaseXML)

namespace {

const char kRoot[] = "PrintScheme";

}   // namespace

NInkScheme::NInkScheme()
{
}

// A file that cannot be loaded gives a scheme without root or inks, which Valid() reports as
// false; mPath still holds the file asked for.
NInkScheme::NInkScheme(NPath file, int) : mPath(file)
{
    try {
        NXML document;
        if (document.LoadFromFile(file.Data(4), false))
            _load(document, &file);
    }
    catch (...) {
        mData.Init();
        mInks.clear();
    }
}

// Here the file only serves to locate the output profile; it is not stored as mPath.
NInkScheme::NInkScheme(const char* text, unsigned length, NPath* file, int)
{
    try {
        std::istringstream stream(std::string(text != nullptr ? text : "", length));
        NXML document;
        if (document.LoadFromStream(stream))
            _load(document, file);
    }
    catch (...) {
        mData.Init();
        mInks.clear();
    }
}

NInkScheme::NInkScheme(NXML& element, NPath* file, int)
{
    _load(element, file);
}

NInkScheme::NInkScheme(const NInkScheme& other) : NColorBaseXML(other)
{
    _copyScheme(other);
}

NInkScheme& NInkScheme::operator=(const NInkScheme& other)
{
    if (&other != this) {
        NColorBaseXML::operator=(other);
        _copyScheme(other);
    }
    return *this;
}

NInkScheme::~NInkScheme()
{
    _releaseProfile();
}

std::string NInkScheme::MainKey()
{
    return kRoot;
}

int NInkScheme::SetData(NXML& element)
{
    return _load(element, nullptr);
}

// The caller owns the result. It starts from mData, so attributes and children that this class
// does not manage are written back too.
NXML* NInkScheme::Data()
{
    auto out = std::make_unique<NXML>();
    *out = mData;
    if (out->GetMainAttributesPtr() == nullptr)
        out->Create(kRoot);
    const std::string root = out->GetMainKey();
    // _load() took "Vantel" out of mData, so it has to be put back from mVantel here.
    if (!mVantel.Empty()) {
        std::unique_ptr<NXML> vantel(mVantel.Data());
        if (!out->SetObjectForKey(root + ".Vantel", *vantel))
            return out.release();
    }
    // A fresh "InkSet" in place of the old one, holding every ink with its defaults.
    NXML inkSet;
    inkSet.Create("InkSet");
    // mData still holds the "InkSet" it was loaded with; inserting the inks without replacing it
    // would list them twice.
    out->SetObjectForKey(root + ".InkSet", inkSet);
    NDataContainerArray inks;
    for (NInkColor& ink : mInks)
        inks.push_back(ink.Data());
    out->InsertObjectsIntoKey(root + ".InkSet", inks);
    out->SetAttributeForKey(root + ".InkSet", "NumChannels",
                            NString::StringWithInt(static_cast<int>(mInks.size())));
    return out.release();
}

// Either a filled document or a single ink makes the scheme non-empty; an exception counts as
// empty.
bool NInkScheme::Empty()
{
    try {
        return NColorBaseXML::Empty() && mInks.empty();
    }
    catch (...) {
        return true;
    }
}

bool NInkScheme::Valid()
{
    try {
        return mData.GetMainAttributesPtr() != nullptr && mData.GetMainKey() == kRoot;
    }
    catch (...) {
        return false;
    }
}

NInkColor NInkScheme::operator[](unsigned i) const
{
    return i < mInks.size() ? mInks[i] : NInkColor();
}

int NInkScheme::ID(int* out, size_t count)
{
    return _integers("ID", out, count);
}

int NInkScheme::VantelPosition(int* out, size_t count)
{
    return _integers("VantelPosition", out, count);
}

// The order of the updates is part of the result. The path is included, so the same scheme stored
// under another path has another checksum.
void NInkScheme::UpdateChecksum(NChecksum* checksum)
{
    if (checksum == nullptr)
        return;
    std::string description;
    if (mData.GetMainAttributesPtr() != nullptr)
        mData.GetMainAttributeByName("Description", description);
    checksum->Update(description);
    checksum->Update(mPath.Data());
    if (mOutputProfile != nullptr)
        checksum->Update(NString::StringWithUInt(qorCMM_ChecksumProfile(mOutputProfile)));
    for (NInkColor& ink : mInks)
        ink.UpdateChecksum(checksum);
    mVantel.UpdateChecksum(checksum);
}

uint32_t NInkScheme::Checksum()
{
    NChecksum checksum;
    UpdateChecksum(&checksum);
    return checksum.Checksum();
}

// Returns 0 also for a document without a root, which loads nothing; -1 on an exception, or the
// code of the separation configuration when that refuses its data.
int NInkScheme::_load(NXML& element, NPath* file)
{
    try {
        mData = element;
        if (mData.GetMainAttributesPtr() == nullptr)
            return 0;
        const std::string root = mData.GetMainKey();
        _loadInks(root);
        _loadOutputProfile(root, file);
        NXML vantel;
        if (mData.GetObjectForKey(root + ".Vantel", vantel, -1)) {
            const int result = mVantel.SetData(vantel);
            if (result != 0)
                return result;
            // Reached only after mVantel accepted the data, so a refused configuration stays in
            // the document.
            mData.RemoveObjectForKey(root + ".Vantel", std::list<std::string>{"Ink", "Vantel"});
        }
        return 0;
    }
    catch (...) {
        return -1;
    }
}

// Only children named exactly "Ink" are inks; the document layer matches names without case.
void NInkScheme::_loadInks(const std::string& root)
{
    NDataContainerArray children;
    if (!mData.GetObjectsForKey(root + ".InkSet", children))
        return;
    for (NDataContainer* child : children) {
        auto* xml = dynamic_cast<NXML*>(child);
        if (xml == nullptr || xml->GetMainKey() != "Ink")
            continue;
        // The child is written to text and parsed again, which gives each ink a document of its
        // own, independent of mData.
        std::ostringstream text;
        xml->SaveToStream(text, 0);
        const std::string bytes = text.str();
        mInks.emplace_back(bytes.data(), static_cast<unsigned>(bytes.size()));
    }
}

// The file name in the scheme is taken relative to the folder of the scheme file, so without a
// file no profile can be found and the present one is kept.
void NInkScheme::_loadOutputProfile(const std::string& root, NPath* file)
{
    std::string name;
    bool found = false;
    if (file == nullptr || !mData.AttributeAtKey(root + ".OutputProfile", "Filename", name, found)
        || !found)
        return;
    NPath path(file->Parent(), name);
    // The old handle is given back before the member is overwritten, or it would be lost.
    _releaseProfile();
    mOutputProfile = qorCMM_LoadProfileFromFile(path.DataBOM(4).c_str());
}

// The size is checked before anything is written. The value is reset to -1 on failure, so a lookup
// cannot leave a partial result in the array.
int NInkScheme::_integers(const char* name, int* out, size_t count)
{
    if (out == nullptr || count < mInks.size())
        return -1;
    for (size_t i = 0; i < mInks.size(); ++i) {
        int value = -1;
        if (!mInks[i].AttributeForKey(name, &value))
            value = -1;
        out[i] = value;
    }
    return 0;
}

void NInkScheme::_copyScheme(const NInkScheme& other)
{
    mPath = other.mPath;
    mInks = other.mInks;
    mVantel = other.mVantel;
    // Retained before the own handle is released: if both schemes share one profile, releasing
    // first could close it while it is still needed.
    void* shared = other.mOutputProfile != nullptr ? qorCMM_RetainProfile(other.mOutputProfile)
                                                   : nullptr;
    _releaseProfile();
    mOutputProfile = shared;
}

void NInkScheme::_releaseProfile()
{
    if (mOutputProfile != nullptr)
        qorCMM_CloseProfile(&mOutputProfile);
}
