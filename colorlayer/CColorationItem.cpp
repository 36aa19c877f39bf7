// CColorationItem.cpp (qorOlderLayer)

#include "CColorationItem.h"

#include "CArbitraryMap.h"
#include "CMemoryController.h"
#include "CStConvertColor.h"
#include "CStreamData.h"
#include "NPath.h"
#include "UAMapDataFork.h"
#include "UColor8HSB.h"
#include "UColor8HSL.h"
#include "UColorGradient.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace
{

const char kGenericSRGB[] = "Generic sRGB Profile";

// The white of each colour space, entry 255 of a new two-stop gradient.
const uint8_t kWhite[7][4] = {
    {0xFF, 0xFF, 0xFF, 0x00},  // RGB
    {0x00, 0x00, 0xFF, 0x00},  // HSB
    {0xFF, 0xFF, 0xFF, 0xFF},  // CMYK, inverted bytes
    {0xFF, 0x80, 0x80, 0x00},  // Lab
    {0xFF, 0x00, 0x00, 0x00},  // grey
    {0x00, 0x00, 0xFF, 0x00},  // HSL
    {0xF3, 0xFF, 0xD1, 0x00},  // XYZ
};

// Bytes of a colour each space uses: the first three, CMYK all four, grey the first.
const int kUsedBytes[7] = {3, 3, 4, 3, 1, 3, 3};

const char* text(const char* profile) { return profile ? profile : ""; }

bool sameProfile(const char* a, const char* b) { return std::strcmp(text(a), text(b)) == 0; }

// A name of at most 63 characters, else empty.
void rememberProfile(char* field, const char* profile)
{
    const char* name = text(profile);
    size_t n = std::strlen(name);
    if (n > 63)
        n = 0;
    std::memmove(field, name, n);       // the name may be the field itself
    field[n] = 0;
}

bool convert(uint8_t* colour, short from, short to)
{
    return CStConvertColor::ConvertColor(colour, from, to, nullptr, nullptr, -1, -1, nullptr, -1,
                                         -1, false, -1, nullptr);
}

enum StopChange { kHSL, kHue, kSaturation, kLightness };

// Hue, saturation and lightness or brightness of r, g, b.
void decomposeHSL(const uint8_t* c, float* h, float* s, float* l)
{
    const float r = c[0] / 255.0f, g = c[1] / 255.0f, b = c[2] / 255.0f;
    const float mx = std::max({r, g, b}), mn = std::min({r, g, b});
    *l = (mx + mn) / 2;
    if (mx == mn) {
        *h = *s = 0;
        return;
    }
    const float d = mx - mn;
    *s = *l < 0.5f ? d / (mx + mn) : d / (2 - mx - mn);
    float hh;
    if (b == mx)
        hh = 4 + (r - g) / d;
    else if (g == mx)
        hh = 2 + (b - r) / d;
    else
        hh = (g - b) / d;
    *h = (hh < 0 ? hh + 6 : hh) / 6;
}

void decomposeHSB(const uint8_t* c, float* h, float* s, float* v)
{
    const float r = c[0], g = c[1], b = c[2];
    const float mx = std::max({r, g, b}), mn = std::min({r, g, b});
    *h = *s = *v = 0;
    if (mx == 0)
        return;
    *v = mx / 255;
    *s = (mx - mn) / mx;
    if (*s == 0)
        return;
    const float d = mx - mn;
    const float rc = (mx - r) / d, gc = (mx - g) / d, bc = (mx - b) / d;
    float hh;
    if (r == mx)
        hh = g == mn ? 5 + bc : 1 - gc;
    else if (g == mx)
        hh = b == mn ? 1 + rc : 3 - bc;
    else
        hh = r == mn ? 3 + gc : 5 - rc;
    *h = hh / 6;
}

float shifted(float value, float shift, long argument)
{
    return argument > 0 ? value + (1 - value) * shift : value + value * shift;
}

} // namespace

CColorationItem::OwnerProfileFn CColorationItem::sOwnerProfile = nullptr;

CColorationItem::CColorationItem(CMemoryController* controller, short channelNo,
                                 unsigned char* channelName, char* owner,
                                 std::string* relativePath)
    : mEXT(controller, channelNo, channelName, nullptr, relativePath, nullptr)
{
    InitColorationItem(controller, channelNo, channelName, owner);
}

CColorationItem::CColorationItem(CColorationItem* source, char* owner)
    : mEXT(source->mEXT, nullptr)
{
    unsigned char name[256] = {};
    source->GetChannelName(name);
    InitColorationItem(source->mController, source->GetChannelNo(), name, owner);
    operator=(*source);
}

CColorationItem::~CColorationItem()
{
    DeleteCurve();
    DisposeColorLibData();
}

CColorationItem& CColorationItem::operator=(CColorationItem& other)
{
    if (&other != this) {
        DisposeColorationItem();
        CopyColorationItem(other);
    }
    return *this;
}

bool CColorationItem::operator==(CColorationItem& other)
{
    return &other == this || CompColorationItem(other);
}

void CColorationItem::InitColorationItem(CMemoryController* controller, short channelNo,
                                         unsigned char* channelName, char* owner)
{
    mOwner = owner;
    mController = controller;
    mCurve = nullptr;
    mCurveData.clear();
    std::memset(mCurveFileName, 0, sizeof mCurveFileName);
    mVisible = 1;
    mMaskMode = 0;
    mEditLocked = 0;
    mOpacity = 255;
    uint8_t colour[4] = {0xFF, 0xFF, 0xFF, 0x00};
    mMethod = 1;
    if (channelNo != -2) {
        for (int i = 0; i < 3; ++i)
            colour[i] = static_cast<uint8_t>(std::rand() % 255);
        mMethod = 3;
    }
    for (Target* t : {&mRGB, &mLab, &mCMYK}) {
        t->stale = 1;
        t->profile[0] = 0;
        t->preserve = 0;
    }
    mSRGBStale = 1;
    mRGBFromLab = 0;
    SetChannelColor(colour, 0, nullptr, 0);
    SetChannelName(channelName);
    SetChannelNo(channelNo);
    UpdateColorColorationSRGB(1);
    _clearColorLibBlocks();
    mVersion = kInitialVersion;
}

void CColorationItem::DisposeColorationItem()
{
    DeleteCurve();
    DisposeColorLibData();
}

void CColorationItem::_markStale()
{
    mRGB.stale = mLab.stale = mCMYK.stale = 1;
    mSRGBStale = 1;
    mRGBFromLab = 0;
}

// ---- Channel colour and gradient ------------------------------------------------------------

void CColorationItem::GetChannelColor(unsigned char* colour)
{
    std::memcpy(colour, mGradient.colors[0], 4);
}

void CColorationItem::SetChannelColor(unsigned char* colour, short space, char* profile,
                                      unsigned char setProfile)
{
    std::memcpy(mGradient.colors[0], colour, 4);
    if (space >= 0 && space <= 6)
        std::memcpy(mGradient.colors[255], kWhite[space], 4);
    UColorGradient::DefaultGradientType(mGradient.marks, 256);
    UColorGradient::UpdateGradient(mGradient.colors, mGradient.marks, 256, space);
    mChannelColorSpace = space;
    if (setProfile)
        mEXT.SetChannelColorProfile(text(profile));
    _markStale();
}

void CColorationItem::ChangeChannelColor(unsigned char* colour, short space, char* profile,
                                         unsigned char setProfile)
{
    SetChannelColor(colour, space, profile, setProfile);
    DisposeColorLibData();
}

void CColorationItem::SetChannelGradient(qorTypes::TGradient* gradient, short space,
                                         char* profile, unsigned char setProfile)
{
    std::memmove(&mGradient, gradient, sizeof mGradient);
    mChannelColorSpace = space;
    if (setProfile)
        mEXT.SetChannelColorProfile(text(profile));
    _markStale();
}

void CColorationItem::ChangeChannelGradient(qorTypes::TGradient* gradient, short space,
                                            char* profile, unsigned char setProfile)
{
    SetChannelGradient(gradient, space, profile, setProfile);
    DisposeColorLibData();
}

void CColorationItem::SetChannelColorProfile(short space, char* profile)
{
    mChannelColorSpace = space;
    mEXT.SetChannelColorProfile(text(profile));
}

void CColorationItem::GetChannelColorProfile(char* profile, long size)
{
    if (!profile || size <= 0)
        return;
    profile[0] = 0;
    const long use = mEXT.GetUseColorProfile();
    if (use == 1) {
        mEXT.GetChannelColorProfile(profile, size - 1);
        return;
    }
    if (use != 0)
        return;
    short ownerSpace = -1;
    char ownerProfile[256] = {};
    if (mOwner && sOwnerProfile
        && sOwnerProfile(mOwner, &ownerSpace, ownerProfile, sizeof ownerProfile)
        && ownerSpace == mChannelColorSpace) {
        if (static_cast<long>(std::strlen(ownerProfile)) < size)
            std::strcpy(profile, ownerProfile);
        return;
    }
    mEXT.GetChannelColorProfile(profile, size - 1);
}

long CColorationItem::GetUseColorProfile() { return mEXT.GetUseColorProfile(); }

void CColorationItem::SetUseColorProfile(long use) { mEXT.SetUseColorProfile(use); }

void CColorationItem::ConvertColorSpace(short space, char* profile, unsigned char setProfile,
                                        short intent, char blackPoint)
{
    char channelProfile[64];
    GetChannelColorProfile(channelProfile, sizeof channelProfile);
    if (mChannelColorSpace == space && sameProfile(channelProfile, profile))
        return;
    UColorGradient::ConvertGradient(mGradient.colors, mGradient.marks, 256, mChannelColorSpace,
                                    space, channelProfile, profile, intent, blackPoint);
    SetChannelGradient(&mGradient, space, profile, setProfile);
}

// ---- Hue, saturation and lightness ----------------------------------------------------------

void CColorationItem::ChangeChannelColorHSL(long hue, long saturation, long lightness)
{
    _changeStops(kHSL, hue, saturation, lightness, 254);
}

void CColorationItem::ChangeChannelColorHue(long hue) { _changeStops(kHue, hue, 0, 0, 255); }

void CColorationItem::ChangeChannelColorSaturation(long saturation)
{
    _changeStops(kSaturation, 0, saturation, 0, 255);
}

void CColorationItem::ChangeChannelColorLightness(long lightness)
{
    _changeStops(kLightness, 0, 0, lightness, 255);
}

void CColorationItem::_changeStops(int kind, long hue, long saturation, long lightness,
                                   int lastTone)
{
    if (IsInkEnable())
        return;
    const float h = static_cast<float>(hue % 360) / 360.0f;
    const float s = static_cast<float>(saturation) / 100.0f;
    const float l = static_cast<float>(lightness) / 100.0f;
    qorTypes::TGradient copy = mGradient;
    for (int tone = 0; tone <= lastTone; ++tone) {
        if (copy.marks[tone] == 0)
            continue;
        uint8_t* colour = copy.colors[tone];
        convert(colour, mChannelColorSpace, 0);
        float c1, c2, c3;
        unsigned int r, g, b;
        if (kind == kHue) {
            decomposeHSB(colour, &c1, &c2, &c3);
            c1 += h;
            if (c1 > 1)
                c1 -= 1;
            if (c1 < 0)
                c1 += 1;
            UColor8HSB::CalculateRGB(c1, c2, c3, &r, &g, &b);
        } else {
            decomposeHSL(colour, &c1, &c2, &c3);
            if (kind == kHSL) {
                c1 += h;
                if (c1 > 1)
                    c1 -= 1;
                if (c1 < 0)
                    c1 += 1;
            }
            if (kind == kHSL || kind == kSaturation)
                c2 = shifted(c2, s, saturation);
            if (kind == kHSL || kind == kLightness)
                c3 = shifted(c3, l, lightness);
            UColor8HSL::CalculateRGB(c1, c2, c3, &r, &g, &b);
        }
        colour[0] = static_cast<uint8_t>(r);
        colour[1] = static_cast<uint8_t>(g);
        colour[2] = static_cast<uint8_t>(b);
        convert(colour, 0, mChannelColorSpace);
    }
    UColorGradient::UpdateGradient(copy.colors, copy.marks, 256, mChannelColorSpace);
    SetChannelGradient(&copy, mChannelColorSpace, nullptr, 0);
}

// ---- Rendering tables -----------------------------------------------------------------------

bool CColorationItem::_keepsNumbers(short space, char* profile, unsigned char preserve)
{
    if (mChannelColorSpace != space)
        return false;
    if (preserve)
        return true;
    char channelProfile[64];
    GetChannelColorProfile(channelProfile, sizeof channelProfile);
    return sameProfile(channelProfile, profile);
}

void CColorationItem::_makeOpacityTable(Target& target, char* profile, unsigned char preserve,
                                        short intent, char blackPoint)
{
    if (mOpacity == 255) {
        std::memcpy(target.opacityTable, target.table, sizeof target.table);
        return;
    }
    UColorGradient::StretchGradient(mGradient.colors, mGradient.marks, 255 - mOpacity,
                                    mOpacityGradient.colors, mOpacityGradient.marks, 256,
                                    mChannelColorSpace);
    std::memcpy(target.opacityTable, mOpacityGradient.colors, sizeof target.opacityTable);
    if (!_keepsNumbers(target.space, profile, preserve)) {
        char channelProfile[64];
        GetChannelColorProfile(channelProfile, sizeof channelProfile);
        UColorGradient::ConvertGradient(target.opacityTable, mOpacityGradient.marks, 256,
                                        mChannelColorSpace, target.space, channelProfile,
                                        profile, intent, blackPoint);
    }
}

void CColorationItem::_updateTable(Target& target, unsigned char force, char* profile,
                                   unsigned char preserve, short intent, char blackPoint)
{
    const bool rgbFromLab = &target == &mRGB && mRGBFromLab;
    if (!force && !target.stale && !rgbFromLab && sameProfile(target.profile, profile)
        && target.preserve == preserve)
        return;
    std::memcpy(target.table, mGradient.colors, sizeof target.table);
    if (!_keepsNumbers(target.space, profile, preserve)) {
        char channelProfile[64];
        GetChannelColorProfile(channelProfile, sizeof channelProfile);
        UColorGradient::ConvertGradient(target.table, mGradient.marks, 256, mChannelColorSpace,
                                        target.space, channelProfile, profile, intent,
                                        blackPoint);
    }
    _makeOpacityTable(target, profile, preserve, intent, blackPoint);
    rememberProfile(target.profile, profile);
    target.preserve = preserve;
    target.stale = 0;
    if (&target == &mRGB)
        mRGBFromLab = 0;
}

void CColorationItem::UpdateColorColorationRGB(unsigned char force, char* profile,
                                               unsigned char preserve, short intent,
                                               char blackPoint)
{
    _updateTable(mRGB, force, profile, preserve, intent, blackPoint);
}

void CColorationItem::UpdateColorColorationLab(unsigned char force, char* profile,
                                               unsigned char preserve, short intent,
                                               char blackPoint)
{
    _updateTable(mLab, force, profile, preserve, intent, blackPoint);
}

void CColorationItem::UpdateColorColorationCMYK(unsigned char force, char* profile,
                                                unsigned char preserve, short intent,
                                                char blackPoint)
{
    _updateTable(mCMYK, force, profile, preserve, intent, blackPoint);
}

void CColorationItem::UpdateColorColorationRGBFromLab(unsigned char force, char* profile,
                                                      unsigned char preserve, short intent,
                                                      char blackPoint)
{
    if (!force && !mRGB.stale && mRGBFromLab && sameProfile(mRGB.profile, profile)
        && mRGB.preserve == preserve)
        return;
    char empty[1] = {0};
    UpdateColorColorationLab(force, empty, preserve, -1, -1);
    std::memcpy(mRGB.table, mLab.table, sizeof mRGB.table);
    UColorGradient::ConvertGradient(mRGB.table, mGradient.marks, 256, 3, 0, empty, profile,
                                    intent, blackPoint);
    _makeOpacityTable(mRGB, profile, preserve, intent, blackPoint);
    rememberProfile(mRGB.profile, profile);
    mRGB.preserve = preserve;
    mRGB.stale = 0;
    mRGBFromLab = 1;
}

void CColorationItem::UpdateColorColorationSRGB(unsigned char force)
{
    if (!force && !mSRGBStale)
        return;
    mSRGBGradient = mGradient;
    char channelProfile[64];
    GetChannelColorProfile(channelProfile, sizeof channelProfile);
    const bool alreadySRGB = mChannelColorSpace == 0
                             && (channelProfile[0] == 0
                                 || std::strcmp(channelProfile, kGenericSRGB) == 0);
    if (!alreadySRGB) {
        char target[] = "Generic sRGB Profile";
        UColorGradient::ConvertGradient(mSRGBGradient.colors, mSRGBGradient.marks, 256,
                                        mChannelColorSpace, 0, channelProfile, target, -1, -1);
    }
    mSRGBStale = 0;
}

void CColorationItem::UpdateColorColoration(unsigned char force)
{
    UpdateColorColorationRGB(force, mRGB.profile, mRGB.preserve, -1, -1);
    UpdateColorColorationLab(force, mLab.profile, mLab.preserve, -1, -1);
    UpdateColorColorationCMYK(force, mCMYK.profile, mCMYK.preserve, -1, -1);
}

void CColorationItem::GetChannelColorRGB(unsigned char* colour, char* profile,
                                         unsigned char preserve, short intent, char blackPoint)
{
    std::memcpy(colour, GetColorColorationRGB(profile, preserve, intent, blackPoint), 4);
}

void CColorationItem::GetChannelColorLab(unsigned char* colour, char* profile,
                                         unsigned char preserve, short intent, char blackPoint)
{
    std::memcpy(colour, GetColorColorationLab(profile, preserve, intent, blackPoint), 4);
}

void CColorationItem::GetChannelColorCMYK(unsigned char* colour, char* profile,
                                          unsigned char preserve, short intent, char blackPoint)
{
    std::memcpy(colour, GetColorColorationCMYK(profile, preserve, intent, blackPoint), 4);
}

uint8_t* CColorationItem::GetColorColorationRGB(char* profile, unsigned char preserve,
                                                short intent, char blackPoint)
{
    UpdateColorColorationRGB(0, profile, preserve, intent, blackPoint);
    return &mRGB.table[0][0];
}

uint8_t* CColorationItem::GetColorColorationLab(char* profile, unsigned char preserve,
                                                short intent, char blackPoint)
{
    UpdateColorColorationLab(0, profile, preserve, intent, blackPoint);
    return &mLab.table[0][0];
}

uint8_t* CColorationItem::GetColorColorationCMYK(char* profile, unsigned char preserve,
                                                 short intent, char blackPoint)
{
    UpdateColorColorationCMYK(0, profile, preserve, intent, blackPoint);
    return &mCMYK.table[0][0];
}

uint8_t* CColorationItem::GetColorColorationRGBOpacityPart(char* profile, unsigned char preserve,
                                                           short intent, char blackPoint)
{
    UpdateColorColorationRGB(0, profile, preserve, intent, blackPoint);
    return &mRGB.opacityTable[0][0];
}

uint8_t* CColorationItem::GetColorColorationLabOpacityPart(char* profile, unsigned char preserve,
                                                           short intent, char blackPoint)
{
    UpdateColorColorationLab(0, profile, preserve, intent, blackPoint);
    return &mLab.opacityTable[0][0];
}

uint8_t* CColorationItem::GetColorColorationCMYKOpacityPart(char* profile,
                                                            unsigned char preserve,
                                                            short intent, char blackPoint)
{
    UpdateColorColorationCMYK(0, profile, preserve, intent, blackPoint);
    return &mCMYK.opacityTable[0][0];
}

uint8_t* CColorationItem::GetColorColorationRGBFromLabOpacityPart(char* profile,
                                                                  unsigned char preserve,
                                                                  short intent, char blackPoint)
{
    UpdateColorColorationRGBFromLab(0, profile, preserve, intent, blackPoint);
    return &mRGB.opacityTable[0][0];
}

void CColorationItem::GetChannelColorOpacityPart(unsigned char* colour)
{
    std::memcpy(colour, mGradient.colors[255 - std::clamp<int>(mOpacity, 0, 255)], 4);
}

qorTypes::TGradient* CColorationItem::GetColorColorationOpacityPart()
{
    if (mOpacity == 255) {
        std::memcpy(mOpacityGradient.colors, mGradient.colors, sizeof mGradient.colors);
        return &mOpacityGradient;
    }
    return GetChannelGradientOpacityPart();
}

qorTypes::TGradient* CColorationItem::GetChannelGradientOpacityPart()
{
    UColorGradient::StretchGradient(mGradient.colors, mGradient.marks, 255 - mOpacity,
                                    mOpacityGradient.colors, mOpacityGradient.marks, 256,
                                    mChannelColorSpace);
    return &mOpacityGradient;
}

qorTypes::TGradient* CColorationItem::GetChannelGradientSRGB(unsigned char update)
{
    if (update)
        UpdateColorColorationSRGB(update);
    return mSRGBStale ? nullptr : &mSRGBGradient;
}

void CColorationItem::SetColorColorationSRGB(qorTypes::TGradient* gradient)
{
    std::memmove(&mSRGBGradient, gradient, sizeof mSRGBGradient);
    mSRGBStale = 0;
}

// ---- Settings -------------------------------------------------------------------------------

void CColorationItem::SetOpacity(short opacity)
{
    mOpacity = opacity;
    mRGB.stale = mLab.stale = mCMYK.stale = 1;
    mSRGBStale = 1;
}

short CColorationItem::GetChannelMethod()
{
    if ((mMaskMode == 2 && TestBit(0x200)) || (mMaskMode == 1 && TestBit(0x100)))
        return 1;
    return mMethod;
}

void CColorationItem::GetComments(char* dst, unsigned long size)
{
    mEXT.GetComments(dst, static_cast<long>(size));
}
void CColorationItem::SetComments(char* t) { mEXT.SetComments(t); }
void CColorationItem::GetChannelName(unsigned char* name) { mEXT.GetChannelName(name); }
void CColorationItem::SetChannelName(unsigned char* name) { mEXT.SetChannelName(name); }
short CColorationItem::GetChannelNo() { return mEXT.GetChannelNo(); }
void CColorationItem::SetChannelNo(short channelNo) { mEXT.SetChannelNo(channelNo); }
bool CColorationItem::HaveImageFile() { return mEXT.HaveImageFile(); }
bool CColorationItem::HaveRelativeImageFile() { return mEXT.HaveRelativeImageFile(); }
bool CColorationItem::IsRelativeImageFile() { return mEXT.IsRelativeImageFile(); }
short CColorationItem::GetImageFile(std::string* out) { return mEXT.GetImageFile(out); }
short CColorationItem::GetImageFile(std::string* out, unsigned char relative)
{
    return mEXT.GetImageFile(out, relative);
}
short CColorationItem::SetImageFile(std::string path, unsigned char relative)
{
    return mEXT.SetImageFile(path, relative);
}
short CColorationItem::DeleteImageFile() { return mEXT.DeleteImageFile(); }
long CColorationItem::GetRepeatModeImageFile() { return mEXT.GetRepeatModeImageFile(); }
void CColorationItem::SetRepeatModeImageFile(long mode) { mEXT.SetRepeatModeImageFile(mode); }
void CColorationItem::GetOriginHImageFile(double* origin, MeasureUnits* unit)
{
    mEXT.GetOriginHImageFile(origin, unit);
}
void CColorationItem::GetOriginVImageFile(double* origin, MeasureUnits* unit)
{
    mEXT.GetOriginVImageFile(origin, unit);
}
void CColorationItem::SetOriginHImageFile(double origin, MeasureUnits unit)
{
    mEXT.SetOriginHImageFile(origin, unit);
}
void CColorationItem::SetOriginVImageFile(double origin, MeasureUnits unit)
{
    mEXT.SetOriginVImageFile(origin, unit);
}
long CColorationItem::GetOriginHPixImageFile(double resolution, double columnWidth)
{
    return mEXT.GetOriginHPixImageFile(resolution, columnWidth);
}
long CColorationItem::GetOriginVPixImageFile(double resolution, double columnWidth)
{
    return mEXT.GetOriginVPixImageFile(resolution, columnWidth);
}
double CColorationItem::GetRateImageFile() { return mEXT.GetRateImageFile(); }
void CColorationItem::SetRateImageFile(double rate) { mEXT.SetRateImageFile(rate); }
long CColorationItem::GetTransparency() { return mEXT.GetTransparency(); }
void CColorationItem::SetTransparency(long t) { mEXT.SetTransparency(t); }
unsigned char* CColorationItem::GetInkEnableAddr() { return mEXT.GetInkEnableAddr(); }
bool CColorationItem::IsInkEnable() { return mEXT.IsInkEnable(); }
void CColorationItem::SetInkEnable(unsigned char enable) { mEXT.SetInkEnable(enable); }
qorTypes::TRipInkLevels* CColorationItem::GetInkLevelsAddr() { return mEXT.GetInkLevelsAddr(); }
void CColorationItem::GetInkLevels(qorTypes::TRipInkLevels* out) { mEXT.GetInkLevels(out); }
void CColorationItem::SetInkLevels(qorTypes::TRipInkLevels* levels)
{
    mEXT.SetInkLevels(levels);
}

// ---- Curve ----------------------------------------------------------------------------------

short CColorationItem::GetCurve(FSSpec*) { return HaveCurve() ? 0 : 1; }

void CColorationItem::GetCurveFileName(unsigned char* name)
{
    std::memcpy(name, mCurveFileName, mCurveFileName[0] + 1u);
}

void CColorationItem::DeleteCurve()
{
    mCurveData.clear();
    mCurveData.shrink_to_fit();
    delete mCurve;
    mCurve = nullptr;
    std::memset(mCurveFileName, 0, sizeof mCurveFileName);
}

short CColorationItem::ReadCurve(FSSpec* file)
{
    if (!mCurve)
        mCurve = new CArbitraryMap(mController);
    // Without a file the curve comes from the stored curve bytes; the file name stays empty.
    if (!file) {
        if (mCurveData.empty())
            return 0;
        return mCurve->LoadFromStream(reinterpret_cast<char*>(mCurveData.data()),
                                      static_cast<long>(mCurveData.size()));
    }
    const std::string path = *file;
    const short result = UAMapDataFork::LoadFromFile(mCurve, path);
    if (result == 0) {
        const std::string name = NPath(path).GetFileName().Data();
        const size_t n = std::min<size_t>(name.size(), sizeof mCurveFileName - 1);
        mCurveFileName[0] = static_cast<unsigned char>(n);
        std::memcpy(mCurveFileName + 1, name.data(), n);
    }
    return result;
}

// ---- Colour-library data --------------------------------------------------------------------

void CColorationItem::_clearColorLibBlocks()
{
    mColorLibBlock = nullptr;
    mColorLibAddr = nullptr;
    mColorLibSize = 0;
}

void CColorationItem::DisposeColorLibData()
{
    if (mColorLibBlock && mController) {
        mController->Unlock(mColorLibBlock);
        mController->Release(mColorLibBlock);
    }
    _clearColorLibBlocks();
}

short CColorationItem::ResizeColorLibData(long size)
{
    DisposeColorLibData();
    if (size <= 0 || !mController)
        return 0;
    char* block = mController->Alloc(static_cast<int>(size));
    char* addr = block ? mController->Lock(block, 0) : nullptr;
    if (!addr) {
        if (block)
            mController->Release(block);
        const short code = mController->Error();
        return code ? code : -108;
    }
    mColorLibBlock = block;
    mColorLibAddr = addr;
    mColorLibSize = size;
    return 0;
}

short CColorationItem::SetColorLibData(char* data, long size)
{
    if (!data || size <= 0) {
        DisposeColorLibData();
        return 0;
    }
    std::vector<char> bytes(data, data + size);     // data may lie in the block being replaced
    const short result = ResizeColorLibData(size);
    if (result == 0)
        std::memcpy(mColorLibAddr, bytes.data(), bytes.size());
    return result;
}

// ---- Copy and comparison --------------------------------------------------------------------

void CColorationItem::CopyColorationItem(CColorationItem& source)
{
    CopyMarker(source);
    mController = source.mController;
    mCurve = nullptr;
    mCurveData.clear();
    std::memset(mCurveFileName, 0, sizeof mCurveFileName);
    if (source.HaveCurve()) {
        mCurveData = source.mCurveData;
        ReadCurve(nullptr);
    }
    mVisible = source.mVisible;
    mMaskMode = source.mMaskMode;
    mEditLocked = source.mEditLocked;
    mOpacity = source.mOpacity;
    mMethod = source.mMethod;
    mGradient = source.mGradient;
    mChannelColorSpace = source.mChannelColorSpace;
    mSRGBGradient = source.mSRGBGradient;
    mSRGBStale = source.mSRGBStale;
    mEXT = source.mEXT;
    Target* mine[] = {&mRGB, &mLab, &mCMYK};
    Target* theirs[] = {&source.mRGB, &source.mLab, &source.mCMYK};
    for (int i = 0; i < 3; ++i) {
        mine[i]->stale = 1;
        rememberProfile(mine[i]->profile, theirs[i]->profile);
        mine[i]->preserve = theirs[i]->preserve;
    }
    mRGBFromLab = 0;
    unsigned char name[256] = {};
    source.GetChannelName(name);
    SetChannelName(name);
    SetChannelNo(source.GetChannelNo());
    _clearColorLibBlocks();
    if (source.mColorLibAddr && source.mColorLibSize > 0
        && ResizeColorLibData(static_cast<long>(source.mColorLibSize)) == 0)
        std::memcpy(mColorLibAddr, source.mColorLibAddr, static_cast<size_t>(mColorLibSize));
    mVersion = source.mVersion;
}

bool CColorationItem::CompColorationItem(CColorationItem& other)
{
    if (HaveCurve() != other.HaveCurve())
        return false;
    if (HaveCurve()) {
        if ((mCurve == nullptr) != (other.mCurve == nullptr))
            return false;
        if (mCurve && !(*mCurve == *other.mCurve))
            return false;
    }
    if (mVisible != other.mVisible || mMaskMode != other.mMaskMode
        || mEditLocked != other.mEditLocked || mOpacity != other.mOpacity
        || mMethod != other.mMethod || mChannelColorSpace != other.mChannelColorSpace)
        return false;
    for (int tone = 0; tone < 256; ++tone) {
        if (mGradient.marks[tone] != other.mGradient.marks[tone])
            return false;
        if (mGradient.marks[tone] != 255)
            continue;
        if (mChannelColorSpace < 0 || mChannelColorSpace > 6)
            return false;
        const size_t used = static_cast<size_t>(kUsedBytes[mChannelColorSpace]);
        if (std::memcmp(mGradient.colors[tone], other.mGradient.colors[tone], used) != 0)
            return false;
    }
    if (!(mEXT == other.mEXT))
        return false;
    return _sameColorLibData(other);
}

namespace
{

struct LibField
{
    unsigned char type;
    unsigned char name[256];
    unsigned int length;
    const char* data;
};

std::vector<LibField> libFields(char* stream, long length)
{
    std::vector<LibField> fields;
    CStreamData walk(length);
    LibField f;
    while (!walk.AtEnd()) {
        char* data = walk.ReadFieldFromStream(&f.type, f.name, &f.length, stream);
        if (!data)
            break;
        f.data = data;
        fields.push_back(f);
    }
    return fields;
}

bool sameValue(const LibField& a, const LibField& b)
{
    switch (a.type) {
    case 2: case 3: case 4: case 5: case 8: case 9: case 12: case 13:
        return b.length >= a.length && std::memcmp(a.data, b.data, a.length) == 0;
    case 19: case 130: {
        if (a.length == 0 || b.length == 0)
            return a.length == b.length;
        const unsigned n = static_cast<unsigned char>(a.data[0]);
        return static_cast<unsigned char>(b.data[0]) == n && n < a.length && n < b.length
               && std::memcmp(a.data + 1, b.data + 1, n) == 0;
    }
    default:
        return true;
    }
}

} // namespace

bool CColorationItem::_sameColorLibData(CColorationItem& other)
{
    const bool mine = mColorLibAddr != nullptr, theirs = other.mColorLibAddr != nullptr;
    if (!mine || !theirs)
        return mine == theirs;
    const std::vector<LibField> a = libFields(mColorLibAddr, static_cast<long>(mColorLibSize));
    const std::vector<LibField> b =
        libFields(other.mColorLibAddr, static_cast<long>(other.mColorLibSize));
    if (a.size() != b.size())
        return false;
    for (const LibField& field : a) {
        auto match = std::find_if(b.begin(), b.end(), [&](const LibField& g) {
            return g.name[0] == field.name[0]
                   && std::memcmp(g.name + 1, field.name + 1, field.name[0]) == 0;
        });
        if (match == b.end() || match->type != field.type || !sameValue(field, *match))
            return false;
    }
    return true;
}
