// CProofingInfo.cpp (qorOlderLayer)

#include "CProofingInfo.h"

#include "CDataContainer.h"
#include "CSerializer.h"
#include "CStPrefColorSettings.h"
#include "ProfileRecordItems.h"

#include "qorCMM.h"

#include <cctype>
#include <cstring>
#include <string>

using namespace ProfileRecordItems;

namespace {

const int32_t kVersion = 0x00010000;
// Zero bytes after the fields: 4 version, 64 name, 4 intent, 3 for black point, white paper and
// black ink, 1 gamut switch, 2 gamut space, 4 gamut colour, 1 active and 1 preserve make 84, and
// 84 + 996 gives 1,080.
const int kReserved = 996;

// Module colour-space code (0 to 11) to layer colour space.
const int16_t kSpaceOfCode[] = {0, 4, 3, 0, 2, -1, -1, -1, -1, 1, 5, 6};

// Bytes of the gamut colour compared for each gamut colour space 0 to 6.
const int kGamutBytes[] = {3, 3, 4, 3, 1, 3, 3};

// Accepts exactly eight digits, two for each of the four gamut bytes, in upper or lower case. This
// is the condition hexByte depends on.
bool hexDigits(const std::string& text)
{
    if (text.size() != 8)
        return false;
    // The cast matters because isxdigit is undefined for negative values, which a plain char above
    // 127 can have.
    for (char c : text)
        if (!std::isxdigit(static_cast<unsigned char>(c)))
            return false;
    return true;
}

// Turns two hexadecimal digits into a byte, high digit first: "7f" gives 7 * 16 + 15 = 127. The
// characters must have passed hexDigits, as nothing is tested here.
unsigned char hexByte(const char* pair)
{
    auto digit = [](char c) {
        return c <= '9' ? c - '0' : (std::toupper(static_cast<unsigned char>(c)) - 'A' + 10);
    };
    return static_cast<unsigned char>(digit(pair[0]) * 16 + digit(pair[1]));
}

} // namespace

CProofingInfo::CProofingInfo(char* owner)
{
    Init(owner);
}

// The copy gets its own owner. A source with a name makes Copy ask the colour-management module
// about the profile, so copying a record costs more than copying its fields.
CProofingInfo::CProofingInfo(CProofingInfo* other, char* owner)
{
    Init(owner);
    if (other != nullptr && other != this)
        Copy(*other);
}

CProofingInfo::~CProofingInfo()
{
    Dispose();
}

unsigned int CProofingInfo::GetClassID()
{
    return 0x50726667;     // 'Prfg'
}

char* CProofingInfo::GetSuper()
{
    return mOwner;
}

CProofingInfo& CProofingInfo::operator=(CProofingInfo& other)
{
    if (&other != this)
        Copy(other);
    return *this;
}

bool CProofingInfo::operator==(CProofingInfo& other)
{
    return Comp(other);
}

long CProofingInfo::GetStreamSize()
{
    return kStreamSize;
}

// The colour space mSpace is not written; a reader gets it back from the profile name.
short CProofingInfo::SaveToStream(char* dst)
{
    CSerializer out(&dst);
    out << static_cast<int>(kVersion);
    out.Write(mName, sizeof mName);
    out << static_cast<int>(mIntent) << static_cast<char>(mBlackPoint)
        << static_cast<char>(mWhitePaper) << static_cast<char>(mBlackInk)
        << static_cast<unsigned char>(mShowGamut) << static_cast<short>(mGamutSpace);
    out.Write(reinterpret_cast<char*>(mGamut), 4);
    out << static_cast<unsigned char>(mActive) << static_cast<unsigned char>(mPreserve);
    // By now dst stands after the 84 bytes of fields, so this fills the reserved tail.
    std::memset(dst, 0, kReserved);
    return 0;
}

short CProofingInfo::LoadFromStream(char* src)
{
    return LoadFromStream(src, kTrustedLength);
}

short CProofingInfo::LoadFromStream(char* src, long length)
{
    if (src == nullptr || length < kStreamSize)
        return -36;
    CSerializer in(&src);
    int version;
    // One byte more than the field and zeroed, so the text ends with a zero whatever the stream
    // holds. A field of 64 characters without a zero has length 64, which SetProfileName turns
    // into an empty name.
    char name[65] = {};
    in >> version;
    in.Read(name, 64);
    mVersion = version;
    // The setter is used instead of a plain copy because it also looks up mSpace. With an empty
    // name, or when the module cannot load the profile, mSpace keeps the value it had before
    // loading.
    SetProfileName(name);
    int intent;
    char blackPoint, whitePaper, blackInk;
    unsigned char showGamut, active, preserve;
    short gamutSpace;
    in >> intent >> blackPoint >> whitePaper >> blackInk >> showGamut >> gamutSpace;
    in.Read(reinterpret_cast<char*>(mGamut), 4);
    in >> active >> preserve;
    mIntent = intent;
    mBlackPoint = static_cast<int8_t>(blackPoint);
    mWhitePaper = static_cast<int8_t>(whitePaper);
    mBlackInk = static_cast<int8_t>(blackInk);
    mShowGamut = showGamut;
    mGamutSpace = gamutSpace;
    mActive = active;
    mPreserve = preserve;
    return 0;
}

void CProofingInfo::GetSettingsAsContainer(CDataContainer* container)
{
    addText(container, "sNme", "ProfileName", mName,
            static_cast<unsigned int>(std::strlen(mName) + 1));
    addNumber(container, "sCSp", "ColorSpace", mSpace);
    addNumber(container, "sPre", "PreserveColors", mPreserve);
    addNumber(container, "sRdI", "RenderingIntent", mIntent);
    addNumber(container, "sBPt", "BlackPointCompensation", mBlackPoint);
    addNumber(container, "sWhP", "WhitePaper", mWhitePaper);
    addNumber(container, "sBkI", "BlackInk", mBlackInk);
    addNumber(container, "sGSw", "ShowGammut", mShowGamut);
    static const char kHex[] = "0123456789ABCDEF";
    // Eight characters without a closing zero, unlike the name item above. The default colour 255,
    // 0, 0, 0 becomes "FF000000".
    char gamut[8];
    for (int i = 0; i < 4; ++i) {
        gamut[2 * i] = kHex[mGamut[i] >> 4];
        gamut[2 * i + 1] = kHex[mGamut[i] & 15];
    }
    addText(container, "sGCl", "GammutColor", gamut, sizeof gamut);
    addNumber(container, "sGSp", "SpaceGammutColor", mGamutSpace);
    addNumber(container, "sGAc", "Active", mActive);
}

// Items that cannot be read leave their fields unchanged. The order counts: the name goes first
// because setting it may replace the colour space, and a stored 'sCSp' must then win over the
// value the module reported.
void CProofingInfo::SetSettingsFromContainer(CDataContainer* container)
{
    std::string text;
    if (readText(container, "sNme", text))
        SetProfileName(text.data());
    int16_t space;
    // A stored -1 is ignored by the setter, so the space found through the name remains.
    if (readNumber(container, "sCSp", space))
        SetColorSpace(space);
    int32_t number;
    if (readNumber(container, "sPre", number))
        SetPreserveColors(number != 0);
    if (readNumber(container, "sRdI", number))
        SetRenderingIntent(number);
    int8_t byte;
    if (readNumber(container, "sBPt", byte))
        SetBlackPointCompensation(static_cast<char>(byte));
    if (readNumber(container, "sWhP", byte))
        SetWhitePaper(static_cast<char>(byte));
    if (readNumber(container, "sBkI", byte))
        SetBlackInk(static_cast<char>(byte));
    if (readNumber(container, "sGSw", number))
        SetShowGammut(number != 0);
    // The bytes are set directly, since SetColorGammut takes three and would put 0 in the fourth.
    // "00FF0080" gives 0, 255, 0, 128.
    if (readText(container, "sGCl", text) && hexDigits(text))
        for (int i = 0; i < 4; ++i)
            mGamut[i] = hexByte(text.data() + 2 * i);
    if (readNumber(container, "sGSp", space))
        SetColorGammutSpace(space);
    if (readNumber(container, "sGAc", number))
        Show(number != 0);
}

void CProofingInfo::GetProfileName(char* dst, long size)
{
    if (dst == nullptr || size < 1)
        return;
    if (size >= 64)
        std::strcpy(dst, mName);
    else
        dst[0] = 0;
}

char* CProofingInfo::GetProfileNameAddress()
{
    return mName;
}

// Besides storing the name, this loads the profile to find its colour space, so it is not a cheap
// setter. The name must not point into mName, which is cleared before the text is read. With an
// empty, null or over-long name mSpace stays as it was.
void CProofingInfo::SetProfileName(char* name)
{
    std::memset(mName, 0, sizeof mName);
    if (name == nullptr || std::strlen(name) > 63)
        return;
    std::strcpy(mName, name);
    if (mName[0] == 0)
        return;
    // The module is asked for the identifier that PS2CMMProfileNames returns, while mName keeps
    // the text as given.
    const char* identifier = CStPrefColorSettings::PS2CMMProfileNames(mName);
    qorCMMProfile profile = qorCMM_LoadProfileFromName(identifier, 0);
    if (profile == nullptr)
        return;
    int32_t code = -1;
    // A result of 0 means that the code was delivered. Code 4 gives space 2 and code 9 gives space
    // 1; codes 5 to 8 and those outside 0 to 11 give -1. The field is written directly because
    // SetColorSpace would ignore a -1.
    if (qorCMM_GetProfileInformation(profile, 1, &code, sizeof code) == 0)
        mSpace = code >= 0 && code <= 11 ? kSpaceOfCode[code] : -1;
    // Reached whether or not the query succeeded, so a loaded profile is closed on both ways.
    qorCMM_CloseProfile(&profile);
}

void CProofingInfo::SetColorSpace(short space)
{
    if (space != -1)
        mSpace = space;
}

short CProofingInfo::GetColorSpace()
{
    return mSpace;
}

unsigned char CProofingInfo::GetPreserveColors()
{
    return mPreserve;
}

void CProofingInfo::SetPreserveColors(unsigned char value)
{
    mPreserve = value;
}

long CProofingInfo::GetRenderingIntent()
{
    return mIntent;
}

void CProofingInfo::SetRenderingIntent(long intent)
{
    mIntent = static_cast<int32_t>(intent);
}

char CProofingInfo::GetBlackPointCompensation()
{
    return static_cast<char>(mBlackPoint);
}

void CProofingInfo::SetBlackPointCompensation(char value)
{
    mBlackPoint = static_cast<int8_t>(value);
}

char CProofingInfo::GetWhitePaper()
{
    return static_cast<char>(mWhitePaper);
}

void CProofingInfo::SetWhitePaper(char value)
{
    mWhitePaper = static_cast<int8_t>(value);
}

char CProofingInfo::GetBlackInk()
{
    return static_cast<char>(mBlackInk);
}

void CProofingInfo::SetBlackInk(char value)
{
    mBlackInk = static_cast<int8_t>(value);
}

unsigned char CProofingInfo::GetShowGammut()
{
    return mShowGamut;
}

void CProofingInfo::SetShowGammut(unsigned char value)
{
    mShowGamut = value;
}

void CProofingInfo::GetColorGammut(unsigned char* r, unsigned char* g, unsigned char* b)
{
    *r = mGamut[0];
    *g = mGamut[1];
    *b = mGamut[2];
}

void CProofingInfo::SetColorGammut(unsigned char r, unsigned char g, unsigned char b)
{
    mGamut[0] = r;
    mGamut[1] = g;
    mGamut[2] = b;
    mGamut[3] = 0;
}

short CProofingInfo::GetColorGammutSpace()
{
    return mGamutSpace;
}

void CProofingInfo::SetColorGammutSpace(short space)
{
    mGamutSpace = space;
}

void CProofingInfo::Show(unsigned char active)
{
    mActive = active;
}

unsigned char CProofingInfo::GetShow()
{
    return mActive;
}

// Sets the defaults; the gamut colour starts as 255, 0, 0 in space 0. The profile is not looked
// up, as there is no name yet.
void CProofingInfo::Init(char* owner)
{
    mOwner = owner;
    std::memset(mName, 0, sizeof mName);
    mSpace = 0;
    mPreserve = 0;
    mIntent = -1;
    mBlackPoint = -1;
    mWhitePaper = -1;
    mBlackInk = -1;
    mShowGamut = 0;
    mGamut[0] = 255;
    mGamut[1] = mGamut[2] = mGamut[3] = 0;
    mGamutSpace = 0;
    mActive = 0;
    mVersion = kVersion;
}

// Owner and stream version stay those of this record. The name must come before the colour space:
// SetProfileName may store the module's answer, and the source's own value then replaces it unless
// it is -1.
void CProofingInfo::Copy(CProofingInfo& other)
{
    SetProfileName(other.GetProfileNameAddress());
    SetColorSpace(other.GetColorSpace());
    SetRenderingIntent(other.GetRenderingIntent());
    SetBlackPointCompensation(other.GetBlackPointCompensation());
    SetPreserveColors(other.GetPreserveColors());
    SetWhitePaper(other.GetWhitePaper());
    SetBlackInk(other.GetBlackInk());
    unsigned char r, g, b;
    other.GetColorGammut(&r, &g, &b);
    SetColorGammut(r, g, b);
    SetShowGammut(other.GetShowGammut());
    SetColorGammutSpace(other.GetColorGammutSpace());
    Show(other.GetShow());
}

// Compares the settings, but not the on/off switch, the owner or the stream version: records that
// differ just in mActive are equal.
bool CProofingInfo::Comp(CProofingInfo& other)
{
    if (std::strcmp(mName, other.GetProfileNameAddress()) != 0 || mSpace != other.GetColorSpace()
        || mPreserve != other.GetPreserveColors() || mIntent != other.GetRenderingIntent()
        || mBlackPoint != other.GetBlackPointCompensation()
        || mWhitePaper != other.GetWhitePaper() || mBlackInk != other.GetBlackInk()
        || mShowGamut != other.GetShowGammut() || mGamutSpace != other.GetColorGammutSpace())
        return false;
    // Keeps the index inside kGamutBytes, since neither the setter nor the stream reader limits
    // the space. Two records that both hold 7 therefore compare as different.
    if (mGamutSpace < 0 || mGamutSpace > 6)
        return false;
    // The fourth byte has no getter: it is read from the other record itself.
    unsigned char theirs[4];
    other.GetColorGammut(&theirs[0], &theirs[1], &theirs[2]);
    theirs[3] = other.mGamut[3];
    // Both spaces are equal here, so one table entry serves both colours. Space 2 compares four
    // bytes, space 4 just the first, and the other five spaces three; differences in the remaining
    // bytes do not count.
    return std::memcmp(mGamut, theirs, static_cast<size_t>(kGamutBytes[mGamutSpace])) == 0;
}

void CProofingInfo::Dispose()
{
}
