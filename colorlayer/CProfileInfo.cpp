// CProfileInfo.cpp (qorOlderLayer)

#include "CProfileInfo.h"

#include "CDataContainer.h"
#include "CSerializer.h"
#include "ProfileRecordItems.h"

#include <cstring>
#include <string>

using namespace ProfileRecordItems;

namespace {

// SaveToStream writes this number whatever version was loaded; mVersion just remembers what the
// last stream said.
const int32_t kVersion = 0x00010000;
// Zero bytes that follow the fields: 4 for the version, 64 name, 4 intent, 2 space, 1 black point
// and 1 preserve make 76, and 76 + 996 gives the 1,072 of kStreamSize.
const int kReserved = 996;

// Two names compare equal when both are empty or byte for byte the same.
bool sameName(const char* a, const char* b)
{
    return std::strcmp(a, b) == 0;
}

} // namespace

CProfileInfo::CProfileInfo(char* owner)
{
    Init(owner);
}

// Init runs first, so a null source leaves a record with the defaults; the owner is the one given
// here, not the source's.
CProfileInfo::CProfileInfo(CProfileInfo* other, char* owner)
{
    Init(owner);
    if (other != nullptr && other != this)
        Copy(*other);
}

CProfileInfo::~CProfileInfo()
{
    Dispose();
}

unsigned int CProfileInfo::GetClassID()
{
    return 0x5072666C;     // 'Prfl'
}

char* CProfileInfo::GetSuper()
{
    return mOwner;
}

CProfileInfo& CProfileInfo::operator=(CProfileInfo& other)
{
    if (&other != this)
        Copy(other);
    return *this;
}

bool CProfileInfo::operator==(CProfileInfo& other)
{
    return Comp(other);
}

long CProfileInfo::GetStreamSize()
{
    return kStreamSize;
}

// The caller provides kStreamSize bytes at dst.
short CProfileInfo::SaveToStream(char* dst)
{
    CSerializer out(&dst);
    out << static_cast<int>(kVersion);
    out.Write(mName, sizeof mName);
    out << static_cast<int>(mIntent) << static_cast<short>(mSpace)
        << static_cast<char>(mBlackPoint) << static_cast<unsigned char>(mPreserve);
    // The serializer works on dst itself and has moved it past the 76 bytes of fields, so this
    // clears the tail, not the start.
    std::memset(dst, 0, kReserved);
    return 0;
}

// Passes the largest length, so the length test cannot fail: the caller vouches for 1,072 bytes at
// src. A null src still gives -36.
short CProfileInfo::LoadFromStream(char* src)
{
    return LoadFromStream(src, kTrustedLength);
}

short CProfileInfo::LoadFromStream(char* src, long length)
{
    if (src == nullptr || length < kStreamSize)
        return -36;
    CSerializer in(&src);
    int version, intent;
    short space;
    char blackPoint;
    unsigned char preserve;
    // The name is read into a local buffer so that it can be tested for a closing zero before it
    // reaches mName, which strlen and strcpy rely on.
    char name[64];
    in >> version;
    in.Read(name, sizeof name);
    in >> intent >> space >> blackPoint >> preserve;
    mVersion = version;
    if (std::memchr(name, 0, sizeof name) == nullptr)
        std::memset(name, 0, sizeof name);
    std::memcpy(mName, name, sizeof mName);
    mIntent = intent;
    mSpace = space;
    mBlackPoint = static_cast<int8_t>(blackPoint);
    mPreserve = preserve;
    return 0;
}

void CProfileInfo::GetSettingsAsContainer(CDataContainer* container)
{
    // The length counts the closing zero: "abc" goes out as 4 bytes, an empty name as 1.
    addText(container, "pNme", "ProfileName", mName,
            static_cast<unsigned int>(std::strlen(mName) + 1));
    addNumber(container, "pRdI", "RenderingIntent", mIntent);
    addNumber(container, "pCSp", "ColorSpace", mSpace);
    addNumber(container, "pBPt", "BlackPointCompensation", mBlackPoint);
    addNumber(container, "pPre", "PreserveColors", mPreserve);
}

// An item that cannot be read leaves its field as it was, so a partial container changes just the
// settings it holds.
void CProfileInfo::SetSettingsFromContainer(CDataContainer* container)
{
    std::string name;
    if (readText(container, "pNme", name))
        SetProfileName(name.data());
    int32_t intent;
    if (readNumber(container, "pRdI", intent))
        SetRenderingIntent(intent);
    int16_t space;
    if (readNumber(container, "pCSp", space))
        SetColorSpace(space);
    int8_t blackPoint;
    if (readNumber(container, "pBPt", blackPoint))
        SetBlackPointCompensation(static_cast<char>(blackPoint));
    int32_t preserve;
    if (readNumber(container, "pPre", preserve))
        SetPreserveColors(preserve != 0);
}

void CProfileInfo::GetProfileName(char* dst, long size)
{
    if (dst == nullptr || size < 1)
        return;
    // mName holds at most 63 characters and a zero, so 64 bytes are enough for whatever it
    // contains. A smaller buffer gets the empty string even when "abc" would fit.
    if (size >= 64)
        std::strcpy(dst, mName);
    else
        dst[0] = 0;
}

char* CProfileInfo::GetProfileNameAddress()
{
    return mName;
}

// The name must not point into mName, as GetProfileNameAddress does: the field is cleared before
// the copy reads the text.
void CProfileInfo::SetProfileName(char* name)
{
    if (name == nullptr || std::strlen(name) > 63) {
        std::memset(mName, 0, sizeof mName);
        return;
    }
    // Clearing the whole field removes the tail of a longer former name, which SaveToStream would
    // otherwise write out with the 64 bytes.
    std::memset(mName, 0, sizeof mName);
    std::strcpy(mName, name);
}

short CProfileInfo::GetColorSpace()
{
    return mSpace;
}

void CProfileInfo::SetColorSpace(short space)
{
    mSpace = space;
}

long CProfileInfo::GetRenderingIntent()
{
    return mIntent;
}

void CProfileInfo::SetRenderingIntent(long intent)
{
    mIntent = static_cast<int32_t>(intent);
}

char CProfileInfo::GetBlackPointCompensation()
{
    return static_cast<char>(mBlackPoint);
}

void CProfileInfo::SetBlackPointCompensation(char value)
{
    mBlackPoint = static_cast<int8_t>(value);
}

unsigned char CProfileInfo::GetPreserveColors()
{
    return mPreserve;
}

void CProfileInfo::SetPreserveColors(unsigned char value)
{
    mPreserve = value;
}

// Overwrites the fields without releasing anything; the owner pointer is kept but not owned.
void CProfileInfo::Init(char* owner)
{
    mOwner = owner;
    std::memset(mName, 0, sizeof mName);
    mIntent = -1;
    mSpace = 0;
    mBlackPoint = -1;
    mPreserve = 0;
    mVersion = kVersion;
}

// Takes the settings but leaves this record's owner and stream version alone. It has no self test;
// operator= and the constructor make that test before calling.
void CProfileInfo::Copy(CProfileInfo& other)
{
    SetProfileName(other.GetProfileNameAddress());
    SetRenderingIntent(other.GetRenderingIntent());
    SetColorSpace(other.GetColorSpace());
    SetBlackPointCompensation(other.GetBlackPointCompensation());
    SetPreserveColors(other.GetPreserveColors() != 0);
}

// Owner and stream version take no part in the comparison.
bool CProfileInfo::Comp(CProfileInfo& other)
{
    return sameName(mName, other.GetProfileNameAddress())
           && mIntent == other.GetRenderingIntent() && mSpace == other.GetColorSpace()
           && mBlackPoint == other.GetBlackPointCompensation()
           && mPreserve == other.GetPreserveColors();
}

void CProfileInfo::Dispose()
{
}
