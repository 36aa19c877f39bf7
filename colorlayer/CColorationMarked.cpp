// CColorationMarked.cpp (qorOlderLayer)

#include "CColorationMarked.h"

#include "CColoration.h"
#include "CColorationItem.h"
#include "CDataContainer.h"
#include "CRipSettings.h"
#include "CRipSettingsFolder.h"
#include "CStConvertColor.h"
#include "CStProfileList.h"
#include "CStRipSettingsList.h"
#include "TProfileDesc.h"
#include "UColorGradient.h"
#include "UColorationItemRegistry.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Packs four characters into one number, first character in the top byte, so "path" becomes
// 0x70617468. The array size of 5 makes the compiler refuse a literal that is not four characters
// plus its zero.
constexpr unsigned int tag(const char (&t)[5])
{
    return unsigned(uint8_t(t[0])) << 24 | unsigned(uint8_t(t[1])) << 16
           | unsigned(uint8_t(t[2])) << 8 | unsigned(uint8_t(t[3]));
}

// The payload is the address of an item, not its contents. SetFlavors uses it only after finding
// it in the registry.
const unsigned int kObject = tag("fvOb");
const unsigned int kPath = tag("path");
const unsigned int kProfile = tag("fvPf");
const unsigned int kInkLevels = tag("fIkL");
const unsigned int kOpacity = tag("cOpt");
const unsigned int kLibData = tag("fvBO");
// Read as 255 minus the value, and only when the caller passes kOpacityFromLevel. Otherwise the
// opacity comes from kOpacity.
const unsigned int kLevel = tag("gPrL");
const unsigned int kSettings = tag("gPrS");
// Indexed by colour space 0 to 6.
const unsigned int kGradients[] = {tag("gRGB"), tag("gHSB"), tag("gCMY"), tag("gLab"),
                                   tag("gGry"), tag("gHSL"), tag("gXYZ")};
// Must keep the same order as kGradients: the position is the colour space number handed to the
// item.
const unsigned int kColours[] = {tag("fRGB"), tag("fHSB"), tag("fCMY"), tag("fLab"),
                                 tag("fGry"), tag("fHSL"), tag("fXYZ")};

const short kMethodDisable = 1;
const short kMethodMultiply = 3;
const short kMethodTexture = 6;
const int kMaskModeBit = 4;

// The flavor of tag (id 0, index 1) when it holds at least size bytes; size bytes copied.
bool readFlavor(CDataContainer* flavors, unsigned int t, void* out, unsigned int size)
{
    // Goes in as the room in out and is compared afterwards. On false, out may not hold a usable
    // value, so callers test the result or reset their buffer.
    unsigned int m = size;
    if (flavors->GetItemIndexed(t, 0, 1, static_cast<char*>(out), &m) != 0)
        return false;
    return m == size;
}

bool hasFlavor(CDataContainer* flavors, unsigned int t)
{
    return flavors->FindElementOffset(t, 0, 1) >= 0;
}

// Everything is stored under id 0, the id readFlavor and hasFlavor ask for. The const_cast is
// there because the data is passed on as a plain char pointer.
short addFlavor(CDataContainer* flavors, unsigned int t, const char* name, const void* data,
                unsigned int size)
{
    return flavors->AddItem(t, 0, name, static_cast<char*>(const_cast<void*>(data)), size,
                            nullptr);
}

// The print scheme named by the item's coloration, when its inks are enabled and the scheme is
// in the process's scheme folder.
CRipSettings* schemeOf(CColorationItem* target)
{
    // The owner is handed out as a bare char pointer, so this cast holds only while items are
    // owned by a CColoration.
    auto* owner = reinterpret_cast<CColoration*>(target->GetSuper());
    if (!owner || !owner->IsInkEnable())
        return nullptr;
    char name[256] = {};
    if (!owner->GetInkSettingName(name, sizeof name) || name[0] == 0)
        return nullptr;
    CRipSettingsFolder* folder = CStRipSettingsList::mSettings;
    return folder ? folder->SearchByName(name, true) : nullptr;
}

// Levels moved to the positions of the ink set's inks.
qorTypes::TRipInkLevels carryLevels(const qorTypes::TRipInkLevels& given,
                                    const qorTypes::TRipInkColors& inks)
{
    // Matching goes by ink id, not by position. Given ids 5, 7 with levels 100, 40 and a set of 7,
    // 9, 5, the result is 40, 0, 100: an ink without a given level keeps the 0 from this
    // initialisation.
    qorTypes::TRipInkLevels out{};
    std::memset(out.inkID, 255, sizeof out.inkID);
    // Levels can arrive in a flavor from outside, so both loops are held to 0 to 32 steps whatever
    // the counts say. A negative count runs none.
    const int count = std::clamp<int>(inks.count, 0, 32);
    const int givenCount = std::clamp<int>(given.count, 0, 32);
    for (int k = 0; k < count; ++k) {
        for (int j = 0; j < givenCount; ++j) {
            if (given.inkID[j] == inks.id[k]) {
                out.level[k] = given.level[j];
                // With a duplicate id in the given levels, the first one wins.
                break;
            }
        }
        out.inkID[k] = inks.id[k];
    }
    out.count = inks.count;
    return out;
}

// The channel colour from the ink set's display colours and the levels; only RGB ink sets.
void colourFromInks(CColorationItem* target, const qorTypes::TRipInkColors& inks,
                    const qorTypes::TRipInkLevels& levels, char* profile, short fallbackSpace)
{
    if ((inks.colorSpace & 0xFF) != 0)
        return;
    // Starts from white and multiplies each ink in, like filters laid over each other. With no
    // inks the colour stays white.
    unsigned int colour[3] = {255, 255, 255};
    const uint8_t white[4] = {0xFF, 0xFF, 0xFF, 0x00};
    for (int k = 0, n = std::clamp<int>(inks.count, 0, 32); k < n; ++k) {
        uint8_t c[4];
        UColorGradient::ColorBetween2Colors(inks.color[k], white, levels.level[k], c, 256);
        // Adding 255 before the division keeps white neutral: a component of 255 leaves the other
        // value unchanged, as (255 * 255 + 255) / 256 is 255. Two inks of 128 give 128 and then
        // 64.
        for (int x = 0; x < 3; ++x)
            colour[x] = (c[x] * colour[x] + 255) / 256;
    }
    unsigned char bytes[4] = {uint8_t(colour[0]), uint8_t(colour[1]), uint8_t(colour[2]), 0};
    TProfileDesc desc{};
    if (profile[0] && CStProfileList::GetProfileItemByName(profile, &desc, true, -1)) {
        // The mixed bytes are RGB, space 0. For a profile of another space they are converted in
        // place, and space changes only if that succeeds, so bytes and space number keep matching.
        short space = 0;
        if (desc.colorSpace != 0
            && CStConvertColor::ConvertColor(bytes, 0, desc.colorSpace, nullptr, profile, 0, 0,
                                             nullptr, -1, -1, false, -1, nullptr))
            space = desc.colorSpace;
        target->SetChannelColor(bytes, space, profile, 1);
        return;
    }
    target->SetChannelColor(bytes, fallbackSpace, nullptr, 1);
}

// Levels carried to the scheme's ink set, set on the target with its inks, and the colour
// from the inks; false when the scheme is not there.
bool applySchemeLevels(CColorationItem* target, const qorTypes::TRipInkLevels& given,
                       char* profile, short fallbackSpace, bool schemeProfile)
{
    // The scheme comes from the target's coloration, so levels from elsewhere are fitted to the
    // inks used here. Both early failures leave the target untouched, which lets callers fall back
    // to another colour.
    CRipSettings* scheme = schemeOf(target);
    qorTypes::TRipInkColors inks{};
    if (!scheme || !scheme->GetInkColors(&inks))
        return false;
    // Declared outside the block because profile may point to it until the end of the function.
    char ownProfile[64] = {};
    if (schemeProfile) {
        std::string name;
        scheme->GetProfileName(&name);
        // The array is zeroed and the last byte is never written, so a long name is cut at 63
        // characters and still terminated.
        std::strncpy(ownProfile, name.c_str(), sizeof ownProfile - 1);
        profile = ownProfile;
    }
    qorTypes::TRipInkLevels levels = carryLevels(given, inks);
    target->SetInkLevels(&levels);
    target->SetInkEnable(1);
    colourFromInks(target, inks, levels, profile, fallbackSpace);
    return true;
}

void copyTexture(CColorationItem* source, CColorationItem* target)
{
    std::string path;
    // A source without an image, or whose path can't be read, clears the target's image instead of
    // leaving the old one in place.
    if (source->HaveImageFile() && source->GetImageFile(&path) == 0)
        target->SetImageFile(path, source->IsRelativeImageFile() ? 1 : 0);
    else
        target->DeleteImageFile();
    target->SetRepeatModeImageFile(source->GetRepeatModeImageFile());
    double origin = 0;
    // The unit travels with the number, so an origin is copied as it was entered, without
    // conversion. Both variables are reused for the vertical origin.
    MeasureUnits unit = kMeasurePixels;
    source->GetOriginHImageFile(&origin, &unit);
    target->SetOriginHImageFile(origin, unit);
    source->GetOriginVImageFile(&origin, &unit);
    target->SetOriginVImageFile(origin, unit);
    target->SetRateImageFile(source->GetRateImageFile());
    if (target->GetChannelMethod() != kMethodTexture)
        target->SetChannelMethod(kMethodTexture);
}

// Item to item (step B).
void copyFromItem(CColorationItem* source, CColorationItem* target)
{
    const short method = source->GetChannelMethod();
    // A texture source passes on only its image, placement and method. The target's opacity, inks
    // and library data stay as they were.
    if (method == kMethodTexture) {
        copyTexture(source, target);
        return;
    }
    char profile[64] = {};
    source->GetChannelColorProfile(profile, sizeof profile);
    qorTypes::TRipInkLevels levels{};
    source->GetInkLevels(&levels);
    const short space = source->GetChannelColorSpace();
    // Ink levels are tried first, since they need the target's own scheme. If inks are off or the
    // scheme is not there, the gradient is copied and inks are switched off, so that old levels do
    // not count beside the new colour.
    if (!(source->IsInkEnable()
          && applySchemeLevels(target, levels, profile, space, false))) {
        target->SetChannelGradient(source->GetChannelGradient(), space, profile, 1);
        target->SetInkEnable(0);
    }
    target->SetOpacity(source->GetOpacity());
    if (source->GetColorLibData() && source->GetColorLibDataSize() > 0)
        target->SetColorLibData(source->GetColorLibData(), source->GetColorLibDataSize());
    else
        target->DisposeColorLibData();
    // A target that shows a texture or is disabled takes the source's method. Any other method is
    // kept: with a source of 3, a target of 6 becomes 3 but a target of 4 stays 4.
    const short own = target->GetChannelMethod();
    if (own == kMethodTexture || own == kMethodDisable)
        target->SetChannelMethod(method);
}

void readPath(CColorationItem* target, CDataContainer* flavors)
{
    unsigned char path[256] = {};
    unsigned int m = sizeof path;
    flavors->GetItemIndexed(kPath, 0, 1, reinterpret_cast<char*>(path), &m);
    // The first byte is the text length, but it is trusted only up to the bytes received: a length
    // byte of 200 in an 11-byte flavor gives 10 characters. The test for 0 prevents m - 1 from
    // wrapping to a huge number.
    size_t length = m == 0 ? 0 : std::min<size_t>(path[0], m - 1);
    target->SetImageFile(std::string(reinterpret_cast<char*>(path + 1), length), 0);
    if (target->GetChannelMethod() != kMethodTexture)
        target->SetChannelMethod(kMethodTexture);
}

// Gradient, else single colour (step C3); true when one was applied.
bool readColour(CColorationItem* target, CDataContainer* flavors, char* profile)
{
    // Spaces are tried in ascending order and the first complete gradient wins. Single colours are
    // looked at only when no gradient was found, so a container holding both keeps its gradient.
    for (short space = 0; space < 7; ++space) {
        qorTypes::TGradient gradient;
        if (readFlavor(flavors, kGradients[space], &gradient, sizeof gradient)) {
            target->SetChannelGradient(&gradient, space, profile, 1);
            return true;
        }
    }
    for (short space = 0; space < 7; ++space) {
        unsigned char colour[4];
        if (readFlavor(flavors, kColours[space], colour, sizeof colour)) {
            target->SetChannelColor(colour, space, profile, 1);
            return true;
        }
    }
    return false;
}

// An opacity from a flavor, bounded to 0 (transparent) to 255 (opaque): the flavors may come
// from a file or another program.
short boundedOpacity(int64_t value)
{
    // The clamp comes before the narrowing to short; the other way round, a large value could wrap
    // into the valid range.
    return short(std::clamp<int64_t>(value, 0, 255));
}

void readOpacity(CColorationItem* target, CDataContainer* flavors, unsigned short flags)
{
    int32_t value = 0;
    if (flags & CColorationMarked::kOpacityFromLevel)
        target->SetOpacity(readFlavor(flavors, kLevel, &value, 4)
                               ? boundedOpacity(255 - int64_t(value)) : 255);
    else
        target->SetOpacity(readFlavor(flavors, kOpacity, &value, 4) ? boundedOpacity(value)
                                                                     : 255);
}

void readLibData(CColorationItem* target, CDataContainer* flavors)
{
    // The element is read in place, not copied out first, so the lock must last until
    // SetColorLibData has returned.
    flavors->Lock();
    char* element = nullptr;
    unsigned int m = 0;
    if (flavors->GetItemPtrIndexed(kLibData, 0, 1, &element, &m) == 0 && element)
        target->SetColorLibData(flavors->GetElementData(element), long(m));
    else
        target->DisposeColorLibData();
    flavors->Unlock();
}

// From the data of the flavors (step C).
void readFlavors(CColorationItem* target, CDataContainer* flavors, unsigned short flags)
{
    // A path makes the item a texture and ends the reading: colour, ink and opacity flavors beside
    // it are ignored.
    if (hasFlavor(flavors, kPath)) {
        readPath(target, flavors);
        return;
    }
    char profile[64] = {};
    if (!readFlavor(flavors, kProfile, profile, sizeof profile))
        profile[0] = 0;
    // The 64 bytes may come from outside without a terminator, and the name is used as a C string
    // from here on.
    profile[sizeof profile - 1] = 0;
    if (readColour(target, flavors, profile)) {
        // The flavors carry no method, so a texture or disabled item is set to multiply to make
        // the new colour count.
        const short method = target->GetChannelMethod();
        if (method == kMethodTexture || method == kMethodDisable)
            target->SetChannelMethod(kMethodMultiply);
        else
            target->SetInkEnable(0);
    }
    // Must follow readColour: when the scheme is found, the colour mixed from its inks replaces
    // the one just read. The profile is then the scheme's own, not the one from the flavor.
    qorTypes::TRipInkLevels levels{};
    if (readFlavor(flavors, kInkLevels, &levels, sizeof levels)
        && !applySchemeLevels(target, levels, profile, 0, true))
        target->SetInkEnable(0);
    readOpacity(target, flavors, flags);
    readLibData(target, flavors);
}

}

CColorationMarked::CColorationMarked(CColoration* coloration) : CListMarked(coloration)
{
}

CColoration* CColorationMarked::_coloration()
{
    // The cast relies on mList being the CColoration given to the constructor. A null list stays
    // null, which the public methods test for.
    return static_cast<CColoration*>(mList);
}

CColorationItem* CColorationMarked::_item(int index)
{
    return static_cast<CColorationItem*>(_marker(index));
}

bool CColorationMarked::TestItemBit(int index, int mask)
{
    CColorationItem* item = _coloration() ? _item(index) : nullptr;
    if (!item)
        return false;
    // A mask containing bit 4 asks about the item's mask, whose bit depends on its mask mode:
    // 0x200 for mode 2, 0x100 for mode 1. Other bits in the argument are then ignored. In any
    // other mode the mask is tested as given.
    if (mask & kMaskModeBit) {
        const long mode = item->GetMaskMode();
        if (mode == 2)
            return item->TestBit(0x200);
        if (mode == 1)
            return item->TestBit(0x100);
    }
    return item->TestBit(mask);
}

int CColorationMarked::MarkItemBit(int index, int mask)
{
    return _coloration() ? CListMarked::MarkItemBit(index, mask) : 0;
}

int CColorationMarked::UnmarkItemBit(int index, int mask)
{
    return _coloration() ? CListMarked::UnmarkItemBit(index, mask) : 0;
}

int CColorationMarked::AddFlavors(int index, CDataContainer* flavors, unsigned short,
                                  unsigned char*, int, void*, void*)
{
    CColoration* coloration = _coloration();
    if (!coloration || !flavors)
        return 0;
    int result = 0;
    // The lock is held while the item pointer is in use. A result of 0 means no error, but also
    // that there was no item.
    coloration->Lock();
    CColorationItem* item = _item(index);
    if (item)
        result = GetFlavors(item, flavors, 0);
    if (coloration->IsLocked())
        coloration->Unlock();
    return result;
}

bool CColorationMarked::IsAvailableFlavor(int, CDataContainer* flavors, unsigned short)
{
    if (!flavors)
        return false;
    // Only presence is tested, not size or content. A profile or ink levels alone are not enough,
    // as they are no colour by themselves.
    const unsigned int tags[] = {kObject, kLibData, kPath, kOpacity, kSettings, kLevel};
    for (unsigned int t : tags)
        if (hasFlavor(flavors, t))
            return true;
    for (int space = 0; space < 7; ++space)
        if (hasFlavor(flavors, kColours[space]) || hasFlavor(flavors, kGradients[space]))
            return true;
    return false;
}

int CColorationMarked::ReciveFlavors(int index, CDataContainer* flavors, unsigned short flags,
                                     unsigned char*)
{
    CColoration* coloration = _coloration();
    if (!coloration || !flavors)
        return 0;
    coloration->Lock();
    CColorationItem* item = _item(index);
    if (item)
        SetFlavors(item, flavors, flags);
    if (coloration->IsLocked())
        coloration->Unlock();
    // The result is 0 whether or not the item changed, so callers can't learn from it if anything
    // was applied.
    return 0;
}

short CColorationMarked::SaveState(unsigned char flag)
{
    return _coloration() ? _coloration()->SaveState(flag) : 0;
}

bool CColorationMarked::RemoveState()
{
    return _coloration() ? _coloration()->RemoveState() : false;
}

short CColorationMarked::DoUndo()
{
    if (!_coloration())
        return 1;
    // References are to be dropped while the old items are still there and taken again once the
    // undo has put others in place. DoRedo keeps the same order. Both hooks have empty bodies
    // here.
    RemoveFileRef();
    short result = _coloration()->DoUndo();
    AddTextureRef();
    return result;
}

short CColorationMarked::DoRedo()
{
    if (!_coloration())
        return 1;
    RemoveFileRef();
    short result = _coloration()->DoRedo();
    AddTextureRef();
    return result;
}

void CColorationMarked::EmptyRedo()
{
    if (_coloration())
        _coloration()->EmptyRedo();
}

void CColorationMarked::AddTextureRef()
{
}

void CColorationMarked::RemoveFileRef()
{
}

short CColorationMarked::GetFlavors(CColorationItem* item, CDataContainer* flavors,
                                    unsigned short)
{
    // The address comes first and serves a receiver in this process. The flavors after it carry
    // the data for receivers that can't use the address. The first error ends the adding.
    CColorationItem* address = item;
    short result = addFlavor(flavors, kObject, "DataObject", &address, sizeof address);
    if (result != 0)
        return result;
    if (item->GetChannelMethod() == kMethodTexture) {
        std::string path;
        if (item->HaveImageFile() && item->GetImageFile(&path) == 0) {
            unsigned char pascal[256] = {};
            // Stored as a length byte followed by the text, the form readPath expects. The length
            // byte can't exceed 255, so a 300-byte path is cut to its first 255 bytes.
            pascal[0] = uint8_t(std::min<size_t>(path.size(), 255));
            std::memcpy(pascal + 1, path.data(), pascal[0]);
            result = addFlavor(flavors, kPath, "DataObject", pascal, sizeof pascal);
        }
        return result;
    }
    // Keeps the table index in range: a space of 9 is written under the tag for 6.
    const int space = std::clamp<int>(item->GetChannelColorSpace(), 0, 6);
    result = addFlavor(flavors, kGradients[space], "FullGradient", item->GetChannelGradient(),
                       sizeof(qorTypes::TGradient));
    char profile[64] = {};
    if (result == 0) {
        item->GetChannelColorProfile(profile, sizeof profile);
        result = addFlavor(flavors, kProfile, "FullGradient", profile, sizeof profile);
    }
    if (result == 0 && item->IsInkEnable()) {
        qorTypes::TRipInkLevels levels{};
        item->GetInkLevels(&levels);
        result = addFlavor(flavors, kInkLevels, "FullGradient", &levels, sizeof levels);
    }
    if (result == 0) {
        // Widened to 32 bits because readOpacity asks for exactly four bytes.
        int32_t opacity = item->GetOpacity();
        result = addFlavor(flavors, kOpacity, "Opacity", &opacity, sizeof opacity);
    }
    if (result == 0 && item->GetColorLibData() && item->GetColorLibDataSize() > 0)
        result = addFlavor(flavors, kLibData, "ColorLibData", item->GetColorLibData(),
                           unsigned(item->GetColorLibDataSize()));
    return result;
}

short CColorationMarked::SetFlavors(CColorationItem* item, CDataContainer* flavors,
                                    unsigned short flags)
{
    if (!item || !flavors)
        return 0;
    void* address = nullptr;
    // The live item is preferred because it also gives what the flavors lack, such as the channel
    // method and the texture's placement.
    if (readFlavor(flavors, kObject, &address, sizeof address)) {
        // Only an item that lives in this process is used; any other address is ignored.
        CColorationItem* source = UColorationItemRegistry::Find(address);
        if (source) {
            // A registered object of another class ends the call with the target unchanged; the
            // data flavors are not tried.
            if (source->GetClassID() != CColorationItem::kClassID)
                return 0;
            try {
                copyFromItem(source, item);
                return 0;
            } catch (...) {
            }
        }
    }
    readFlavors(item, flavors, flags);
    return 0;
}
