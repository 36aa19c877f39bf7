// CColoration.cpp (qorOlderLayer)

#include "CColoration.h"

#include "CArbitraryMap.h"
#include "CColorationItem.h"
#include "CColorationItemEXT.h"
#include "CColorations.h"
#include "CDataContainer.h"
#include "CMemoryController.h"
#include "CProfileInfo.h"
#include "CSerializer.h"
#include "CStPrefColorSettings.h"
#include "CStreamData.h"
#include "CStreamUndo.h"
#include "NDateTime.h"
#include "UAMapDataFork.h"
#include "UColorGradient.h"

#include <algorithm>
#include <cstring>
#include <memory>

namespace
{

// SaveToStream writes version 2 only; a version 1 stream ends after the IData block, so loading
// one leaves the predominance, ink, lock and location settings as they were.
const int32_t kStreamV1 = 0x00010000;
const int32_t kStreamV2 = 0x00020000;
// One bit per item, 512 * 8 = 4096; an item at index 4096 or later gets no bit, neither on saving
// nor on loading.
const int kLockBits = 4096;             // 512 bytes of edit-lock bits
const char kGenericSRGB[] = "Generic sRGB Profile";

// Default for sClock. The six values come from one NDateTime, so they belong to the same moment
// even when a second or a day turns over during the call.
void localNow(int* year, int* month, int* day, int* hour, int* minute, int* second)
{
    const NDateTime now;
    *year = now.Year();
    *month = now.Month();
    *day = now.Day();
    *hour = now.Hour();
    *minute = now.Minute();
    *second = now.Second();
}

// Big-endian and read byte by byte, so the address needs no alignment: 00 00 01 2C gives 300. The
// casts to unsigned come before the shifts because a first byte of 0x80 or more would not fit a
// signed int after << 24.
uint32_t peek32(const char* at)
{
    const unsigned char* b = reinterpret_cast<const unsigned char*>(at);
    return (uint32_t(b[0]) << 24) | (uint32_t(b[1]) << 16) | (uint32_t(b[2]) << 8) | b[3];
}

// Big-endian and signed: FF FE gives -2. A count read this way can be negative, which
// _validateStream refuses and _loadStreamEXT raises to 0.
int16_t peek16(const char* at)
{
    const unsigned char* b = reinterpret_cast<const unsigned char*>(at);
    return static_cast<int16_t>((b[0] << 8) | b[1]);
}

// A name of at most 63 characters, else empty.
void storeProfile(char* field, const char* name)
{
    // A null name counts as length 0 and clears the field. The field is wiped before the copy, so
    // name must not point into it.
    const size_t n = name ? std::strlen(name) : 0;
    std::memset(field, 0, 64);
    if (n <= 63 && n)
        std::memcpy(field, name, n);
}

// Copies the whole name or nothing: a 20-character name needs a size of at least 21 for its
// terminator, and a smaller buffer gets an empty string instead of a cut name.
void copyProfile(const char* field, char* buffer, long size)
{
    if (!buffer)
        return;
    if (static_cast<long>(std::strlen(field)) < size)
        std::strcpy(buffer, field);
    else if (size > 0)
        buffer[0] = 0;
}

// BitSet and BitTst: bit i is byte i / 8, mask 0x80 >> (i % 8).
void bitSet(unsigned char* bits, int i)
{
    // Bit 10 is byte 1 with mask 0x80 >> 2 = 0x20. Bits are only ever set here, so the caller
    // starts from a zeroed table.
    bits[i / 8] |= static_cast<unsigned char>(0x80 >> (i % 8));
}

bool bitTst(const unsigned char* bits, int i) { return bits[i / 8] & (0x80 >> (i % 8)); }

// Picks the item call in _changeItems; kLightness has no case of its own there and takes the
// default branch.
enum ItemChange { kHSL, kHue, kSaturation, kLightness };

} // namespace

// Shared by all colorations; GetColorLibDataAddr takes its date and time through this pointer.
CColoration::ClockFn CColoration::sClock = localNow;

// The list's elements are 8 bytes because it stores pointers to the items, not the items
// themselves.
CColoration::CColoration(CMemoryController* controller, char* owner, short space,
                         char* profileName, std::string* loadPath)
    : CList(controller, 8),
      mEXT(controller, owner, space, profileName, loadPath, nullptr)
{
    InitColoration(owner, loadPath);
    mUndo = new CStreamUndo(controller, 20);
}

// InitColoration has to run before the assignment, because operator= first frees the curve, IData
// and work block and so needs those members in a defined state. The new coloration starts with an
// undo store of its own; the source's saved states are not taken over.
CColoration::CColoration(CColoration* source, char* owner)
    : CList(source->GetMemoryController(), 8),
      mEXT(source->mEXT, nullptr)
{
    std::string path = source->mRelativePath.Data();
    InitColoration(owner, &path);
    mUndo = new CStreamUndo(mController, 20);
    operator=(*source);
}

CColoration::~CColoration()
{
    delete mUndo;
    DisposeColoration();
}

// Sets every pointer without freeing what it held, so it is for a coloration under construction
// only. The undo store is not made here; both constructors create it right afterwards.
void CColoration::InitColoration(char* owner, std::string* loadPath)
{
    mOwner = owner;
    mEditLocked = 0;
    mBackPredominance = 255;
    mForePredominance = 255;
    mDarkPredominance = 102;
    mDarkMode = 0;
    mSupportDensity = 255;
    mMaxInk = 2295;
    mSimulationType = 1;
    mCurve = nullptr;
    mCurveData.clear();
    std::memset(mCurveFileName, 0, sizeof mCurveFileName);
    std::memset(mComments, 0, sizeof mComments);
    mWorkBlock = mWorkAddr = nullptr;
    mWorkSize = 0;
    mRelativePath = NPath();
    if (loadPath && !loadPath->empty()) {
        mRelativePath = NPath(*loadPath);
        mRelativePath.MakeDirectory();
    }
    mLoadPath.clear();
    mVersion = kStreamV2;
    mLocation = 0;
    unsigned char empty[1] = {0};
    // Names are length-prefixed: a single zero byte is a complete empty name.
    mEXT.SetName(empty);
    mIData = new CDataContainer(mController, empty);
    char profile[256] = {};
    CStPrefColorSettings::GetRGBWorkingProfile(profile, sizeof profile);
    storeProfile(mRGBWorkingProfile, profile);
    // Cleared between the two calls so that a CMYK query that leaves the buffer alone cannot store
    // the RGB name in the CMYK field.
    std::memset(profile, 0, sizeof profile);
    CStPrefColorSettings::GetCMYKWorkingProfile(profile, sizeof profile);
    storeProfile(mCMYKWorkingProfile, profile);
}

// The coloration owns its items but the list knows only their addresses, so each item is deleted
// before Empty drops the entries; the other way round the addresses would be lost.
void CColoration::_disposeItems()
{
    for (int i = CountItems() - 1; i >= 0; --i)
        delete ItemAt(i);
    Empty();
}

// Leaves mIData null, while the stream and size methods use it unchecked. Only destruction or
// CopyColoration, which makes a new one, may follow. The undo store and mEXT are not touched.
void CColoration::DisposeColoration()
{
    DisposeColorLibDataIO();
    DeleteCurve();
    delete mIData;
    mIData = nullptr;
    _disposeItems();
}

// Without the identity test, assigning a coloration to itself would free the very items and data
// about to be copied. Owner and undo store stay those of the target.
CColoration& CColoration::operator=(CColoration& other)
{
    if (&other != this) {
        DisposeColoration();
        CopyColoration(other);
    }
    return *this;
}

bool CColoration::operator==(CColoration& other)
{
    return &other == this || CompColoration(other);
}

std::string CColoration::GetRelativePath() { return mRelativePath.DataBOM(); }

// ---- Items ----------------------------------------------------------------------------------

CColorationItem* CColoration::ItemAt(int index)
{
    // GetItem copies the stored pointer into item. An index outside 0 to CountItems() - 1 gives
    // null, which SetFromPtr and _readFlatItems rely on; loops bounded by CountItems() use the
    // result unchecked.
    CColorationItem* item = nullptr;
    if (index < 0 || index >= CountItems() || !GetItem(index, reinterpret_cast<char*>(&item)))
        return nullptr;
    return item;
}

// Takes ownership either way: when the list cannot grow, the item is deleted and null returned, so
// the caller must go on with the result and not with the pointer it passed.
CColorationItem* CColoration::_append(CColorationItem* item)
{
    if (AddItems(reinterpret_cast<char*>(&item), 1) < 0) {
        delete item;
        return nullptr;
    }
    return item;
}

// With a source the new item is a copy of it, tied to this coloration; without one it is an
// unnamed item that gets the coloration's relative path. Null when the list could not take it.
CColorationItem* CColoration::NewItem(CColorationItem* source)
{
    if (source)
        return _append(new CColorationItem(source, reinterpret_cast<char*>(this)));
    unsigned char empty[33] = {};
    std::string path = mRelativePath.Data();
    return _append(new CColorationItem(mController, 0, empty, reinterpret_cast<char*>(this),
                                       &path));
}

// The entry leaves the list before the item is deleted, so the list never holds a dead pointer. An
// item that is not in the list is deleted all the same.
void CColoration::DisposeItem(CColorationItem* item)
{
    if (!item)
        return;
    const int index = FetchIndexOf(reinterpret_cast<char*>(&item));
    if (index >= 0)
        RemoveItemsAt(index, 1);
    delete item;
}

// Linear search; if several items share a number, the one with the lowest index wins.
CColorationItem* CColoration::GetColorationItemFromChannelNo(short number)
{
    for (int i = 0; i < CountItems(); ++i)
        if (ItemAt(i)->GetChannelNo() == number)
            return ItemAt(i);
    return nullptr;
}

// Both names are length-prefixed. The length bytes are compared first, so "Cyan" never matches
// "Cyan 2", and then exactly name[0] bytes, which makes the match case-sensitive. name must not be
// null; the first match wins.
CColorationItem* CColoration::GetColorationItemFromChannelName(unsigned char* name)
{
    for (int i = 0; i < CountItems(); ++i) {
        unsigned char channel[256] = {};
        ItemAt(i)->GetChannelName(channel);
        if (channel[0] == name[0] && std::memcmp(channel + 1, name + 1, name[0]) == 0)
            return ItemAt(i);
    }
    return nullptr;
}

// The coloration keeps no copy of the mode, so an item added later does not receive it.
void CColoration::SetMaskMode(long mode)
{
    for (int i = 0; i < CountItems(); ++i)
        ItemAt(i)->SetMaskMode(mode);
}

// ---- Settings -------------------------------------------------------------------------------

void CColoration::GetName(unsigned char* name) { mEXT.GetName(name); }
void CColoration::SetName(unsigned char* name) { mEXT.SetName(name); }
void CColoration::GetPassword(char* dst, long size) { mEXT.GetPassword(dst, size); }
void CColoration::SetPassword(char* text) { mEXT.SetPassword(text); }
void CColoration::ClearPassword() { mEXT.ClearPassword(); }

// Copies the length byte and the text, with no terminating zero; dst needs room for up to 256
// bytes.
void CColoration::GetComments(unsigned char* dst)
{
    std::memcpy(dst, mComments, mComments[0] + 1u);
}

// Null clears the comments. The field is wiped first because streams store all 256 bytes, and the
// tail of a longer old text would otherwise be saved along. For the same reason text must not be
// mComments itself.
void CColoration::SetComments(unsigned char* text)
{
    std::memset(mComments, 0, sizeof mComments);
    if (text)
        std::memcpy(mComments, text, text[0] + 1u);
}

// 255 stands for no value: the getter replaces it with the default 102 and stores that, so reading
// can change the coloration. A 255 can arrive from a loaded stream, which fills the field
// directly.
long CColoration::GetDarkPredominance()
{
    if (mDarkPredominance == 255)
        mDarkPredominance = 102;
    return mDarkPredominance;
}

// 255 is kept out because the getter would turn it into 102; a caller who sets 255 reads back 254.
void CColoration::SetDarkPredominance(long value)
{
    mDarkPredominance = value == 255 ? 254 : static_cast<int32_t>(value);
}

void CColoration::SetRGBWorkingProfile(char* name) { storeProfile(mRGBWorkingProfile, name); }
void CColoration::SetCMYKWorkingProfile(char* name) { storeProfile(mCMYKWorkingProfile, name); }
void CColoration::GetRGBWorkingProfile(char* buffer, long size)
{
    copyProfile(mRGBWorkingProfile, buffer, size);
}
void CColoration::GetCMYKWorkingProfile(char* buffer, long size)
{
    copyProfile(mCMYKWorkingProfile, buffer, size);
}

// The owner is held as char* but used as a CColorations, so whoever passes an owner to a
// constructor must pass one. Without an owner the answer is false.
bool CColoration::UseCompositeChannels()
{
    return mOwner && reinterpret_cast<CColorations*>(mOwner)->UseCompositeChannels();
}

// Colour space, proofing, gamut and ink settings are held by mEXT, and the methods from here to
// GetInkColorsAddr mostly just forward to it.
short CColoration::GetColorSpace() { return mEXT.GetColorSpace(); }
void CColoration::GetColorProfileName(char* dst, long size) { mEXT.GetColorProfileName(dst, size); }
long CColoration::GetColorProfileIntent() { return mEXT.GetColorProfileIntent(); }
bool CColoration::GetColorProfileBlackPointCompensation()
{
    return mEXT.GetColorProfileBlackPointCompensation();
}
bool CColoration::GetPreserveColors() { return mEXT.GetPreserveColors(); }
void CColoration::SetPreserveColors(bool value) { mEXT.SetPreserveColors(value); }
// Changes only the coloration's own setting; the items' colours keep their values.
// ConvertColorSpace is the call that converts them too.
void CColoration::SetColorSpace(short space, char* profile, unsigned char preserve, short intent,
                                char blackPoint)
{
    mEXT.SetColorSpace(space, profile, preserve, intent, blackPoint);
}
long CColoration::GetProofingIntent() { return mEXT.GetProofingIntent(); }
void CColoration::SetProofingIntent(long intent) { mEXT.SetProofingIntent(intent); }
bool CColoration::GetProofingBlackPointCompensation()
{
    return mEXT.GetProofingBlackPointCompensation();
}
void CColoration::SetProofingBlackPointCompensation(bool value)
{
    mEXT.SetProofingBlackPointCompensation(value);
}
char* CColoration::GetProofingProfileName() { return mEXT.GetProofingProfileName(); }
void CColoration::SetProofingProfileName(char* name) { mEXT.SetProofingProfileName(name); }
bool CColoration::GetProofingSimulationWhitePaper()
{
    return mEXT.GetProofingSimulationWhitePaper();
}
void CColoration::SetProofingSimulationWhitePaper(bool value)
{
    mEXT.SetProofingSimulationWhitePaper(value);
}
bool CColoration::GetProofingSimulationBlackInk() { return mEXT.GetProofingSimulationBlackInk(); }
void CColoration::SetProofingSimulationBlackInk(bool value)
{
    mEXT.SetProofingSimulationBlackInk(value);
}
bool CColoration::GetShowSoftProof() { return mEXT.GetShowSoftProof(); }
void CColoration::SetShowSoftProof(bool value) { mEXT.SetShowSoftProof(value); }
void CColoration::SetColorGammut(unsigned char r, unsigned char g, unsigned char b)
{
    mEXT.SetColorGammut(r, g, b);
}
void CColoration::GetColorGammut(unsigned char* r, unsigned char* g, unsigned char* b)
{
    mEXT.GetColorGammut(r, g, b);
}
void CColoration::SetShowColorGammut(bool value) { mEXT.SetShowColorGammut(value); }
bool CColoration::GetShowColorGammut() { return mEXT.GetShowColorGammut(); }
bool CColoration::IsInkEnable() { return mEXT.IsInkEnable(); }
bool CColoration::GetInkSettingName(char* dst, long size)
{
    return mEXT.GetInkSettingName(dst, size);
}
// Switches ink off in mEXT alone, so the items keep their own ink switches; SetInkEnable(0) clears
// those as well.
bool CColoration::ClearInkSettingName()
{
    mEXT.SetInkEnable(0);
    return mEXT.ClearInkSettingName();
}
qorTypes::TRipInkColors* CColoration::GetInkColorsAddr() { return mEXT.GetInkColorsAddr(); }

// Not symmetrical: switching off also switches off every item, while switching on leaves the items
// as they are, to be enabled one by one.
void CColoration::SetInkEnable(unsigned char on)
{
    mEXT.SetInkEnable(on);
    if (!on)
        for (int i = 0; i < CountItems(); ++i)
            ItemAt(i)->SetInkEnable(0);
}

// The item's ink levels follow the new ink set; an enabled item of an RGB set takes the colour
// of its inks. With a set in another space the item's colour stays.
void CColoration::_inkLevelsFor(CColorationItem* item, qorTypes::TRipInkColors* inks,
                                const char* profile)
{
    qorTypes::TRipInkLevels* levels = item->GetInkLevelsAddr();
    // The id and level arrays have 32 entries, so the count is clamped before it bounds a loop.
    const int count = std::clamp<int>(inks->count, 0, 32);
    // An item without ink takes over the list of ink ids with all levels at 0 and keeps its
    // colour.
    if (!item->IsInkEnable()) {
        levels->count = inks->count;
        std::memcpy(levels->inkID, inks->id, 32);
        std::memset(levels->level, 0, 32);
        return;
    }
    // The record is rewritten in place below while the old levels are still being looked up, hence
    // the copy.
    const qorTypes::TRipInkLevels old = *levels;
    const int oldCount = std::clamp<int>(old.count, 0, 32);
    levels->count = 0;
    // Slots beyond the ink count keep id 255 and level 0.
    std::memset(levels->inkID, 255, 32);
    std::memset(levels->level, 0, 32);
    for (int c = 0; c < count; ++c) {
        levels->inkID[c] = inks->id[c];
        // Levels follow the ink id, not the position: old ids 3, 7 with levels 100, 40 and new ids
        // 7, 9, 3 give levels 40, 0, 100. An ink new to the set starts at 0, and the level of an
        // ink no longer in it is lost.
        for (int j = 0; j < oldCount; ++j)
            if (old.inkID[j] == inks->id[c]) {
                levels->level[c] = old.level[j];
                break;
            }
    }
    levels->count = inks->count;
    if ((inks->colorSpace & 0xFF) != 0)
        return;
    // Starts from white and lets each ink darken the result in turn; with no inks the colour stays
    // white.
    unsigned int colour[3] = {255, 255, 255};
    const uint8_t white[4] = {0xFF, 0xFF, 0xFF, 0x00};
    for (int c = 0; c < count; ++c) {
        uint8_t coverage[4];
        UColorGradient::ColorBetween2Colors(inks->color[c], white, levels->level[c], coverage,
                                            256);
        // Multiplies two 0 to 255 values. Adding 255 before dividing by 256 keeps white neutral:
        // 255 * 255 + 255 = 65280 gives 255 and 255 * 128 + 255 = 32895 gives 128. Two halves, 128
        // * 128, give 64.
        for (int k = 0; k < 3; ++k)
            colour[k] = (coverage[k] * colour[k] + 255) / 256;
    }
    unsigned char bytes[4] = {static_cast<unsigned char>(colour[0]),
                              static_cast<unsigned char>(colour[1]),
                              static_cast<unsigned char>(colour[2]), 0};
    item->SetChannelColor(bytes, item->GetChannelColorSpace(), const_cast<char*>(profile), 1);
}

// With null inks only the name is set, and levels and colours of the items stay. Otherwise every
// item is first remapped to the new inks, under the coloration's current profile name.
bool CColoration::SetInkSettingName(char* name, qorTypes::TRipInkColors* inks)
{
    char profile[64] = {};
    GetColorProfileName(profile, 63);
    if (inks)
        for (int i = 0; i < CountItems(); ++i)
            _inkLevelsFor(ItemAt(i), inks, profile);
    return mEXT.SetInkSettingName(name);
}

// ---- Colour space ---------------------------------------------------------------------------

void CColoration::ConvertColorSpace(short space, char* profile, unsigned char preserve,
                                    short intent, char blackPoint)
{
    for (int i = 0; i < CountItems(); ++i) {
        CColorationItem* item = ItemAt(i);
        // An item with a colour profile of its own is not bound to the coloration's space and is
        // left alone.
        if (item->GetUseColorProfile() != 0)
            continue;
        // With preserve set, an item already in the target space keeps its exact values instead of
        // being converted again.
        if (preserve && item->GetChannelColorSpace() == space)
            continue;
        item->ConvertColorSpace(space, profile, 0, intent, blackPoint);
        // Dropped after the conversion so that no data made from the former colour stays with the
        // item.
        item->DisposeColorLibData();
    }
    // Done once, after the items, and also when none of them needed converting.
    mEXT.SetColorSpace(space, profile, preserve, intent, blackPoint);
}

// True only if every item supplies an sRGB gradient, and so also true for a coloration without
// items. UseEnmbededSRGBData skips items that have none, so this tells beforehand whether it would
// reach them all.
bool CColoration::IsValidEnmbededSRGBData()
{
    for (int i = 0; i < CountItems(); ++i)
        if (!ItemAt(i)->GetChannelGradientSRGB(0))
            return false;
    return true;
}

void CColoration::UseEnmbededSRGBData()
{
    char srgb[] = "Generic sRGB Profile";
    for (int i = 0; i < CountItems(); ++i) {
        CColorationItem* item = ItemAt(i);
        qorTypes::TGradient* gradient = item->GetChannelGradientSRGB(0);
        if (!gradient)
            continue;
        // The pointer was obtained from the item that SetChannelGradient is about to change, so
        // the call gets a copy.
        const qorTypes::TGradient copy = *gradient;
        item->SetChannelGradient(const_cast<qorTypes::TGradient*>(&copy), 0, srgb, 1);
        item->GetChannelGradientSRGB(1);
        // The gradient is now in the space set for the whole coloration below, so the item gives
        // up its own profile.
        item->SetUseColorProfile(0);
    }
    mEXT.SetColorSpace(0, const_cast<char*>(kGenericSRGB), 0, -1, -1);
}

// Brings every item into the coloration's space and only then clears its own-profile flag. From
// then on ConvertColorSpace no longer skips these items.
void CColoration::ResetUseColorProfile()
{
    CProfileInfo* info = mEXT.GetProfileInfo();
    for (int i = 0; i < CountItems(); ++i) {
        ItemAt(i)->ConvertColorSpace(info->GetColorSpace(), info->GetProfileNameAddress(), 1, -1,
                                     -1);
        ItemAt(i)->SetUseColorProfile(0);
    }
}

// Only the arguments belonging to kind are read; the callers pass 0 for the others. Each item's
// library data is dropped after the change because it was made for the former colour.
void CColoration::_changeItems(int kind, long hue, long saturation, long lightness)
{
    for (int i = 0; i < CountItems(); ++i) {
        CColorationItem* item = ItemAt(i);
        switch (kind) {
        case kHSL: item->ChangeChannelColorHSL(hue, saturation, lightness); break;
        case kHue: item->ChangeChannelColorHue(hue); break;
        case kSaturation: item->ChangeChannelColorSaturation(saturation); break;
        default: item->ChangeChannelColorLightness(lightness); break;
        }
        item->DisposeColorLibData();
    }
}

void CColoration::ChangeColorationHSL(long hue, long saturation, long lightness)
{
    _changeItems(kHSL, hue, saturation, lightness);
}
void CColoration::ChangeColorationHue(long hue) { _changeItems(kHue, hue, 0, 0); }
void CColoration::ChangeColorationSaturation(long saturation)
{
    _changeItems(kSaturation, 0, saturation, 0);
}
void CColoration::ChangeColorationLightness(long lightness)
{
    _changeItems(kLightness, 0, 0, lightness);
}

// ---- Curve ----------------------------------------------------------------------------------

short CColoration::GetCurve(FSSpec*) { return HaveCurve() ? 0 : 1; }

// Length-prefixed like the other names: the length byte and the text are copied, without a
// terminator.
void CColoration::GetCurveFileName(unsigned char* name)
{
    std::memcpy(name, mCurveFileName, mCurveFileName[0] + 1u);
}

// Curve object, its raw bytes and its file name go together; clearing only one of them would leave
// the held curve inconsistent.
void CColoration::DeleteCurve()
{
    UAMapDataFork::DeleteHeldCurve(mCurve, mCurveData, mCurveFileName);
}

// CopyColoration and _readCurveBytes fill mCurveData first and then pass a null file, so that the
// curve is built from the bytes already held.
short CColoration::ReadCurve(FSSpec* file)
{
    return UAMapDataFork::ReadHeldCurve(mController, mCurve, mCurveData, mCurveFileName, file);
}

// ---- Work block -----------------------------------------------------------------------------

void CColoration::DisposeColorLibDataIO()
{
    // Unlocked before it is released. The pointers are null afterwards, so a second call does
    // nothing; an address handed out by GetColorLibDataAddr is dead from here on.
    if (mWorkBlock && mController) {
        mController->Unlock(mWorkBlock);
        mController->Release(mWorkBlock);
    }
    mWorkBlock = mWorkAddr = nullptr;
    mWorkSize = 0;
}

short CColoration::ResizeColorLibDataIO(long size)
{
    // Alloc takes an int, so larger sizes are refused before the cast could cut them; -108 is also
    // the answer without a controller.
    if (!mController || size <= 0 || size > 0x7fffffff)
        return -108;
    char* block = mController->Alloc(static_cast<int>(size));
    char* addr = block ? mController->Lock(block, 0) : nullptr;
    if (!addr) {
        if (block)
            mController->Release(block);
        // The controller's own error code is passed on; -108 stands in when it reports none, so
        // that a failure never returns 0.
        const short code = mController->Error();
        return code ? code : -108;
    }
    // The old block goes only once the new one is allocated and locked, so a failed resize leaves
    // the old block and its contents in place. Contents are not carried over on success.
    DisposeColorLibDataIO();
    mWorkBlock = block;
    mWorkAddr = addr;
    mWorkSize = size;
    return 0;
}

// Packs name, comments, date and time as four named fields into the work block. The address stays
// the coloration's own and holds until the next resize or disposal; on failure the result is null
// and size is not written.
char* CColoration::GetColorLibDataAddr(unsigned int* size)
{
    struct Field { const char* name; unsigned char type; unsigned int length; };
    const Field fields[] = {
        {"__ColorationName", 19, 33}, {"__Comments", 19, 256}, {"__Date", 16, 8},
        {"__Time", 17, 8},
    };
    // Four bytes for the stream, then for each field 6 plus its name and its data: 55 + 272 + 20 +
    // 20 + 4 = 371 bytes.
    long total = 4;
    for (const Field& f : fields)
        total += 6 + static_cast<long>(std::strlen(f.name)) + f.length;
    if (ResizeColorLibDataIO(total) != 0)
        return nullptr;
    int year, month, day, hour, minute, second;
    sClock(&year, &month, &day, &hour, &minute, &second);
    // Year in the low 16 bits, month in bits 23 to 26, day in bits 27 to 31. The unsigned casts
    // are needed because a day from 16 on reaches bit 31, which makes the stored int32 negative.
    const int32_t date = static_cast<int32_t>((uint32_t(year) & 0xFFFF)
                                              | ((uint32_t(month) & 0xF) << 23)
                                              | ((uint32_t(day) & 0x1F) << 27));
    // Hour in the low 16 bits, minute in bits 20 to 25, second in bits 26 to 31; from second 32 on
    // the value is negative.
    const int32_t time = static_cast<int32_t>((uint32_t(hour) & 0xFFFF)
                                              | ((uint32_t(minute) & 0x3F) << 20)
                                              | ((uint32_t(second) & 0x3F) << 26));
    // Zeroed, so the bytes after a short name or comment go out as zeros in their fixed-length
    // fields.
    unsigned char values[4][256] = {};
    mEXT.GetName(values[0]);
    std::memcpy(values[1], mComments, sizeof mComments);
    // Widening keeps the sign, so a negative date or time has FF in its upper four bytes. The loop
    // below stores the low byte first on any processor, unlike the coloration streams, which are
    // big-endian.
    const int64_t packed[2] = {date, time};
    for (int k = 0; k < 2; ++k)
        for (int b = 0; b < 8; ++b)
            values[2 + k][b] = static_cast<unsigned char>((static_cast<uint64_t>(packed[k])
                                                           >> (8 * b)) & 0xFF);
    CStreamData out(total);
    out.SetMarkerAtStart();
    for (int i = 0; i < 4; ++i) {
        unsigned char name[64];
        name[0] = static_cast<unsigned char>(std::strlen(fields[i].name));
        std::memcpy(name + 1, fields[i].name, name[0]);
        // Writes the field's header into the work block and returns where its data belongs; the
        // copy below fills exactly the announced length.
        char* data = out.WriteFieldToStream(fields[i].type, name, fields[i].length, mWorkAddr);
        std::memcpy(data, values[i], fields[i].length);
    }
    if (size)
        *size = static_cast<unsigned int>(total);
    return mWorkAddr;
}

// ---- Copy and comparison --------------------------------------------------------------------

void CColoration::CopyColoration(CColoration& source)
{
    CopyMarker(source);
    mRelativePath = source.mRelativePath;
    // Overwritten without being freed, and the items below are appended to those present, so
    // DisposeColoration has to come first, as in operator=.
    mCurve = nullptr;
    mCurveData.clear();
    std::memset(mCurveFileName, 0, sizeof mCurveFileName);
    if (source.HaveCurve()) {
        // Only the bytes are copied and the curve is built anew from them; sharing the source's
        // curve object would make both colorations delete it.
        mCurveData = source.mCurveData;
        ReadCurve(nullptr);
    }
    unsigned char name[33] = {};
    source.GetName(name);
    mEXT.SetName(name);
    std::memcpy(mComments, source.mComments, sizeof mComments);
    mEditLocked = source.mEditLocked;
    mBackPredominance = source.mBackPredominance;
    mForePredominance = source.mForePredominance;
    // Through the getter, so a 255 in the source becomes 102 in both colorations.
    mDarkPredominance = source.GetDarkPredominance();
    mDarkMode = source.mDarkMode;
    mSupportDensity = source.mSupportDensity;
    mMaxInk = source.mMaxInk;
    mSimulationType = source.mSimulationType;
    // The copy gets a work block of its own. If that allocation fails, the copy simply has none
    // and the rest goes on.
    mWorkBlock = mWorkAddr = nullptr;
    mWorkSize = 0;
    if (source.mWorkAddr && ResizeColorLibDataIO(static_cast<long>(source.mWorkSize)) == 0)
        std::memcpy(mWorkAddr, source.mWorkAddr, static_cast<size_t>(mWorkSize));
    delete mIData;
    mIData = new CDataContainer(source.mIData);
    for (int i = 0; i < source.CountItems(); ++i)
        NewItem(source.ItemAt(i));
    mLoadPath = source.mLoadPath;
    mVersion = source.mVersion;
    mLocation = source.mLocation;
    storeProfile(mRGBWorkingProfile, source.mRGBWorkingProfile);
    storeProfile(mCMYKWorkingProfile, source.mCMYKWorkingProfile);
    mEXT = source.mEXT;
}

// Compares settings, IData, items and mEXT in turn. Working profiles, load path, stream version,
// work block and undo states are not compared here, so colorations that differ only in these can
// be equal. The relative path is compared without regard to case.
bool CColoration::CompColoration(CColoration& other)
{
    if (mRelativePath.CompareNoCase(other.mRelativePath) != 0)
        return false;
    if (HaveCurve() != other.HaveCurve())
        return false;
    if (HaveCurve() && mCurve && other.mCurve && !(*mCurve == *other.mCurve))
        return false;
    // The length byte is part of the comparison, so texts of different length differ at once.
    if (std::memcmp(mComments, other.mComments, mComments[0] + 1u) != 0)
        return false;
    if (mEditLocked != other.mEditLocked || mBackPredominance != other.mBackPredominance
        || mForePredominance != other.mForePredominance
        || mDarkPredominance != other.mDarkPredominance || mDarkMode != other.mDarkMode
        || mSupportDensity != other.mSupportDensity || mMaxInk != other.mMaxInk
        || mSimulationType != other.mSimulationType)
        return false;
    if ((mIData == nullptr) != (other.mIData == nullptr)
        || (mIData && !(*mIData == *other.mIData)))
        return false;
    // Has to come before the loop, which uses the other coloration's items without a null test.
    if (CountItems() != other.CountItems())
        return false;
    for (int i = 0; i < CountItems(); ++i)
        if (!(*ItemAt(i) == *other.ItemAt(i)))
            return false;
    return mLocation == other.mLocation && mEXT == other.mEXT;
}

// ---- Undo -----------------------------------------------------------------------------------

// The current state in a new block of the undo store's controller.
short CColoration::_saveInto(char** block)
{
    // The block comes from the undo store's controller because it is handed to that store. On
    // success the caller owns it, unlocked; on any failure it has been released and *block is
    // null.
    CMemoryController* controller = mUndo->GetMemoryController();
    const long size = GetStreamSizeEXT();
    *block = size > 0 && size <= 0x7fffffff ? controller->Alloc(static_cast<int>(size)) : nullptr;
    char* addr = *block ? controller->Lock(*block, 0) : nullptr;
    if (!addr) {
        if (*block)
            controller->Release(*block);
        *block = nullptr;
        return -108;
    }
    const short result = SaveToStreamEXT(addr);
    controller->Unlock(*block);
    if (result != 0) {
        controller->Release(*block);
        *block = nullptr;
    }
    return result;
}

short CColoration::SaveState(unsigned char flag)
{
    char* block = nullptr;
    const short result = _saveInto(&block);
    if (result != 0)
        return result;
    // AddUndo takes the block over when it returns 0; otherwise it is still ours and is released
    // here.
    const short added = mUndo->AddUndo(block, flag);
    if (added != 0)
        mUndo->GetMemoryController()->Release(block);
    return added;
}

short CColoration::DoUndo()
{
    // 1 means there was nothing to undo; failures around the blocks give -108.
    if (!mUndo->CanUndo())
        return 1;
    char* current = nullptr;
    // The state before the undo is saved first, since the store takes it in exchange for the one
    // it returns.
    if (_saveInto(&current) != 0)
        return -108;
    char* restored = nullptr;
    CMemoryController* controller = mUndo->GetMemoryController();
    if (mUndo->DoUndo(current, &restored) != 0 || !restored) {
        controller->Release(current);
        return -108;
    }
    char* addr = controller->Lock(restored, 0);
    if (!addr) {
        controller->Release(restored);
        return -108;
    }
    // The block's size bounds the read, and LoadFromStreamEXT tries the stream on a scratch
    // coloration first, so an unreadable state does not leave this one half loaded. The restored
    // block is ours and is released in either case.
    const short result = LoadFromStreamEXT(addr, controller->GetSize(restored));
    controller->Unlock(restored);
    controller->Release(restored);
    return result;
}

// Mirror of DoUndo: the current state goes to the store in exchange for the state to restore, with
// the same return values and ownership of the blocks.
short CColoration::DoRedo()
{
    if (!mUndo->CanRedo())
        return 1;
    char* current = nullptr;
    if (_saveInto(&current) != 0)
        return -108;
    char* restored = nullptr;
    CMemoryController* controller = mUndo->GetMemoryController();
    if (mUndo->DoRedo(current, &restored) != 0 || !restored) {
        controller->Release(current);
        return -108;
    }
    char* addr = controller->Lock(restored, 0);
    if (!addr) {
        controller->Release(restored);
        return -108;
    }
    const short result = LoadFromStreamEXT(addr, controller->GetSize(restored));
    controller->Unlock(restored);
    controller->Release(restored);
    return result;
}

bool CColoration::RemoveState() { return mUndo->RemoveUndo(); }
void CColoration::EmptyRedo() { mUndo->EmptyRedo(); }
bool CColoration::CanUndo() { return mUndo->CanUndo(); }
bool CColoration::CanRedo() { return mUndo->CanRedo(); }

// ---- Streams --------------------------------------------------------------------------------

long CColoration::GetStreamSize()
{
    // An upper bound: the IData stream is counted twice, each item eight bytes over.
    long size = 1327 + static_cast<long>(mCurveData.size()) + 2 * mIData->GetStreamSize();
    // Of the 1327 fixed bytes, 848 are fields and 479 the zeros written after them. The result is
    // part of the format: SaveToStreamEXT puts the extension at this offset and _loadStreamEXT
    // computes it again from the loaded data, so a changed formula would miss the extension in
    // stored streams.
    for (int i = 0; i < CountItems(); ++i)
        size += ItemAt(i)->GetStreamSize();
    return size;
}

short CColoration::SaveToStream(char* buffer)
{
    // The serializer moves this same cursor. Items and IData write at it directly, so each of
    // those writes must be followed by advancing it by hand.
    char* at = buffer;
    CSerializer out(&at);
    unsigned char name[33] = {};
    mEXT.GetName(name);
    out << static_cast<unsigned int>(kStreamV2);
    out.Write(reinterpret_cast<char*>(name), 33);
    out << static_cast<int>(mCurveData.size());
    if (!mCurveData.empty())
        out.Write(reinterpret_cast<char*>(mCurveData.data()), static_cast<int>(mCurveData.size()));
    const int count = CountItems();
    out << static_cast<short>(count);
    // Edit locks travel in this table after the settings, not with the item records, so they are
    // gathered while the items are written.
    unsigned char locks[512] = {};
    for (int i = 0; i < count; ++i) {
        int written = 0;
        ItemAt(i)->SaveToStreamOffset(at, &written);
        at += written;
        if (i < kLockBits && ItemAt(i)->IsEditLocked())
            bitSet(locks, i);
    }
    out.Write(reinterpret_cast<char*>(mComments), 256);
    const long d = mIData->GetStreamSize();
    out << static_cast<int>(d);
    const short result = mIData->SaveToStream(at);
    at += d;
    // _readSettings reads these values in the same order and widths; a change here needs the same
    // change there and in the byte count of _validateStream.
    out << static_cast<unsigned int>(mBackPredominance) << mForePredominance
        << mDarkPredominance << mSupportDensity << mMaxInk << mSimulationType << mDarkMode;
    out << mEditLocked;
    out.Write(reinterpret_cast<char*>(locks), sizeof locks);
    out << mLocation;
    std::memset(at, 0, 479);
    return result;
}

short CColoration::LoadFromStream(char* buffer)
{
    // Without a length the checks run against kTrustedLength, so the caller has to be sure that
    // the buffer holds a complete stream.
    return LoadFromStream(buffer, kTrustedLength);
}

// Every count and length of a stream lies within length: 0, else -36.
short CColoration::_validateStream(const char* buffer, long length)
{
    // The caller has made sure of the four version bytes. Another version passes because
    // LoadFromStream reads nothing beyond it.
    const int32_t version = static_cast<int32_t>(peek32(buffer));
    if (version != kStreamV1 && version != kStreamV2)
        return 0;
    // Version 4, name 33 and curve length 4 make 41; the curve length itself is at 37.
    long at = 41;
    if (at > length)
        return -36;
    at += static_cast<long>(peek32(buffer + 37));
    if (at + 2 > length)
        return -36;
    const int count = peek16(buffer + at);
    at += 2;
    if (count < 0)
        return -36;
    for (int i = 0; i < count; ++i) {
        // StreamBytes gets only the bytes that remain and answers negative for a record that does
        // not fit.
        const long bytes = CColorationItem::StreamBytes(buffer + at, length - at);
        if (bytes < 0)
            return -36;
        at += bytes;
    }
    // 256 bytes of comments and the 4-byte IData length must be there before that length may be
    // read.
    if (at + 260 > length)
        return -36;
    at += 260 + static_cast<long>(peek32(buffer + at + 256));
    // Seven 4-byte settings, the edit lock, the lock table and the location. Without curve and
    // items a version 2 stream thus needs 848 bytes plus its IData; the zeros after it are not
    // required.
    if (version == kStreamV2)
        at += 28 + 1 + 512 + 4;
    return at > length ? -36 : 0;
}

void CColoration::_readCurveBytes(char** cursor, unsigned int length)
{
    // The old curve goes even when length is 0, which leaves the coloration without one. The
    // length must have been checked against the buffer by the caller.
    DeleteCurve();
    if (length) {
        mCurveData.assign(*cursor, *cursor + length);
        ReadCurve(nullptr);
    }
    *cursor += length;
}

// Items read from the cursor replace the coloration's; a failing item ends the read.
short CColoration::_readItems(char** cursor, int count)
{
    // The old items are gone before the first new one is read; after a failure the coloration
    // keeps those read up to then.
    _disposeItems();
    std::string path = mRelativePath.Data();
    unsigned char empty[33] = {};
    for (int i = 0; i < count; ++i) {
        CColorationItem* item =
            new CColorationItem(mController, 0, empty, reinterpret_cast<char*>(this), &path);
        int read = 0;
        const short result = item->LoadFromStreamOffset(*cursor, &read);
        // The failing item was not yet in the list, so it is deleted here; the cursor stays at its
        // record.
        if (result != 0) {
            delete item;
            return result;
        }
        _append(item);
        *cursor += read;
    }
    return 0;
}

void CColoration::_readSettings(char** cursor, short idataResult, int count)
{
    // Works on the caller's cursor, in the order in which SaveToStream wrote the values.
    CSerializer in(cursor);
    unsigned int back;
    in >> back >> mForePredominance >> mDarkPredominance >> mSupportDensity >> mMaxInk
        >> mSimulationType >> mDarkMode >> mEditLocked;
    mBackPredominance = static_cast<int32_t>(back);
    unsigned char locks[512];
    in.Read(reinterpret_cast<char*>(locks), sizeof locks);
    // Locks are set only after a good IData read, and last, when the items are already filled. A
    // clear bit leaves its item as it is.
    if (idataResult == 0)
        for (int i = 0; i < std::min(count, kLockBits) && i < CountItems(); ++i)
            if (bitTst(locks, i))
                ItemAt(i)->LockEdit(1);
    in >> mLocation;
}

short CColoration::LoadFromStream(char* buffer, long length)
{
    if (length < 4)
        return -36;
    // The whole layout is checked before anything is assigned, so a stream that is too short
    // changes nothing.
    if (_validateStream(buffer, length) != 0)
        return -36;
    mLoadPath.clear();
    char* at = buffer;
    CSerializer in(&at);
    unsigned int version;
    in >> version;
    mVersion = static_cast<int32_t>(version);
    // An unknown version counts as success: nothing but mVersion and the emptied load path has
    // changed.
    if (mVersion != kStreamV1 && mVersion != kStreamV2)
        return 0;
    unsigned char name[33];
    in.Read(reinterpret_cast<char*>(name), 33);
    mEXT.SetName(name);
    unsigned int curveLength;
    in >> curveLength;
    _readCurveBytes(&at, curveLength);
    short count;
    in >> count;
    const short itemResult = _readItems(&at, count);
    // Name, curve and items have been replaced by now, so this return leaves a mixture.
    // LoadFromStreamEXT avoids that with its dry run; a direct caller has to reckon with it.
    if (itemResult != 0)
        return itemResult;
    in.Read(reinterpret_cast<char*>(mComments), 256);
    unsigned int d;
    in >> d;
    const short result = mIData->LoadFromStream(at, static_cast<long>(d));
    at += d;
    // The settings are read even if the IData failed, since its length d still tells where they
    // begin; the IData's result is what the caller gets.
    if (mVersion == kStreamV2)
        _readSettings(&at, result, count);
    return result;
}

long CColoration::GetStreamSizeEXT()
{
    // Base stream, mEXT, a 2-byte item count and one extension record per item, in this order.
    long size = GetStreamSize() + mEXT.GetStreamSize() + 2;
    for (int i = 0; i < CountItems(); ++i)
        size += ItemAt(i)->GetDataEXT()->GetStreamSize();
    return size;
}

short CColoration::SaveToStreamEXT(char* buffer)
{
    short result = SaveToStream(buffer);
    if (result != 0)
        return result;
    // The extension starts at the computed size, not where SaveToStream stopped writing; the
    // loader finds it by the same computation.
    char* at = buffer + GetStreamSize();
    result = mEXT.SaveToStream(at);
    if (result != 0)
        return result;
    at += mEXT.GetStreamSize();
    CSerializer out(&at);
    out << static_cast<short>(CountItems());
    // The first extension that fails ends the loop, and its code is returned.
    for (int i = 0; i < CountItems() && result == 0; ++i) {
        CColorationItemEXT* ext = ItemAt(i)->GetDataEXT();
        result = ext->SaveToStream(at);
        at += ext->GetStreamSize();
    }
    return result;
}

short CColoration::LoadFromStreamEXT(char* buffer)
{
    return LoadFromStreamEXT(buffer, kTrustedLength);
}

// A dry run on a scratch coloration first, so a stream that fails anywhere, the item
// extensions included, leaves this coloration as it was.
short CColoration::LoadFromStreamEXT(char* buffer, long length)
{
    std::string path = mRelativePath.Data();
    // Shares controller, owner and path, so it reads under the same conditions; its items and data
    // go when the function returns.
    CColoration scratch(mController, mOwner, 0, nullptr, &path);
    const short result = scratch._loadStreamEXT(buffer, length);
    return result != 0 ? result : _loadStreamEXT(buffer, length);
}

short CColoration::_loadStreamEXT(char* buffer, long length)
{
    short result = LoadFromStream(buffer, length);
    if (result != 0)
        return result;
    // Computed from the curve, items and IData just loaded, which gives the offset used on saving.
    // It is meaningful only after LoadFromStream.
    long at = GetStreamSize();
    if (at > length)
        return -36;
    result = mEXT.LoadFromStream(buffer + at, length - at);
    if (result != 0)
        return result;
    at += mEXT.GetStreamSize();
    if (at + 2 > length)
        return -36;
    const int count = peek16(buffer + at);
    at += 2;
    // A negative count reads as 0. Records beyond the items present are ignored, and items beyond
    // the records keep the extension they were created with.
    const long read = std::max(0, std::min(count, CountItems()));
    if (read * CColorationItemEXT::kStreamSize > length - at)
        return -36;
    for (int i = 0; i < read && result == 0; ++i) {
        CColorationItemEXT* ext = ItemAt(i)->GetDataEXT();
        result = ext->LoadFromStream(buffer + at, length - at);
        at += ext->GetStreamSize();
    }
    return result;
}

// ---- Flat records ---------------------------------------------------------------------------

long CColoration::GetPtrSize()
{
    // The 299 fixed bytes are name 33, curve length 4, item count 2, comments 256 and IData length
    // 4. Unlike the streams, a flat record holds no version, so it must be kept beside the record
    // for SetFromPtr.
    long size = 299 + static_cast<long>(mCurveData.size()) + mIData->GetStreamSize();
    for (int i = 0; i < CountItems(); ++i)
        size += ItemAt(i)->GetPtrSizeV60();
    return size;
}

short CColoration::GetAsPtr(char* buffer, short* version)
{
    char* at = buffer;
    CSerializer out(&at);
    unsigned char name[33] = {};
    mEXT.GetName(name);
    out.Write(reinterpret_cast<char*>(name), 33);
    out << static_cast<int>(mCurveData.size());
    if (!mCurveData.empty())
        out.Write(reinterpret_cast<char*>(mCurveData.data()), static_cast<int>(mCurveData.size()));
    out << static_cast<short>(CountItems());
    for (int i = 0; i < CountItems(); ++i) {
        short itemVersion;
        ItemAt(i)->GetAsPtr(at, &itemVersion);
        // Advances by the size that GetPtrSize counted for this item, which keeps the two methods
        // in step.
        at += ItemAt(i)->GetPtrSizeV60();
    }
    out.Write(reinterpret_cast<char*>(mComments), 256);
    out << static_cast<int>(mIData->GetStreamSize());
    const short result = mIData->SaveToStream(at);
    if (version)
        *version = 60;
    // The coloration itself is marked as version 60 too, so writing a flat record is not free of
    // side effects.
    mVersion = 60;
    return result;
}

int CColoration::CountItemsFromPtr(char* buffer, unsigned int size, short version)
{
    switch (version) {
    case 20:
        // Version 20 is nothing but 41-byte item records, without name or count: 205 bytes hold 5
        // items, and a remainder is ignored.
        return static_cast<int>(size / 41);
    case 30: case 40: case 50: case 51: case 52: case 60: case 61: {
        if (size < 37)
            return 0;
        // The count follows name, curve length and curve: with a 100-byte curve it is at 137, and
        // a record shorter than 139 bytes counts as having no items.
        const unsigned long at = 37ul + peek32(buffer + 33);
        return at + 2 > size ? 0 : peek16(buffer + at);
    }
    default:
        return 0;
    }
}

// The item records of a flat record into the items the coloration has; a record for an index
// without an item is read into a temporary item (V51 on) or not at all.
short CColoration::_readFlatItems(char** cursor, long* left, int count, short version)
{
    short result = 0;
    for (int i = 0; i < count && *left > 0 && result == 0; ++i) {
        CColorationItem* item = ItemAt(i);
        // From version 51 on, comments follow the items, so a record without an item must still be
        // read and stepped over to reach them. In older versions nothing after the items is read,
        // and such records can be passed by.
        const bool temporary = !item && (version == 51 || version == 52 || version >= 60);
        if (!item && !temporary)
            continue;
        const long size = CColorationItem::PtrRecordBytes(*cursor, *left, version);
        if (size < 0)
            return -36;
        std::unique_ptr<CColorationItem> scratch;
        if (!item) {
            unsigned char empty[33] = {};
            scratch.reset(new CColorationItem(mController, -2, empty,
                                              reinterpret_cast<char*>(this), nullptr));
        }
        result = (item ? item : scratch.get())->SetFromPtr(*cursor, *left, version);
        if (size > *left)
            break;
        *cursor += size;
        *left -= size;
    }
    return result;
}

short CColoration::SetFromPtr(char* buffer, unsigned int size, short version)
{
    long left = size;
    char* at = buffer;
    if (version == 20) {
        // Each record goes to the item of the same index. Items are neither added nor removed, and
        // records beyond the last item are ignored.
        const long records = left / 41;
        short result = 0;
        for (long j = 0; j < records && left > 0 && result == 0; ++j) {
            CColorationItem* item = ItemAt(static_cast<int>(j));
            if (!item)
                continue;
            result = item->SetFromPtr(at, left, 20);
            at += 41;
            left -= 41;
        }
        return result;
    }
    if (version != 30 && version != 40 && version != 50 && version != 51 && version != 52
        && version != 60 && version != 61)
        return 0;
    // The first test must come first, as it makes sure the curve length at 33 can be read. 39 is
    // that 37-byte header plus the item count after the curve.
    if (left < 37 || 39 + static_cast<long>(peek32(buffer + 33)) > left)
        return -36;
    unsigned char name[33];
    std::memcpy(name, at, 33);
    mEXT.SetName(name);
    at += 33;
    const unsigned int curveLength = peek32(at);
    at += 4;
    _readCurveBytes(&at, curveLength);
    left -= 37 + static_cast<long>(curveLength);
    const int count = peek16(at);
    at += 2;
    left -= 2;
    short result = _readFlatItems(&at, &left, count, version);
    // Versions before 51 end with the items.
    if (result != 0 || version < 51)
        return result;
    // A record that stops after its items is accepted, and the comments stay as they were.
    if (left < 256)
        return result;
    std::memcpy(mComments, at, 256);
    at += 256;
    left -= 256;
    if (version < 60)
        return result;
    // The length field must be present before it is read, and the IData it announces must fit into
    // what follows it.
    if (left < 4 || static_cast<long>(peek32(at)) > left - 4)
        return -36;
    const long d = peek32(at);
    return mIData->LoadFromStream(at + 4, d);
}
