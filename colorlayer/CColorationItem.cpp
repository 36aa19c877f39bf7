// CColorationItem.cpp (qorOlderLayer)

#include "CColorationItem.h"

#include "CArbitraryMap.h"
#include "CColoration.h"
#include "CMemoryController.h"
#include "CStConvertColor.h"
#include "CSerializer.h"
#include "CStreamData.h"
#include "NPath.h"
#include "UAMapDataFork.h"
#include "UColor8HSB.h"
#include "UColor8HSL.h"
#include "UColorGradient.h"
#include "UColorationItemRegistry.h"
#include "URipInk.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace
{

// Holds the colour of one channel as a 256-entry gradient, whose entry 0 is the channel colour,
// and derives RGB, Lab, CMYK and sRGB versions of it on demand. Setters write the gradient and
// mark the derived tables stale; getters rebuild a table that is stale or was made for another
// profile. The defaults of a new item can be deferred, so methods that need the complete gradient
// call FinishDefaults first. Names, ink levels and image settings live in mEXT. Colour-library
// fields sit in a locked memory block, and the loaders measure a whole record before they change
// the item.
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

// A null profile and an empty one count as the same; otherwise the comparison is exact, including
// case.
bool sameProfile(const char* a, const char* b) { return std::strcmp(text(a), text(b)) == 0; }

// A name of at most 63 characters, else empty.
void rememberProfile(char* field, const char* profile)
{
    const char* name = text(profile);
    size_t n = std::strlen(name);
    // The remembered name is the key by which a table is found current. A longer name is stored as
    // empty and so does not match at the next request, which makes the table anew instead of
    // trusting a cut name.
    if (n > 63)
        n = 0;
    std::memmove(field, name, n);       // the name may be the field itself
    field[n] = 0;
}

// Converts one colour in place between two space indices, numbered as in kWhite, with no profile
// named on either side.
bool convert(uint8_t* colour, short from, short to)
{
    return CStConvertColor::ConvertColor(colour, from, to, nullptr, nullptr, -1, -1, nullptr, -1,
                                         -1, false, -1, nullptr);
}

// Tells _changeStops which components to alter: kHSL uses all three amounts, the others just their
// own.
enum StopChange { kHSL, kHue, kSaturation, kLightness };

// Hue, saturation and lightness or brightness of r, g, b.
void decomposeHSL(const uint8_t* c, float* h, float* s, float* l)
{
    // For 255, 0, 0 the largest part is 1 and the smallest 0, so lightness is 0.5, saturation 1
    // and hue 0. For 0, 0, 255 the blue branch gives 4, a hue of 4/6. A negative value arises when
    // red leads and blue exceeds green; adding 6 brings it back into the circle.
    const float r = c[0] / 255.0f, g = c[1] / 255.0f, b = c[2] / 255.0f;
    const float mx = std::max({r, g, b}), mn = std::min({r, g, b});
    *l = (mx + mn) / 2;
    // Equal parts mean grey, which has no hue; leaving here also avoids dividing by a difference
    // of 0.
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
    // Black has no largest part to divide by, and a grey has no difference; both leave with hue 0,
    // the grey with its brightness set.
    if (mx == 0)
        return;
    *v = mx / 255;
    *s = (mx - mn) / mx;
    if (*s == 0)
        return;
    const float d = mx - mn;
    // Each value is the distance of a part from the largest, as a share of the full spread. For 0,
    // 255, 0 red and blue give 1, the green branch gives 1 + 1 = 2 and the hue is 2/6. Pure red
    // gives 5 + 1 = 6, a hue of 1 and not 0.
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

// A positive argument moves the value toward 1, a negative one toward 0. From 0.4, an amount of 50
// gives 0.4 + 0.6 * 0.5 = 0.7 and -50 gives 0.4 - 0.2 = 0.2. Amounts from -100 to 100 keep a value
// of 0 to 1 in that range.
float shifted(float value, float shift, long argument)
{
    return argument > 0 ? value + (1 - value) * shift : value + value * shift;
}

// The opacity field holds 16 bits; what it does is bounded to 0-255.
int boundedOpacity(int16_t opacity)
{
    // The bound applies at use, not in storage: a stored 300 acts as 255, but is saved and
    // compared as 300.
    return std::clamp<int>(opacity, 0, 255);
}

} // namespace

// The item joins the registry last, when all its members have values. mEXT gets no owner; the
// owner is kept here in mOwner.
CColorationItem::CColorationItem(CMemoryController* controller, short channelNo,
                                 unsigned char* channelName, char* owner,
                                 std::string* relativePath)
    : mEXT(controller, channelNo, channelName, nullptr, relativePath, nullptr)
{
    InitColorationItem(controller, channelNo, channelName, owner);
    UColorationItemRegistry::Add(this);
}

CColorationItem::CColorationItem(CColorationItem* source, char* owner)
    : mEXT(source->mEXT, nullptr)
{
    unsigned char name[256] = {};
    source->GetChannelName(name);
    // The initial values must exist before the assignment, which first disposes of the curve and
    // library blocks and would otherwise act on pointers that were never set. It overwrites the
    // default colour chosen here.
    InitColorationItem(source->mController, source->GetChannelNo(), name, owner);
    operator=(*source);
    UColorationItemRegistry::Add(this);
}

CColorationItem::~CColorationItem()
{
    // Leaves the registry before anything is released, so that it does not list a half-destroyed
    // item.
    UColorationItemRegistry::Remove(this);
    DeleteCurve();
    DisposeColorLibData();
    DisposeColorLibDataIO();
}

CColorationItem& CColorationItem::operator=(CColorationItem& other)
{
    // CopyColorationItem overwrites the curve and block pointers without releasing them, so
    // disposal has to come first. It also has to use the old controller, which the copy replaces.
    // mOwner stays as it is.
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

namespace
{

// Set by a DeferDefaults, taken by the next item constructed on the thread.
thread_local bool tDeferNextDefaults = false;

} // namespace

CColorationItem::DeferDefaults::DeferDefaults()
{
    // Applies to the next item constructed on this thread, because InitColorationItem clears the
    // flag when it takes it.
    tDeferNextDefaults = true;
}

CColorationItem::DeferDefaults::~DeferDefaults()
{
    // If no item was constructed in the scope, the request ends here instead of reaching an
    // unrelated later item.
    tDeferNextDefaults = false;
}

void CColorationItem::FinishDefaults()
{
    // The gradient is filled first because _makeSRGB copies it. Once both flags are clear a call
    // costs almost nothing, which is why so many methods can begin with it.
    if (mGradientPending) {
        mGradientPending = false;
        UColorGradient::UpdateGradient(mGradient.colors, mGradient.marks, 256, 0);
    }
    // A change since construction has set mSRGBStale, and then the postponed work is dropped.
    // Otherwise space 0 and the stored profile are used, not the current ones, since
    // SetChannelColorProfile may have relabelled the item in the meantime.
    if (mSRGBPending) {
        mSRGBPending = false;
        // a stale sRGB gradient is never read: it is made again first
        if (!mSRGBStale)
            _makeSRGB(mPendingProfile, 0);
    }
}

void CColorationItem::InitColorationItem(CMemoryController* controller, short channelNo,
                                         unsigned char* channelName, char* owner)
{
    // Read and cleared at once, so that one request serves exactly one item.
    const bool defer = tDeferNextDefaults;
    tDeferNextDefaults = false;
    mOwner = owner;
    mController = controller;
    // Pointers are set to null without releasing anything, so this suits only an item that holds
    // no curve and no library block.
    mCurve = nullptr;
    mCurveData.clear();
    std::memset(mCurveFileName, 0, sizeof mCurveFileName);
    mVisible = 1;
    mMaskMode = 0;
    mEditLocked = 0;
    mOpacity = 255;
    uint8_t colour[4] = {0xFF, 0xFF, 0xFF, 0x00};
    mMethod = 1;
    // Channel -2 stays white with method 1. Any other channel gets method 3 and a random colour
    // whose parts lie between 0 and 254, as the remainder of a division by 255.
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
    // Must be cleared before SetChannelColor below, which calls FinishDefaults and would otherwise
    // act on flags with no defined value.
    mGradientPending = mSRGBPending = false;
    if (defer) {
        // SetChannelColor without filling the gradient between its stops
        std::memcpy(mGradient.colors[0], colour, 4);
        // Only the two end entries are set. The 254 between them stay undefined until
        // FinishDefaults, so code that reads them has to call it first.
        std::memcpy(mGradient.colors[255], kWhite[0], 4);
        UColorGradient::DefaultGradientType(mGradient.marks, 256);
        mChannelColorSpace = 0;
        _markStale();
        mGradientPending = true;
    }
    else
        SetChannelColor(colour, 0, nullptr, 0);
    SetChannelName(channelName);
    SetChannelNo(channelNo);
    if (defer) {
        // The effective profile depends on the owner and on the use setting, which may change
        // before the work is done. It is therefore fixed now, at the moment the direct path would
        // have used it.
        GetChannelColorProfile(mPendingProfile, sizeof mPendingProfile);
        // The gradient counts as current although it is not made yet. A later change sets the flag
        // to 1, and FinishDefaults recognises by it that the work is no longer wanted.
        mSRGBStale = 0;
        mSRGBPending = true;
    }
    else
        UpdateColorColorationSRGB(1);
    _clearColorLibBlocks();
    mVersion = kInitialVersion;
}

void CColorationItem::DisposeColorationItem()
{
    DeleteCurve();
    DisposeColorLibData();
    DisposeColorLibDataIO();
}

// The coloration that holds the item gives its colour space and profile.
bool CColorationItem::_ownerProfile(short* space, char* profile, long size)
{
    // mOwner is an untyped pointer that has to lead to a CColoration. The size passed on is one
    // less, to leave room for the terminating zero.
    if (!mOwner)
        return false;
    CColoration* owner = reinterpret_cast<CColoration*>(mOwner);
    *space = owner->GetColorSpace();
    owner->GetColorProfileName(profile, size - 1);
    return true;
}

// Has to follow every change of the gradient, or the getters go on returning tables of the old
// colour. Clearing mRGBFromLab also ends the claim that the RGB table came by way of Lab.
void CColorationItem::_markStale()
{
    mRGB.stale = mLab.stale = mCMYK.stale = 1;
    mSRGBStale = 1;
    mRGBFromLab = 0;
}

// ---- Channel colour and gradient ------------------------------------------------------------

void CColorationItem::GetChannelColor(unsigned char* colour)
{
    // No FinishDefaults is needed, because entry 0 is written even when the rest of the gradient
    // is deferred.
    std::memcpy(colour, mGradient.colors[0], 4);
}

void CColorationItem::SetChannelColor(unsigned char* colour, short space, char* profile,
                                      unsigned char setProfile)
{
    FinishDefaults();       // a stop not written here keeps the default's
    std::memcpy(mGradient.colors[0], colour, 4);
    // For a space outside 0 to 6 there is no white to look up, so entry 255 keeps its former
    // bytes.
    if (space >= 0 && space <= 6)
        std::memcpy(mGradient.colors[255], kWhite[space], 4);
    UColorGradient::DefaultGradientType(mGradient.marks, 256);
    // The marks are set first, since they tell UpdateGradient which entries are given; it then
    // computes the ones between, in the numbers of this space.
    UColorGradient::UpdateGradient(mGradient.colors, mGradient.marks, 256, space);
    mChannelColorSpace = space;
    if (setProfile)
        mEXT.SetChannelColorProfile(text(profile));
    _markStale();
}

// The Change form also drops the colour-library data, which described the colour being replaced.
// The Set form keeps it; the loaders depend on that, as they read the library block before they
// set the gradient.
void CColorationItem::ChangeChannelColor(unsigned char* colour, short space, char* profile,
                                         unsigned char setProfile)
{
    SetChannelColor(colour, space, profile, setProfile);
    DisposeColorLibData();
}

void CColorationItem::SetChannelGradient(qorTypes::TGradient* gradient, short space,
                                         char* profile, unsigned char setProfile)
{
    // The argument may be mGradient itself, as in ConvertColorSpace and the loaders, so the copy
    // has to allow overlap.
    std::memmove(&mGradient, gradient, sizeof mGradient);
    // All 256 entries have just been supplied, so a postponed fill would only overwrite them. A
    // postponed sRGB gradient is cancelled by the stale mark below.
    mGradientPending = false;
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
    // Relabels the existing numbers as belonging to another space and profile; nothing is
    // converted, unlike in ConvertColorSpace.
    mChannelColorSpace = space;
    mEXT.SetChannelColorProfile(text(profile));
}

void CColorationItem::GetChannelColorProfile(char* profile, long size)
{
    if (!profile || size <= 0)
        return;
    profile[0] = 0;
    // Mode 1 takes the item's own profile. Mode 0 takes the owner's when both have the same space,
    // else the item's own: a CMYK coloration lends no profile to an RGB channel. Any other mode
    // leaves the text empty.
    const long use = mEXT.GetUseColorProfile();
    if (use == 1) {
        mEXT.GetChannelColorProfile(profile, size - 1);
        return;
    }
    if (use != 0)
        return;
    short ownerSpace = -1;
    char ownerProfile[256] = {};
    if (_ownerProfile(&ownerSpace, ownerProfile, sizeof ownerProfile)
        && ownerSpace == mChannelColorSpace) {
        // An owner's name that does not fit leaves the empty text, not a cut name that could stand
        // for another profile.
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
    FinishDefaults();
    char channelProfile[64];
    GetChannelColorProfile(channelProfile, sizeof channelProfile);
    // With the same space and the same effective profile there is nothing to convert, and leaving
    // here avoids rounding the colours and marking the tables stale for nothing.
    if (mChannelColorSpace == space && sameProfile(channelProfile, profile))
        return;
    UColorGradient::ConvertGradient(mGradient.colors, mGradient.marks, 256, mChannelColorSpace,
                                    space, channelProfile, profile, intent, blackPoint);
    // The gradient was converted in place and is passed to its own setter, which records the
    // space, stores the profile if asked and marks the tables stale.
    SetChannelGradient(&mGradient, space, profile, setProfile);
}

// ---- Hue, saturation and lightness ----------------------------------------------------------

void CColorationItem::ChangeChannelColorHSL(long hue, long saturation, long lightness)
{
    // Stops at tone 254, so that the last entry, normally white, keeps its colour; the three
    // single changes below include it.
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
    FinishDefaults();
    // With ink enabled the request is ignored.
    if (IsInkEnable())
        return;
    // The remainder keeps its sign, so -450 becomes -90 and h -0.25. As h lies between -1 and 1,
    // one correction by 1 is enough to bring the hue back into range.
    const float h = static_cast<float>(hue % 360) / 360.0f;
    const float s = static_cast<float>(saturation) / 100.0f;
    const float l = static_cast<float>(lightness) / 100.0f;
    qorTypes::TGradient copy = mGradient;
    for (int tone = 0; tone <= lastTone; ++tone) {
        // Entries with mark 0 are the computed ones. They are skipped here and worked out again
        // from the changed stops by UpdateGradient.
        if (copy.marks[tone] == 0)
            continue;
        uint8_t* colour = copy.colors[tone];
        // The arithmetic works on RGB, so each stop goes to space 0 and afterwards back to the
        // channel's own space.
        convert(colour, mChannelColorSpace, 0);
        float c1, c2, c3;
        unsigned int r, g, b;
        if (kind == kHue) {
            // The hue change works through brightness, the others through lightness; each must go
            // back through the matching CalculateRGB.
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
    // The work was done on a copy and goes in through the setter, which marks the derived tables
    // stale. The stored profile is not changed.
    SetChannelGradient(&copy, mChannelColorSpace, nullptr, 0);
}

// ---- Rendering tables -----------------------------------------------------------------------

bool CColorationItem::_keepsNumbers(short space, char* profile, unsigned char preserve)
{
    // Decides whether a table may take the channel's numbers unconverted. The space must agree;
    // beyond that, preserve settles it, or both profiles must be the same. A CMYK channel with
    // preserve keeps its numbers for any CMYK profile.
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
    FinishDefaults();
    Tables& tables = target.tables();
    const int opacity = boundedOpacity(mOpacity);
    // At full opacity the second table equals the first, so the caller must have finished
    // tables.table before this call.
    if (opacity == 255) {
        std::memcpy(tables.opacityTable, tables.table, sizeof tables.table);
        return;
    }
    qorTypes::TGradient& stretched = _opacityGradient();
    // The shift is the missing opacity: 200 gives 55. Stretching is done in the channel's own
    // space, and the result is converted afterwards if the target needs it.
    UColorGradient::StretchGradient(mGradient.colors, mGradient.marks, 255 - opacity,
                                    stretched.colors, stretched.marks, 256, mChannelColorSpace);
    std::memcpy(tables.opacityTable, stretched.colors, sizeof tables.opacityTable);
    if (!_keepsNumbers(target.space, profile, preserve)) {
        char channelProfile[64];
        GetChannelColorProfile(channelProfile, sizeof channelProfile);
        UColorGradient::ConvertGradient(tables.opacityTable, stretched.marks, 256,
                                        mChannelColorSpace, target.space, channelProfile,
                                        profile, intent, blackPoint);
    }
}

void CColorationItem::_updateTable(Target& target, unsigned char force, char* profile,
                                   unsigned char preserve, short intent, char blackPoint)
{
    FinishDefaults();
    // The RGB table has two makers. One made by way of Lab holds other numbers, so it does not
    // satisfy a direct request even with an equal profile.
    const bool rgbFromLab = &target == &mRGB && mRGBFromLab;
    // A table is reused when it is not stale and profile and preserve match. Intent and black
    // point are not compared, so a caller who changes just those has to pass force.
    if (!force && !target.stale && !rgbFromLab && sameProfile(target.profile, profile)
        && target.preserve == preserve)
        return;
    Tables& tables = target.tables();
    // The gradient is copied first and converted in place, so the channel's own numbers stay
    // untouched. When _keepsNumbers holds, the copy is already the result.
    std::memcpy(tables.table, mGradient.colors, sizeof tables.table);
    if (!_keepsNumbers(target.space, profile, preserve)) {
        char channelProfile[64];
        GetChannelColorProfile(channelProfile, sizeof channelProfile);
        UColorGradient::ConvertGradient(tables.table, mGradient.marks, 256, mChannelColorSpace,
                                        target.space, channelProfile, profile, intent,
                                        blackPoint);
    }
    _makeOpacityTable(target, profile, preserve, intent, blackPoint);
    // The name is recorded after its last use as an argument, since UpdateColorColoration passes
    // the stored field itself.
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
    FinishDefaults();
    // The counterpart of the test in _updateTable: here an RGB table is reused only if it did come
    // by way of Lab.
    if (!force && !mRGB.stale && mRGBFromLab && sameProfile(mRGB.profile, profile)
        && mRGB.preserve == preserve)
        return;
    char empty[1] = {0};
    // The Lab table serves as the intermediate step, under an empty profile. It is the same table
    // the Lab getters use, so their next request with a named profile makes it anew.
    UpdateColorColorationLab(force, empty, preserve, -1, -1);
    Tables& rgb = mRGB.tables();
    std::memcpy(rgb.table, mLab.tables().table, sizeof rgb.table);
    UColorGradient::ConvertGradient(rgb.table, mGradient.marks, 256, 3, 0, empty, profile,
                                    intent, blackPoint);
    _makeOpacityTable(mRGB, profile, preserve, intent, blackPoint);
    rememberProfile(mRGB.profile, profile);
    mRGB.preserve = preserve;
    mRGB.stale = 0;
    // Keeps the direct RGB update from accepting this table as its own.
    mRGBFromLab = 1;
}

void CColorationItem::UpdateColorColorationSRGB(unsigned char force)
{
    FinishDefaults();
    if (!force && !mSRGBStale)
        return;
    char channelProfile[64];
    GetChannelColorProfile(channelProfile, sizeof channelProfile);
    _makeSRGB(channelProfile, mChannelColorSpace);
}

// The sRGB gradient from the gradient in the given space and channel profile.
void CColorationItem::_makeSRGB(char* channelProfile, short space)
{
    mSRGBGradient = mGradient;
    // RGB with no profile, or with the generic one, needs no conversion, and the copy is used as
    // it stands.
    const bool alreadySRGB = space == 0
                             && (channelProfile[0] == 0
                                 || std::strcmp(channelProfile, kGenericSRGB) == 0);
    if (!alreadySRGB) {
        // A local array, because ConvertGradient takes a pointer to changeable characters.
        char target[] = "Generic sRGB Profile";
        UColorGradient::ConvertGradient(mSRGBGradient.colors, mSRGBGradient.marks, 256,
                                        space, 0, channelProfile, target, -1, -1);
    }
    mSRGBStale = 0;
}

void CColorationItem::UpdateColorColoration(unsigned char force)
{
    // Refreshes the three tables under the profiles they were last made for; stale ones are redone
    // even without force.
    UpdateColorColorationRGB(force, mRGB.profile, mRGB.preserve, -1, -1);
    UpdateColorColorationLab(force, mLab.profile, mLab.preserve, -1, -1);
    UpdateColorColorationCMYK(force, mCMYK.profile, mCMYK.preserve, -1, -1);
}

void CColorationItem::GetChannelColorRGB(unsigned char* colour, char* profile,
                                         unsigned char preserve, short intent, char blackPoint)
{
    // The first four bytes of the table are entry 0, the channel colour in the requested space.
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

// The pointer leads to the item's own table of 256 entries of 4 bytes. A later request under
// another profile rewrites it, so a caller who needs both has to copy.
uint8_t* CColorationItem::GetColorColorationRGB(char* profile, unsigned char preserve,
                                                short intent, char blackPoint)
{
    UpdateColorColorationRGB(0, profile, preserve, intent, blackPoint);
    return &mRGB.tables().table[0][0];
}

uint8_t* CColorationItem::GetColorColorationLab(char* profile, unsigned char preserve,
                                                short intent, char blackPoint)
{
    UpdateColorColorationLab(0, profile, preserve, intent, blackPoint);
    return &mLab.tables().table[0][0];
}

uint8_t* CColorationItem::GetColorColorationCMYK(char* profile, unsigned char preserve,
                                                 short intent, char blackPoint)
{
    UpdateColorColorationCMYK(0, profile, preserve, intent, blackPoint);
    return &mCMYK.tables().table[0][0];
}

// The update makes both tables together, so no separate step for the opacity is needed; this
// returns the second one.
uint8_t* CColorationItem::GetColorColorationRGBOpacityPart(char* profile, unsigned char preserve,
                                                           short intent, char blackPoint)
{
    UpdateColorColorationRGB(0, profile, preserve, intent, blackPoint);
    return &mRGB.tables().opacityTable[0][0];
}

uint8_t* CColorationItem::GetColorColorationLabOpacityPart(char* profile, unsigned char preserve,
                                                           short intent, char blackPoint)
{
    UpdateColorColorationLab(0, profile, preserve, intent, blackPoint);
    return &mLab.tables().opacityTable[0][0];
}

uint8_t* CColorationItem::GetColorColorationCMYKOpacityPart(char* profile,
                                                            unsigned char preserve,
                                                            short intent, char blackPoint)
{
    UpdateColorColorationCMYK(0, profile, preserve, intent, blackPoint);
    return &mCMYK.tables().opacityTable[0][0];
}

uint8_t* CColorationItem::GetColorColorationRGBFromLabOpacityPart(char* profile,
                                                                  unsigned char preserve,
                                                                  short intent, char blackPoint)
{
    UpdateColorColorationRGBFromLab(0, profile, preserve, intent, blackPoint);
    return &mRGB.tables().opacityTable[0][0];
}

void CColorationItem::GetChannelColorOpacityPart(unsigned char* colour)
{
    FinishDefaults();
    // Reduced opacity is a position further along the gradient: 255 reads entry 0, 200 reads entry
    // 55 and 0 reads entry 255.
    std::memcpy(colour, mGradient.colors[255 - boundedOpacity(mOpacity)], 4);
}

qorTypes::TGradient* CColorationItem::GetColorColorationOpacityPart()
{
    FinishDefaults();
    if (boundedOpacity(mOpacity) == 255) {
        qorTypes::TGradient& opacity = _opacityGradient();
        std::memcpy(opacity.colors, mGradient.colors, sizeof mGradient.colors);
        return &opacity;
    }
    return GetChannelGradientOpacityPart();
}

qorTypes::TGradient* CColorationItem::GetChannelGradientOpacityPart()
{
    // The result lies in the gradient that _opacityGradient supplies, which _makeOpacityTable
    // fills too. Copy it before updating a table.
    FinishDefaults();
    qorTypes::TGradient& opacity = _opacityGradient();
    UColorGradient::StretchGradient(mGradient.colors, mGradient.marks,
                                    255 - boundedOpacity(mOpacity), opacity.colors, opacity.marks,
                                    256, mChannelColorSpace);
    return &opacity;
}

qorTypes::TGradient* CColorationItem::GetChannelGradientSRGB(unsigned char update)
{
    FinishDefaults();
    // A nonzero update is passed on as force, so the gradient is made again even if it is current.
    // With 0 the caller gets null when no current one exists.
    if (update)
        UpdateColorColorationSRGB(update);
    return mSRGBStale ? nullptr : &mSRGBGradient;
}

void CColorationItem::SetColorColorationSRGB(qorTypes::TGradient* gradient)
{
    std::memmove(&mSRGBGradient, gradient, sizeof mSRGBGradient);
    // The caller's gradient replaces the postponed one, which FinishDefaults would otherwise write
    // over it. It lasts until the next change marks it stale.
    mSRGBPending = false;
    mSRGBStale = 0;
}

// ---- Settings -------------------------------------------------------------------------------

void CColorationItem::SetOpacity(short opacity)
{
    // The opacity tables depend on this value, and each is made together with its main table, so
    // all are marked.
    mOpacity = opacity;
    mRGB.stale = mLab.stale = mCMYK.stale = 1;
    mSRGBStale = 1;
}

short CColorationItem::GetChannelMethod()
{
    // Each mask mode has its own bit that forces method 1: 0x200 for mode 2 and 0x100 for mode 1.
    // The stored method is not changed and applies again once the mode or bit is gone.
    if ((mMaskMode == 2 && TestBit(0x200)) || (mMaskMode == 1 && TestBit(0x100)))
        return 1;
    return mMethod;
}

void CColorationItem::GetComments(char* dst, unsigned long size)
{
    // This method and the plain forwarding ones below work on mEXT. That object is the one place
    // where these values are kept, so there is no second copy to hold in step.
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
    UAMapDataFork::DeleteHeldCurve(mCurve, mCurveData, mCurveFileName);
}

// With a null file the curve is made from the bytes already in mCurveData, which is how the copy
// and the stream reader use it.
short CColorationItem::ReadCurve(FSSpec* file)
{
    return UAMapDataFork::ReadHeldCurve(mController, mCurve, mCurveData, mCurveFileName, file);
}

// ---- Colour-library data --------------------------------------------------------------------

void CColorationItem::_clearColorLibBlocks()
{
    // Forgets both blocks without releasing them. Call it only when none is held or after both
    // have been disposed of.
    mColorLibBlock = nullptr;
    mColorLibAddr = nullptr;
    mColorLibSize = 0;
    mColorLibIOBlock = nullptr;
    mColorLibIOAddr = nullptr;
    mColorLibIOSize = 0;
}

void CColorationItem::DisposeColorLibData()
{
    // The block was locked when it was created, so it is unlocked before it is released. The
    // pointers are cleared afterwards, which makes a second call harmless.
    if (mColorLibBlock && mController) {
        mController->Unlock(mColorLibBlock);
        mController->Release(mColorLibBlock);
    }
    mColorLibBlock = nullptr;
    mColorLibAddr = nullptr;
    mColorLibSize = 0;
}

void CColorationItem::DisposeColorLibDataIO()
{
    if (mColorLibIOBlock && mController) {
        mController->Unlock(mColorLibIOBlock);
        mController->Release(mColorLibIOBlock);
    }
    mColorLibIOBlock = nullptr;
    mColorLibIOAddr = nullptr;
    mColorLibIOSize = 0;
}

// A locked block of size bytes; the controller's code (-108 when it names none) on failure.
short CColorationItem::_newBlock(long size, char** block, char** addr)
{
    // Alloc takes an int, so a larger size is refused before the cast could change it.
    if (!mController || size <= 0 || size > 0x7fffffff)
        return -108;
    *block = mController->Alloc(static_cast<int>(size));
    *addr = *block ? mController->Lock(*block, 0) : nullptr;
    if (*addr)
        return 0;
    // A block that was allocated but could not be locked is given back, so a failure leaves the
    // caller nothing to free.
    if (*block)
        mController->Release(*block);
    *block = nullptr;
    const short code = mController->Error();
    return code ? code : -108;
}

short CColorationItem::ResizeColorLibData(long size)
{
    char *block = nullptr, *addr = nullptr;
    // The new block is obtained before the old one is dropped, so a failure leaves the present
    // data in place. The old bytes are not carried over; the caller fills the block.
    const short result = _newBlock(size, &block, &addr);
    if (result != 0)
        return result;
    DisposeColorLibData();
    mColorLibBlock = block;
    mColorLibAddr = addr;
    mColorLibSize = size;
    return 0;
}

short CColorationItem::ResizeColorLibDataIO(long size)
{
    char *block = nullptr, *addr = nullptr;
    const short result = _newBlock(size, &block, &addr);
    if (result != 0)
        return result;
    DisposeColorLibDataIO();
    mColorLibIOBlock = block;
    mColorLibIOAddr = addr;
    mColorLibIOSize = size;
    return 0;
}

short CColorationItem::SetColorLibData(char* data, long size)
{
    // A Pascal text of length 0, which the three-argument form takes as no suffix.
    unsigned char noSuffix[1] = {0};
    return SetColorLibData(data, size, noSuffix);
}

// ---- Copy and comparison --------------------------------------------------------------------

void CColorationItem::CopyColorationItem(CColorationItem& source)
{
    // The source completes its own defaults first, so the copy receives a full gradient and can
    // drop its own postponed work in the next line.
    source.FinishDefaults();
    mGradientPending = mSRGBPending = false;
    CopyMarker(source);
    mController = source.mController;
    mCurve = nullptr;
    mCurveData.clear();
    std::memset(mCurveFileName, 0, sizeof mCurveFileName);
    if (source.HaveCurve()) {
        // Only the bytes of the curve are copied; the curve object is built again from them, so
        // the two items do not share one.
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
    // The tables are not copied. Each target keeps the source's profile and preserve setting but
    // is marked stale, so the next update makes it under the same terms.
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
    // The library data goes into a block of its own, so either item can be changed or destroyed
    // alone. The export block is not copied, as GetColorLibDataAddr builds it on each call.
    if (source.mColorLibAddr && source.mColorLibSize > 0
        && ResizeColorLibData(static_cast<long>(source.mColorLibSize)) == 0)
        std::memcpy(mColorLibAddr, source.mColorLibAddr, static_cast<size_t>(mColorLibSize));
    mVersion = source.mVersion;
}

bool CColorationItem::CompColorationItem(CColorationItem& other)
{
    // Both sides must be complete, or a deferred item would be compared by entries that have not
    // been computed.
    FinishDefaults();
    other.FinishDefaults();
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
        // All marks must agree, but colours are compared just where the mark is 255; the other
        // entries follow from those stops.
        if (mGradient.marks[tone] != 255)
            continue;
        if (mChannelColorSpace < 0 || mChannelColorSpace > 6)
            return false;
        // Bytes a space does not use may hold anything: grey compares one byte per colour and CMYK
        // all four.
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

// A view of one field: data points into the stream, so the view is good only as long as that block
// is held. Field below owns its bytes instead.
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
    // The first group compares the bytes of a, and b may be longer. Types 19 and 130 are Pascal
    // texts, compared by length byte and characters, so a three-letter name in a 33-byte field
    // equals the same name in a 64-byte one. For the remaining types the contents are not looked
    // at.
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
    // Two items without library data are equal; one with and one without are not.
    const bool mine = mColorLibAddr != nullptr, theirs = other.mColorLibAddr != nullptr;
    if (!mine || !theirs)
        return mine == theirs;
    const std::vector<LibField> a = libFields(mColorLibAddr, static_cast<long>(mColorLibSize));
    const std::vector<LibField> b =
        libFields(other.mColorLibAddr, static_cast<long>(other.mColorLibSize));
    if (a.size() != b.size())
        return false;
    // Fields are matched by name and not by place, so the order in the two streams does not
    // matter. The equal number of fields, tested above, catches extra ones on the other side.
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

// ---- Colour-library fields ------------------------------------------------------------------

namespace
{

// The size of the total length that opens a field stream.
const long kLibHeader = 4;

// A field with its own copy of the value. That lets SetColorLibFieldData build a new stream after
// reading the old one and then release the block the fields came from.
struct Field
{
    unsigned char type;
    unsigned char name[256];
    std::vector<char> value;
};

// The first name is a Pascal text and the second ends with a zero; lengths must agree and case
// counts.
bool named(const unsigned char* name, const char* text)
{
    const size_t n = std::strlen(text);
    return name[0] == n && std::memcmp(name + 1, text, n) == 0;
}

bool sameName(const unsigned char* a, const unsigned char* b)
{
    return a[0] == b[0] && std::memcmp(a + 1, b + 1, a[0]) == 0;
}

// True when a field stream of length bytes is its header and whole fields up to its end;
// an empty stream is whole.
bool wholeFieldStream(const char* stream, long length)
{
    if (length == 0)
        return true;
    if (!stream || length < kLibHeader)
        return false;
    char* bytes = const_cast<char*>(stream);
    CStreamData in(length);
    in.SetMarkerAtStart();
    unsigned char type, name[256];
    unsigned int m = 0;
    while (!in.AtEnd())
        if (!in.ReadFieldFromStream(&type, name, &m, bytes))
            return false;
    return true;
}

// Every whole field of a field stream of length bytes, types upgraded.
std::vector<Field> readFields(char* stream, long length)
{
    std::vector<Field> fields;
    if (!stream || length < kLibHeader)
        return fields;
    CStreamData in(length);
    in.SetMarkerAtStart();
    // Reading ends at the first field that cannot be read whole, and the ones before it are kept.
    // Callers that must refuse such a stream test it with wholeFieldStream first.
    for (;;) {
        Field f;
        unsigned int m = 0;
        char* data = in.ReadFieldFromStream(&f.type, f.name, &m, stream);
        if (!data)
            break;
        // The upgrade happens on reading, so later tests and everything written back see the newer
        // type numbers.
        f.type = CColorationItem::DataTypev1tov3(m, f.type);
        f.value.assign(data, data + m);
        fields.push_back(std::move(f));
    }
    return fields;
}

void putField(std::vector<char>& out, unsigned char type, const unsigned char* name,
              const char* value, size_t m)
{
    // A field is its type, the Pascal name, the value's length in four big-endian bytes and the
    // value. Type 19 with the name \"Name\" and a 10-byte value takes 1 + 5 + 4 + 10 = 20 bytes.
    out.push_back(static_cast<char>(type));
    out.insert(out.end(), name, name + name[0] + 1);
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<char>((m >> shift) & 0xFF));
    out.insert(out.end(), value, value + m);
}

void putField(std::vector<char>& out, unsigned char type, const char* name, const void* value,
              size_t m)
{
    unsigned char pascal[256];
    // The length goes into one byte, so the name may have at most 255 characters.
    pascal[0] = static_cast<unsigned char>(std::strlen(name));
    std::memcpy(pascal + 1, name, pascal[0]);
    putField(out, type, pascal, static_cast<const char*>(value), m);
}

// A field stream: the big-endian total length, then the fields.
std::vector<char> newStream(size_t reserve)
{
    // Four zero bytes hold the place of the total length, which is known only when finishStream
    // runs.
    std::vector<char> out(kLibHeader, 0);
    out.reserve(reserve);
    return out;
}

void finishStream(std::vector<char>& out)
{
    // Call this after the last field. The total includes the four header bytes: one field of 20
    // bytes gives 24, stored as 00 00 00 18.
    const uint32_t n = static_cast<uint32_t>(out.size());
    for (int i = 0; i < 4; ++i)
        out[static_cast<size_t>(i)] = static_cast<char>((n >> (24 - 8 * i)) & 0xFF);
}

bool ownComputedField(const Field& f)
{
    // Recognises the colour, gradient and profile fields that GetColorLibDataAddr produces from
    // the item itself. SetColorLibData leaves them out, or the next export would carry them twice.
    // Type and size must fit too, so another field that merely shares the name is kept.
    if (named(f.name, "Color"))
        return f.type >= 100 && f.type <= 106 && f.value.size() == 4;
    if (named(f.name, "Gradient"))
        return f.type >= 107 && f.type <= 113 && f.value.size() == sizeof(qorTypes::TGradient);
    return named(f.name, "Profile") && f.type == 125;
}

// The Pascal text with "-" and the suffix appended. The value grows by the suffix's length
// plus 2 (the last byte is 0); the length byte never passes 255.
std::vector<char> withSuffix(const std::vector<char>& value, const unsigned char* suffix)
{
    // With the value \"Red\" in 4 bytes and the suffix \"A\", the result has 4 + 1 + 2 = 7 bytes,
    // a length byte of 5 and the text Red-A, followed by a zero.
    const size_t suffixLength = std::min<size_t>(suffix[0], 254);
    std::vector<char> out(value.size() + suffixLength + 2, 0);
    const size_t oldLength =
        value.empty() ? 0 : std::min<size_t>(static_cast<unsigned char>(value[0]),
                                             value.size() - 1);
    // One more than the suffix, for the hyphen, but no more than the length byte still allows. A
    // text that already has 255 characters stays unchanged.
    const size_t appended = std::min<size_t>(suffixLength + 1, 255 - oldLength);
    out[0] = static_cast<char>(oldLength + appended);
    if (oldLength)
        std::memcpy(out.data() + 1, value.data() + 1, oldLength);
    if (appended) {
        out[1 + oldLength] = '-';
        std::memcpy(out.data() + 2 + oldLength, suffix + 1, appended - 1);
    }
    return out;
}

} // namespace

unsigned char CColorationItem::DataTypev1tov3(long length, unsigned char type)
{
    // Some older type numbers served values of several sizes, so the length decides. Type 10 with
    // 8 bytes stays 10, while with 33 bytes it is a text and becomes 19. One call makes one step:
    // type 7 with 8 bytes becomes 9, not 13.
    switch (type) {
    case 6: return length == 3 ? 6 : 8;
    case 7: return length == 3 ? 7 : 9;
    case 9: return length == 4 ? 9 : 13;
    case 10: return length == 8 ? 10 : 19;
    case 12: return 16;
    case 13: return length == 8 ? 13 : 17;
    case 14: return length == 10 ? 14 : 18;
    case 15: return 18;
    case 21: return 23;
    case 27: return length == 8 ? 10 : 27;
    case 28: return length == 8 ? 11 : 28;
    default: return type;
    }
}

short CColorationItem::_installColorLibData(const std::vector<char>& bytes)
{
    // When no block can be had, the former data remains and the code is passed on.
    const short result = ResizeColorLibData(static_cast<long>(bytes.size()));
    if (result == 0)
        std::memcpy(mColorLibAddr, bytes.data(), bytes.size());
    return result;
}

short CColorationItem::SetColorLibData(char* data, long size, unsigned char* suffix)
{
    // A field passing the end: the data in place stays.
    if (data && !wholeFieldStream(data, size))
        return -36;
    // The fields are copied out before any block is replaced. Null data gives no fields and so
    // ends in the branch that clears the item's data.
    const std::vector<Field> fields = readFields(data, size);
    std::vector<char> out = newStream(static_cast<size_t>(std::max(size, kLibHeader)) + 256);
    bool kept = false;
    for (const Field& f : fields) {
        if (ownComputedField(f))
            continue;
        // Only the text field called Name gets the suffix. Its type has been upgraded already, so
        // a name stored under the older number 10 is found too.
        if (suffix && suffix[0] && f.type == 19 && named(f.name, "Name")) {
            const std::vector<char> value = withSuffix(f.value, suffix);
            putField(out, f.type, f.name, value.data(), value.size());
        } else {
            putField(out, f.type, f.name, f.value.data(), f.value.size());
        }
        kept = true;
    }
    // A stream with nothing left but a header is not stored; the item then counts as having no
    // library data.
    if (!kept) {
        DisposeColorLibData();
        return 0;
    }
    finishStream(out);
    return _installColorLibData(out);
}

short CColorationItem::SetColorLibFieldData(char* value, long length, unsigned char* name,
                                            unsigned char type)
{
    // A length without a value, a negative length or a missing name gives -50 and changes nothing.
    if (!name || length < 0 || (length > 0 && !value))
        return -50;
    const std::vector<Field> fields =
        readFields(mColorLibAddr, static_cast<long>(mColorLibSize));
    std::vector<char> out = newStream(static_cast<size_t>(mColorLibSize + length) + 262);
    // A field is replaced only when both name and type match, so the same name may exist under
    // another type. The new value goes to the end, whatever place the old one had.
    for (const Field& f : fields)
        if (!(sameName(f.name, name) && f.type == type))
            putField(out, f.type, f.name, f.value.data(), f.value.size());
    putField(out, type, name, value, static_cast<size_t>(length));
    finishStream(out);
    return _installColorLibData(out);
}

char* CColorationItem::GetColorLibFieldDataAddr(unsigned char* name, unsigned int* length,
                                                unsigned char* type)
{
    if (!mColorLibAddr || !name)
        return nullptr;
    CStreamData in(static_cast<long>(mColorLibSize));
    in.SetMarkerAtStart();
    for (;;) {
        unsigned char fieldType, fieldName[256];
        unsigned int m = 0;
        char* data = in.ReadFieldFromStream(&fieldType, fieldName, &m, mColorLibAddr);
        if (!data)
            return nullptr;
        // The first field of that name is returned, whatever its type. The address lies in the
        // held block and is lost when that block is replaced or disposed of.
        if (sameName(fieldName, name)) {
            if (length)
                *length = m;
            if (type)
                *type = DataTypev1tov3(m, fieldType);
            return data;
        }
    }
}

char* CColorationItem::GetColorLibDataAddr(unsigned int* size)
{
    FinishDefaults();
    // The ink levels are written as text with the help of the owner's ink colours, so an item
    // without an owner leaves the field out.
    const bool inkLevels = IsInkEnable() && mOwner;
    std::vector<char> out = newStream(static_cast<size_t>(mColorLibSize) + 2048);
    // The stored fields are taken over without their header, since the new stream gets its own
    // total.
    if (mColorLibAddr && mColorLibSize > kLibHeader)
        out.insert(out.end(), mColorLibAddr + kLibHeader, mColorLibAddr + mColorLibSize);
    // The type number carries the space: CMYK, space 2, gives 102 for the colour and 109 for the
    // gradient. The clamp keeps an unusual value from running into the numbers of another field.
    const int space = std::clamp<int>(mChannelColorSpace, 0, 6);
    putField(out, static_cast<unsigned char>(100 + space), "Color", mGradient.colors[0], 4);
    putField(out, static_cast<unsigned char>(107 + space), "Gradient", &mGradient,
             sizeof mGradient);
    char profile[64] = {};
    GetChannelColorProfile(profile, sizeof profile);
    putField(out, 125, "Profile", profile, sizeof profile);
    if (inkLevels) {
        char text[256] = {};
        unsigned char pascal[256] = {};
        CColoration* owner = reinterpret_cast<CColoration*>(mOwner);
        URipInk::Levels2String(text, sizeof text, GetInkLevelsAddr(), owner->GetInkColorsAddr(),
                               '|');
        // The length byte allows 255 characters, and a longer text is cut to that.
        pascal[0] = static_cast<unsigned char>(std::min<size_t>(std::strlen(text), 255));
        std::memcpy(pascal + 1, text, pascal[0]);
        putField(out, 131, "InkLevels", pascal, sizeof pascal);
    }
    unsigned char channel[33] = {};
    GetChannelName(channel);
    putField(out, 19, "Channel", channel, sizeof channel);
    finishStream(out);
    // The result has its own block, so the stored data stays as it was. The address is good until
    // the next call or DisposeColorLibDataIO. On failure size is not written.
    if (ResizeColorLibDataIO(static_cast<long>(out.size())) != 0)
        return nullptr;
    std::memcpy(mColorLibIOAddr, out.data(), out.size());
    if (size)
        *size = static_cast<unsigned int>(out.size());
    return mColorLibIOAddr;
}

// ---- Streams and flat records ---------------------------------------------------------------

namespace
{

const int32_t kStreamV1 = 0x00010000;
const int32_t kStreamV2 = 0x00020000;
const long kGradientBytes = sizeof(qorTypes::TGradient);

// Reads a big-endian number without moving a cursor, so lengths can be tested before reading
// starts.
uint32_t peek32(const char* at)
{
    const unsigned char* b = reinterpret_cast<const unsigned char*>(at);
    return (uint32_t(b[0]) << 24) | (uint32_t(b[1]) << 16) | (uint32_t(b[2]) << 8) | b[3];
}

// Length of a record whose fixed parts and two length-prefixed blocks are known: fixed bytes
// up to the curve length, the curve, then (when withLib) 4 bytes and the colour-library data,
// then tail bytes. -1 when any of it passes length or a colour-library field passes the end
// of its block.
long recordLength(const char* at, long length, long beforeCurve, bool withLib, long tail)
{
    // A Version 1 stream has 1,550 bytes before the curve length. With a 10-byte curve and 20
    // bytes of library data, it needs 1,550 + 4 + 10 + 4 + 20 = 1,588 bytes.
    long need = beforeCurve + 4;
    if (need > length)
        return -1;
    need += static_cast<long>(peek32(at + beforeCurve));
    if (withLib) {
        // Tested before the second length is read, because the curve length comes from the record
        // and may point past the end.
        if (need + 4 > length)
            return -1;
        const long lib = static_cast<long>(peek32(at + need));
        need += 4;
        if (lib > length - need || !wholeFieldStream(at + need, lib))
            return -1;
        need += lib;
    }
    need += tail;
    return need > length ? -1 : need;
}

} // namespace

long CColorationItem::GetStreamSizeByVersion(int version)
{
    const long ck = static_cast<long>(mCurveData.size()) + static_cast<long>(mColorLibSize);
    if (version == kStreamV1)
        return 1566 + ck;
    if (version == kStreamV2)
        return 2591 + ck;
    return 0;
}

// Sized for the first version, the one SaveToStreamOffset writes.
int CColorationItem::GetStreamSize()
{
    return static_cast<int>(GetStreamSizeByVersion(kStreamV1));
}

// Curve length and bytes, colour-library length and bytes.
void CColorationItem::_writeTail(char** cursor)
{
    // The serializer moves the caller's cursor, so SaveToStreamOffset and GetAsPtr find it behind
    // the last byte. An absent block is written as length 0 with nothing after it.
    CSerializer out(cursor);
    out << static_cast<int>(mCurveData.size());
    if (!mCurveData.empty())
        out.Write(reinterpret_cast<char*>(mCurveData.data()), static_cast<int>(mCurveData.size()));
    out << static_cast<int>(mColorLibSize);
    if (mColorLibSize > 0)
        out.Write(mColorLibAddr, static_cast<int>(mColorLibSize));
}

short CColorationItem::SaveToStreamOffset(char* cursor, int* written)
{
    // Without this, a deferred item would write undefined entries between its two stops.
    FinishDefaults();
    char* at = cursor;
    CSerializer out(&at);
    unsigned char name[33] = {};
    GetChannelName(name);
    // The order and widths must match LoadFromStreamOffset: 4 + 2 + 33 + 1,504 for the gradient +
    // 7 for the settings make the 1,550 bytes that recordLength expects before the curve.
    out << static_cast<int>(kStreamV1) << GetChannelNo();
    out.Write(reinterpret_cast<char*>(name), 33);
    out.Write(reinterpret_cast<char*>(&mGradient), static_cast<int>(kGradientBytes));
    out << mChannelColorSpace << mOpacity << mMethod << mVisible;
    _writeTail(&at);
    if (written)
        *written = static_cast<int>(at - cursor);
    return 0;
}

// The stored curve replaces the item's; the cursor always moves past the bytes.
void CColorationItem::_readCurveBytes(char** cursor, unsigned int length)
{
    // The old curve goes even when the record has none, so length 0 leaves the item without a
    // curve. The caller has to have checked the length against the buffer.
    DeleteCurve();
    if (length) {
        mCurveData.assign(*cursor, *cursor + length);
        ReadCurve(nullptr);
    }
    *cursor += length;
}

short CColorationItem::_readColorLibBytes(char** cursor, unsigned int length,
                                          bool disposeWhenEmpty)
{
    // The cursor passes the bytes even when SetColorLibData fails, so the count of bytes read
    // stays right. Length 0 clears the old data when the caller asks for it.
    short result = 0;
    if (length)
        result = SetColorLibData(*cursor, static_cast<long>(length));
    else if (disposeWhenEmpty)
        DisposeColorLibData();
    *cursor += length;
    return result;
}

short CColorationItem::LoadFromStreamOffset(char* cursor, int* read)
{
    FinishDefaults();
    return LoadFromStreamOffset(cursor, kTrustedLength, read);
}

short CColorationItem::LoadFromStreamOffset(char* cursor, long length, int* read)
{
    FinishDefaults();
    if (read)
        *read = 0;
    if (length < 4)
        return -36;
    const int32_t version = static_cast<int32_t>(peek32(cursor));
    // Another version is noted and reported as four bytes read with success; the rest of the item
    // keeps its content.
    if (version != kStreamV1 && version != kStreamV2) {
        mVersion = version;
        if (read)
            *read = 4;
        return 0;
    }
    // The whole record is measured before the first member changes. The second version adds 1,025
    // bytes: mEditLocked and 1,024 that are skipped.
    const long whole = recordLength(cursor, length, 1550, true, version == kStreamV2 ? 1025 : 0);
    if (whole < 0)
        return -36;
    mVersion = version;
    char* at = cursor + 4;
    CSerializer in(&at);
    short channelNo, space, opacity, method;
    unsigned char name[33];
    unsigned int curveLength, libLength;
    in >> channelNo;
    in.Read(reinterpret_cast<char*>(name), 33);
    in.Read(reinterpret_cast<char*>(&mGradient), static_cast<int>(kGradientBytes));
    in >> space >> opacity >> method >> mVisible;
    mChannelColorSpace = space;
    mOpacity = opacity;
    mMethod = method;
    in >> curveLength;
    _readCurveBytes(&at, curveLength);
    in >> libLength;
    const short libResult = _readColorLibBytes(&at, libLength, true);
    if (version == kStreamV2) {
        in >> mEditLocked;
        at += 1024;
    }
    // Set before the library result is returned, so a caller learns the record's length even then.
    if (read)
        *read = static_cast<int>(at - cursor);
    if (libResult != 0)
        return libResult;
    // The entries between the stops are computed again, then the gradient is passed to its own
    // setter to mark the tables stale. The stored profile is left alone.
    UColorGradient::UpdateGradient(mGradient.colors, mGradient.marks, 256, space);
    SetChannelGradient(&mGradient, space, nullptr, 0);
    SetChannelName(name);
    SetChannelNo(channelNo);
    return 0;
}

long CColorationItem::GetStreamSizeEXT() { return GetStreamSize() + mEXT.GetStreamSize(); }

short CColorationItem::SaveToStreamEXT(char* cursor)
{
    int written = 0;
    const short result = SaveToStreamOffset(cursor, &written);
    // The extension starts where the base stream really ended, so the position comes from written
    // and not from GetStreamSize.
    return result != 0 ? result : mEXT.SaveToStream(cursor + written);
}

short CColorationItem::LoadFromStreamEXT(char* cursor)
{
    long read = 0;
    return LoadFromStreamEXT(cursor, kTrustedLength, &read);
}

short CColorationItem::LoadFromStreamEXT(char* cursor, long length, long* read)
{
    int streamRead = 0;
    *read = 0;
    short result = LoadFromStreamOffset(cursor, length, &streamRead);
    *read = streamRead;
    if (result != 0)
        return result;
    // The extension gets only what the base stream left over. If it fails, read still holds the
    // length of the base part.
    result = mEXT.LoadFromStream(cursor + streamRead, length - streamRead);
    if (result == 0)
        *read += mEXT.GetStreamSize();
    return result;
}

// The sizes for the flat records match the offsets in SetFromPtr: here 42 bytes and the curve
// length make 46. For version 60 it is 1,544 + 4 + 4 and 20 trailing bytes, which gives 1,572.
int CColorationItem::GetPtrSizeV30() { return 46 + static_cast<int>(mCurveData.size()); }

int CColorationItem::GetPtrSizeV40() { return 48 + static_cast<int>(mCurveData.size()); }

int CColorationItem::GetPtrSizeV5x()
{
    return 1092 + static_cast<int>(mCurveData.size()) + static_cast<int>(mColorLibSize);
}

int CColorationItem::GetPtrSizeV60()
{
    return 1572 + static_cast<int>(mCurveData.size()) + static_cast<int>(mColorLibSize);
}

int CColorationItem::GetPtrSizeV61() { return GetPtrSizeV60() + 2; }

short CColorationItem::GetAsPtr(char* buffer, short* version)
{
    FinishDefaults();
    char* at = buffer;
    CSerializer out(&at);
    unsigned char name[33] = {};
    // Channel -2 is written with an empty name.
    if (GetChannelNo() != -2)
        GetChannelName(name);
    out << GetChannelNo();
    out.Write(reinterpret_cast<char*>(name), 33);
    qorTypes::TGradient written = mGradient;
    // The record holds RGB colours with the channel's marks. The table is taken as it stands, so
    // UpdateColorColorationRGB has to have run for the wanted profile before this call.
    std::memcpy(written.colors, mRGB.tables().table, sizeof written.colors);
    out.Write(reinterpret_cast<char*>(&written), static_cast<int>(kGradientBytes));
    out << mOpacity << mMethod << mVisible;
    _writeTail(&at);
    // The 20 zero bytes belong to the record and are included in GetPtrSizeV60, so the buffer must
    // have room for them.
    std::memset(at, 0, 20);
    if (version)
        *version = 60;
    mVersion = 60;
    return 0;
}

short CColorationItem::SetFromPtr(char* buffer, short version)
{
    FinishDefaults();
    return SetFromPtr(buffer, kTrustedLength, version);
}

short CColorationItem::SetFromPtr(char* buffer, long length, short version)
{
    FinishDefaults();
    long need;
    // Each version has a fixed part before the curve length. Version 40 adds a 2-byte channel
    // number to the 42 of version 30, and 61 adds a 2-byte space to the 1,544 of version 60. An
    // unknown version returns 0 with the item's settings untouched.
    switch (version) {
    case 20: need = 41; break;
    case 30: need = recordLength(buffer, length, 42, false, 0); break;
    case 40: need = recordLength(buffer, length, 44, false, 0); break;
    case 50: case 51: need = recordLength(buffer, length, 1064, true, 0); break;
    case 52: case 60: need = recordLength(buffer, length, 1544, true, 0); break;
    case 61: need = recordLength(buffer, length, 1546, true, 0); break;
    default: return 0;
    }
    if (need < 0 || need > length)
        return -36;
    char* at = buffer;
    CSerializer in(&at);
    // Versions 20 and 30 store no channel number and end up with -1; records without a space are
    // taken as RGB, space 0.
    short channelNo = -1, space = 0, opacity, method;
    unsigned char name[33];
    uint8_t colour[4];
    if (version == 20) {
        in.Read(reinterpret_cast<char*>(name), 33);
        in.Read(reinterpret_cast<char*>(colour), 4);
        in >> opacity >> method;
        mOpacity = opacity;
        // Version 20 counts methods from one lower, so a stored 0 becomes 1.
        mMethod = static_cast<short>(method + 1);
    } else if (version == 30 || version == 40) {
        if (version == 40)
            in >> channelNo;
        in.Read(reinterpret_cast<char*>(name), 33);
        in.Read(reinterpret_cast<char*>(colour), 4);
        in >> opacity >> method >> mVisible;
        mOpacity = opacity;
        mMethod = method;
        unsigned int curveLength;
        in >> curveLength;
        _readCurveBytes(&at, curveLength);
    } else {
        in >> channelNo;
        in.Read(reinterpret_cast<char*>(name), 33);
        if (version == 50 || version == 51) {
            in.Read(reinterpret_cast<char*>(colour), 4);
            // Of the 256 colours of 4 bytes each only the first is used; the other 1,020 bytes are
            // passed over.
            at += 1020;
        } else {
            in.Read(reinterpret_cast<char*>(&mGradient), static_cast<int>(kGradientBytes));
            if (version == 61)
                in >> space;
        }
        in >> opacity >> method >> mVisible;
        mOpacity = opacity;
        mMethod = method;
        unsigned int curveLength, libLength;
        in >> curveLength;
        _readCurveBytes(&at, curveLength);
        in >> libLength;
        const short result = _readColorLibBytes(&at, libLength, true);
        if (result != 0)
            return result;
    }
    // Up to version 51 there is just one colour, from which SetChannelColor builds a gradient to
    // white. Later records bring their own, which only needs its computed entries refreshed.
    if (version <= 51) {
        SetChannelColor(colour, 0, nullptr, 0);
    } else {
        UColorGradient::UpdateGradient(mGradient.colors, mGradient.marks, 256, space);
        SetChannelGradient(&mGradient, space, nullptr, 0);
    }
    SetChannelName(name);
    SetChannelNo(channelNo);
    return 0;
}

// Tells a caller how far to step without loading, with the same rules as LoadFromStreamOffset: 4
// for an unknown version and -1 for a record that does not fit.
long CColorationItem::StreamBytes(const char* cursor, long length)
{
    if (length < 4)
        return -1;
    const int32_t version = static_cast<int32_t>(peek32(cursor));
    if (version != kStreamV1 && version != kStreamV2)
        return 4;
    return recordLength(cursor, length, 1550, true, version == kStreamV2 ? 1025 : 0);
}

long CColorationItem::PtrRecordBytes(const char* buffer, long length, short version)
{
    // From version 50 on, 20 more bytes follow the record. They are added to the result but not
    // tested against length, as SetFromPtr does not read them. The versions before 50 have none.
    long read, trailing = 20;
    switch (version) {
    case 20: return length < 41 ? -1 : 41;
    case 30: read = recordLength(buffer, length, 42, false, 0); trailing = 0; break;
    case 40: read = recordLength(buffer, length, 44, false, 0); trailing = 0; break;
    case 50: case 51: read = recordLength(buffer, length, 1064, true, 0); break;
    case 52: case 60: read = recordLength(buffer, length, 1544, true, 0); break;
    case 61: read = recordLength(buffer, length, 1546, true, 0); break;
    default: return 0;
    }
    return read < 0 ? -1 : read + trailing;
}
