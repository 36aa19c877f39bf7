// CLayoutFillFromColoration.cpp (qorOlderLayer)

#include "CLayoutFillFromColoration.h"

#include "CColoration.h"
#include "CColorationItem.h"
#include "CLayoutContainer.h"
#include "CLayoutFilterColorItem.h"
#include "CLayoutGradientItem.h"
#include "CStProperties.h"
#include "ULayoutFillerIData.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

namespace
{

// What _fillNamed does for a field name. Two names may share a row, as FullColor and FullGradient
// do, and the field's type then picks the colour or the gradient path.
enum FieldRow
{
    kRowVisible,
    kRowLockEdit,
    kRowFullColor,
    kRowColor,
    kRowProfileName,
    kRowChannelName,
    kRowChannelNo,
    kRowCurveName,
    kRowOpacity,
    kRowMethod,
    kRowComments,
    kRowOrder,
    kRowTexture,
};

// Field types are unsigned bytes, so -1 can never equal a real one.
const int kAnyType = -1;

// Names are compared exactly, with case, in this order.
struct NamedRow
{
    const char* name;
    int type;
    FieldRow row;
};

// The search stops at the first equal name and only then checks the type. An "Opacity" field of
// type 19 therefore matches no rule here, and when filling it goes on to the later sources in
// FillElement.
const NamedRow kNamedRows_g[] = {
    {"Visible", 2, kRowVisible},
    {"LockEdit", 2, kRowLockEdit},
    {"FullColor", kAnyType, kRowFullColor},
    {"FullGradient", kAnyType, kRowFullColor},
    {"Color", kAnyType, kRowColor},
    {"Gradient", kAnyType, kRowColor},
    {"ProfileName", 19, kRowProfileName},
    {"ChannelName", 19, kRowChannelName},
    {"Channel", 19, kRowChannelName},
    {"ChannelNo", 4, kRowChannelNo},
    {"CurveName", 19, kRowCurveName},
    {"Opacity", 4, kRowOpacity},
    {"Method", 4, kRowMethod},
    {"Comments", 19, kRowComments},
    {"__Order", kAnyType, kRowOrder},
    {"Texture", 130, kRowTexture},
};

// Storing a colour moves an item from method 1 or 6 to 3. Method 6 also makes fills use the item's
// image file in place of its colour.
const short kMethodDisable = 1;
const short kMethodMultiply = 3;
const short kMethodTexture = 6;

// The two ranges hold seven types each and do not overlap. Subtracting the first of a range gives
// the colour kind passed on: 103 gives 3, and so does 110.
bool isColorType(uint8_t type) { return type >= 100 && type <= 106; }
bool isGradientType(uint8_t type) { return type >= 107 && type <= 113; }

// Guards the casts to CLayoutFilterColorItem. Gradient items pass too, since they are also handled
// through that class.
bool isSwatch(CLayoutFieldItem* field)
{
    const uint32_t id = field->GetClassID();
    return id == kLayoutFilterColorItemID || id == kLayoutGradientItemID;
}

// Stricter than isSwatch: only an item that passes may be cast to CLayoutGradientItem.
bool isGradient(CLayoutFieldItem* field)
{
    return field->GetClassID() == kLayoutGradientItemID;
}

// Writes a length byte followed by the characters, so out needs room for 256 bytes. "abc" becomes
// 3, a, b, c; text beyond 255 bytes is cut, and bytes after the text are left untouched.
void toPascal(const std::string& text, unsigned char* out)
{
    const size_t n = std::min<size_t>(text.size(), 255);
    out[0] = static_cast<unsigned char>(n);
    std::memcpy(out + 1, text.data(), n);
}

// Copies the bytes instead of casting the pointer, because stored data need not be aligned for T.
// The caller must have checked that sizeof(T) bytes are there.
template <class T>
T readValue(const char* data)
{
    T value;
    std::memcpy(&value, data, sizeof value);
    return value;
}

// Bytes a stored colour-library value needs for its type; 0 for a type that sets nothing.
unsigned int neededBytes(uint8_t type)
{
    switch (type) {
    // For type 19 the one byte is the length byte, so an empty string is still a valid value.
    case 2: case 3: case 19: return 1;
    case 4: case 5: return 2;
    case 8: case 9: case 12: case 16: case 17: return 4;
    case 13: return 8;
    default: break;
    }
    if (isColorType(type))
        return 4;
    if (isGradientType(type))
        return sizeof(qorTypes::TGradient);
    return 0;
}

}

// ---- Record lookup ----------------------------------------------------------------------------

CLayoutFillRecord::CLayoutFillRecord(CColoration* coloration, int index, CLayoutElement* element)
    : mIndex(index)
{
    if (!element)
        return;
    // A layout container may show records in its own order, so the index is mapped through it. The
    // index as given stays in mIndex, which the __Order row needs.
    int mapped = index;
    CLayoutElement* super = element->GetSuper();
    if (super && IsLayoutContainerID(super->GetClassID()))
        mapped = static_cast<CLayoutContainer*>(super)->GetIndexOrder(index);
    if (!coloration)
        return;
    mColoration = coloration;
    // The lock is held for the life of the record, so the slot is read only while the collection
    // is locked. The destructor releases it.
    mPinned = coloration->Lock() != nullptr;
    char* slot = mPinned ? coloration->GetItemPtr(mapped) : nullptr;
    if (!slot)
        return;
    // The slot holds a pointer to the item, not the item itself, so only the pointer is copied
    // out.
    std::memcpy(&mItem, slot, sizeof mItem);
    // An element that is not a data field leaves here with its item set but no field, which
    // FillElement treats as success with nothing to do.
    if (!mItem || !CLayoutFillData::IsDataFieldItem(element))
        return;
    mField = static_cast<CLayoutFieldItem*>(element);
    // Method, type and name are read once. Later changes to the item's method during a store do
    // not show in this record.
    mMethod = mItem->GetChannelMethod();
    mType = mField->GetFieldType();
    mField->GetFieldName(mName);
}

CLayoutFillRecord::~CLayoutFillRecord()
{
    // Unlocks only what this record locked, and only if the collection is still locked, so a
    // failed Lock is never matched by an Unlock.
    if (mPinned && mColoration->IsLocked())
        mColoration->Unlock();
}

bool CLayoutFillRecord::IsNamed(const char* name) const
{
    const size_t n = std::strlen(name);
    // The length byte must agree before the bytes are compared, so "Color" matches neither
    // "ColorX" nor "Col".
    return mName[0] == n && std::memcmp(mName + 1, name, n) == 0;
}

// ---- Filler -----------------------------------------------------------------------------------

CLayoutFillFromColoration::CLayoutFillFromColoration() = default;

CLayoutFillFromColoration::CLayoutFillFromColoration(CColoration* coloration)
    : mColoration(coloration)
{
}

CLayoutFillFromColoration::~CLayoutFillFromColoration() = default;

void CLayoutFillFromColoration::SetDataContainer(void* source)
{
    // The cast checks nothing: source must really point to a CColoration. The pointer is kept
    // without taking ownership, so the collection has to outlive its use here.
    mColoration = static_cast<CColoration*>(source);
}

bool CLayoutFillFromColoration::FillElement(int index, CLayoutElement* element, int direction,
                                            int)
{
    CLayoutFillRecord record(mColoration, index, element);
    // Returning false makes FillData stop the whole walk, whereas an element without a data field
    // returns true and is passed over.
    if (!record.Found())
        return false;
    CLayoutFieldItem* field = record.Field();
    if (!field)
        return true;
    // Named rules come first and are the only ones that can store. With any direction but 0 the
    // work ends here, even when no rule matched.
    if (_fillNamed(record, direction) || direction != 0)
        return true;
    CColorationItem* item = record.Item();
    // A texture item never consults the colour library: its "Name" shows the image path, and its
    // other unmatched fields go to the image data step.
    if (record.Method() == kMethodTexture) {
        if (record.IsNamed("Name")) {
            std::string path;
            // The path is cleared when there is no file or reading it fails, so the field gets an
            // empty text and not a partial path.
            if (!item->HaveImageFile() || item->GetImageFile(&path) != 0)
                path.clear();
            unsigned char text[256];
            toPascal(path, text);
            field->SetFieldAsString(text);
            return true;
        }
    } else if (_fillColorLib(record)) {
        return true;
    }
    // Last source, for fields that neither a named rule nor the colour library has claimed.
    _fillImageData(field);
    return true;
}

// True means a rule claimed the field, even if it changed nothing; FillElement then tries no other
// source. False means the name is unknown or the field has the wrong type for it.
bool CLayoutFillFromColoration::_fillNamed(CLayoutFillRecord& record, int direction)
{
    const NamedRow* row = nullptr;
    for (const NamedRow& r : kNamedRows_g) {
        if (record.IsNamed(r.name)) {
            row = &r;
            break;
        }
    }
    if (!row || (row->type != kAnyType && row->type != record.Type()))
        return false;
    CLayoutFieldItem* field = record.Field();
    CColorationItem* item = record.Item();
    const bool fill = direction == 0;
    // Colours, gradients and images belong to swatches: a plain field of these names gets
    // nothing.
    if ((row->row == kRowFullColor || row->row == kRowColor || row->row == kRowTexture)
        && !isSwatch(field))
        return true;
    unsigned char text[256] = {};
    switch (row->row) {
    case kRowVisible:
        if (fill)
            field->SetFieldAsBoolean(item->GetVisible());
        else
            item->SetVisible(field->GetFieldAsBoolean());
        break;
    case kRowLockEdit:
        // An edit lock on the whole collection shows every item as locked. Storing writes the
        // item's own flag and leaves the collection's lock alone.
        if (fill)
            field->SetFieldAsBoolean(mColoration->IsEditLocked() ? 1 : item->IsEditLocked());
        else
            item->LockEdit(field->GetFieldAsBoolean());
        break;
    case kRowFullColor:
    case kRowColor:
        if (fill)
            _exchangeColor(record, row->row == kRowColor);
        else
            _storeColor(record, row->row == kRowColor);
        break;
    // Shown only: a store changes nothing yet still counts as handled.
    case kRowProfileName:
        if (fill) {
            char profile[64] = {};
            item->GetChannelColorProfile(profile, sizeof profile);
            // strnlen stops at the buffer's end, so a name that fills all 64 bytes without a
            // terminator is still read within bounds.
            toPascal(std::string(profile, strnlen(profile, sizeof profile)), text);
            field->SetFieldAsString(text);
        }
        break;
    case kRowChannelName:
        if (fill) {
            item->GetChannelName(text);
            field->SetFieldAsString(text);
        } else {
            field->GetFieldAsString(text);
            item->SetChannelName(text);
        }
        break;
    case kRowChannelNo:
        if (fill)
            field->SetFieldAsShort(item->GetChannelNo());
        else
            item->SetChannelNo(field->GetFieldAsShort());
        break;
    // Like the profile name, the curve name is never written back.
    case kRowCurveName:
        if (fill) {
            item->GetCurveFileName(text);
            field->SetFieldAsString(text);
        }
        break;
    case kRowOpacity:
        if (fill)
            field->SetFieldAsShort(item->GetOpacity());
        else
            item->SetOpacity(field->GetFieldAsShort());
        break;
    case kRowMethod:
        if (fill)
            field->SetFieldAsShort(item->GetChannelMethod());
        else
            item->SetChannelMethod(field->GetFieldAsShort());
        break;
    case kRowComments:
        if (fill) {
            char comments[256] = {};
            item->GetComments(comments, sizeof comments);
            toPascal(std::string(comments, strnlen(comments, sizeof comments)), text);
            field->SetFieldAsString(text);
        } else {
            field->GetFieldAsString(text);
            char comments[256] = {};
            // The length byte is at most 255 and the buffer has 256 zeroed bytes, so a terminator
            // always remains after the copied text.
            std::memcpy(comments, text + 1, text[0]);
            item->SetComments(comments);
        }
        break;
    // Shows the index before the container's mapping, that is, the place in the displayed order
    // and not in the collection. A store is ignored.
    case kRowOrder:
        if (fill)
            _fillOrder(field, record.Unmapped());
        break;
    case kRowTexture: {
        auto* swatch = static_cast<CLayoutFilterColorItem*>(field);
        std::string path;
        if (fill) {
            // A failed read clears the path, so the swatch does not keep the file of an earlier
            // record.
            if (item->GetImageFile(&path) != 0)
                path.clear();
            swatch->SetFilePath(path);
        } else {
            swatch->GetFilePath(&path);
            item->SetImageFile(path, 0);
        }
        break;
    }
    }
    return true;
}

// Converts the index to the field's own type, since this row accepts any type. Narrow types wrap:
// index 300 in a type 3 field becomes 44. Types not listed set nothing.
void CLayoutFillFromColoration::_fillOrder(CLayoutFieldItem* field, int index)
{
    switch (field->GetFieldType()) {
    case 3: field->SetFieldAsByte(static_cast<unsigned char>(index)); break;
    case 4: field->SetFieldAsShort(static_cast<short>(index)); break;
    case 5: field->SetFieldAsUShort(static_cast<unsigned short>(index)); break;
    case 8: field->SetFieldAsLong(index); break;
    case 9: field->SetFieldAsULong(static_cast<uint32_t>(index)); break;
    case 12: field->SetFieldAsFloat(static_cast<float>(index)); break;
    case 13: field->SetFieldAsDouble(index); break;
    case 19: {
        unsigned char text[256];
        toPascal(std::to_string(index), text);
        field->SetFieldAsString(text);
        break;
    }
    default: break;
    }
}

// Only fills; _storeColor is the opposite direction. opacityPart is true for the Color and
// Gradient rows and selects the item's opacity-part getters. The caller has already checked that
// the field is a swatch, which the cast below relies on.
void CLayoutFillFromColoration::_exchangeColor(CLayoutFillRecord& record, bool opacityPart)
{
    auto* swatch = static_cast<CLayoutFilterColorItem*>(record.Field());
    CColorationItem* item = record.Item();
    // A texture item shows its image file, and the return skips both the colour and the ink set.
    if (record.Method() == kMethodTexture) {
        std::string path;
        if (item->GetImageFile(&path) != 0)
            path.clear();
        swatch->SetFilePath(path);
        return;
    }
    const unsigned char kind = static_cast<unsigned char>(item->GetChannelColorSpace());
    char profile[64] = {};
    item->GetChannelColorProfile(profile, sizeof profile);
    CColorationEXT* ext = mColoration->GetDataEXT();
    // The extension data may be absent; both info pointers are then passed as null.
    CProfileInfo* profileInfo = ext ? ext->GetProfileInfo() : nullptr;
    CProofingInfo* proofing = ext ? ext->GetProofingInfo() : nullptr;
    const uint8_t type = record.Type();
    // The field's type and class must both fit. A gradient type on a plain swatch matches neither
    // branch and sets no colour, but the ink set below is still filled.
    if (isGradientType(type) && isGradient(swatch)) {
        qorTypes::TGradient* gradient = opacityPart ? item->GetChannelGradientOpacityPart()
                                                    : item->GetChannelGradient();
        if (gradient)
            static_cast<CLayoutGradientItem*>(swatch)->SetFieldAsGradient(
                gradient, kind, profile, profileInfo, proofing);
    } else if (isColorType(type)) {
        unsigned char colour[4] = {};
        if (opacityPart)
            item->GetChannelColorOpacityPart(colour);
        else
            item->GetChannelColor(colour);
        swatch->SetFieldAsFilterColor(colour, kind, profile, profileInfo, proofing);
    }
    FillInkSet(swatch, item, 0);
}

void CLayoutFillFromColoration::_storeColor(CLayoutFillRecord& record, bool opacityPart)
{
    auto* swatch = static_cast<CLayoutFilterColorItem*>(record.Field());
    CColorationItem* item = record.Item();
    // A swatch in mode 1 carries an image file: the path is stored and the item is switched to the
    // texture method if it has another one. Colour, opacity and inks are left as they were.
    if (swatch->GetModeUse() == 1) {
        std::string path;
        swatch->GetFilePath(&path);
        item->SetImageFile(path, 0);
        if (item->GetChannelMethod() != kMethodTexture)
            item->SetChannelMethod(kMethodTexture);
        return;
    }
    const uint8_t type = record.Type();
    char profile[64] = {};
    unsigned char kind = 0;
    if (isGradientType(type) && isGradient(swatch)) {
        qorTypes::TGradient gradient;
        // Starting value taken from the field type, for example 109 gives 2. It is passed by
        // address, so the swatch can replace it before it is stored.
        kind = static_cast<unsigned char>(type - 107);
        static_cast<CLayoutGradientItem*>(swatch)->GetFieldAsGradient(&gradient, &kind, profile,
                                                                      sizeof profile);
        item->SetChannelGradient(&gradient, kind, profile, 1);
        // Through the Gradient row the opacity goes to 255 along with the new gradient;
        // FullGradient leaves the opacity alone. The colour branch below does the same for Color
        // and FullColor.
        if (opacityPart)
            item->SetOpacity(255);
    } else if (isColorType(type)) {
        unsigned char colour[4] = {};
        kind = static_cast<unsigned char>(type - 100);
        swatch->GetFieldAsFilterColor(colour, &kind, profile, sizeof profile);
        item->SetChannelColor(colour, kind, profile, 1);
        if (opacityPart)
            item->SetOpacity(255);
    }
    // An item that was disabled or textured would not use the new colour, so it becomes a multiply
    // item. Other methods are kept. The test uses the method read when the record was built.
    if (record.Method() == kMethodTexture || record.Method() == kMethodDisable)
        item->SetChannelMethod(kMethodMultiply);
    FillInkSet(swatch, item, 1);
}

// False only when the library has no data under the field's name. A value that is too short, or of
// a type the field cannot take, still returns true, so the field stays blank and the image data
// step is skipped.
bool CLayoutFillFromColoration::_fillColorLib(CLayoutFillRecord& record)
{
    CColorationItem* item = record.Item();
    CLayoutFieldItem* field = record.Field();
    unsigned char name[256];
    // The call gets a copy of the name, so the record's own name stays intact for the IsNamed test
    // further down.
    std::memcpy(name, record.Name(), sizeof name);
    unsigned int length = 0;
    unsigned char type = 0;
    const char* data = item->GetColorLibFieldDataAddr(name, &length, &type);
    if (!data)
        return false;
    // A value shorter than its type sets nothing.
    const unsigned int needed = neededBytes(type);
    if (needed == 0 || length < needed)
        return true;
    char profile[64] = {};
    item->GetChannelColorProfile(profile, sizeof profile);
    CColorationEXT* ext = mColoration->GetDataEXT();
    CProfileInfo* profileInfo = ext ? ext->GetProfileInfo() : nullptr;
    CProofingInfo* proofing = ext ? ext->GetProofingInfo() : nullptr;
    switch (type) {
    case 2: field->SetFieldAsBoolean(static_cast<unsigned char>(data[0])); break;
    case 3: field->SetFieldAsByte(static_cast<unsigned char>(data[0])); break;
    case 4: field->SetFieldAsShort(readValue<int16_t>(data)); break;
    case 5: field->SetFieldAsUShort(readValue<uint16_t>(data)); break;
    // Read as exactly 4 bytes, the size neededBytes checked, because long is 8 bytes on some
    // platforms.
    case 8: field->SetFieldAsLong(readValue<int32_t>(data)); break;
    case 9: field->SetFieldAsULong(readValue<uint32_t>(data)); break;
    case 12: field->SetFieldAsFloat(readValue<float>(data)); break;
    case 13: field->SetFieldAsDouble(readValue<double>(data)); break;
    case 16: field->SetFieldAsDate(readValue<uint32_t>(data)); break;
    case 17: field->SetFieldAsTime(readValue<uint32_t>(data)); break;
    case 19: {
        // A length byte beyond the stored value is cut to it.
        std::string text(data + 1, std::min<unsigned int>(static_cast<unsigned char>(data[0]),
                                                           length - 1));
        const short opacity = item->GetOpacity();
        // A name gets its opacity appended unless the item is fully opaque: opacity 128 is 50.2
        // percent, rounded to 50, so "Red" shows as "Red-50%". The later cut to 255 bytes can drop
        // this ending from a very long name.
        if (record.IsNamed("Name") && opacity != 255) {
            const long percent = std::lround(opacity * 100.0 / 255.0);
            text += "-" + std::to_string(percent) + "%";
        }
        unsigned char pascal[256];
        toPascal(text, pascal);
        field->SetFieldAsString(pascal);
        break;
    }
    default:
        // Here the type is that of the stored value, not the field's, so the field's class is
        // checked before each cast. The kind also comes from the stored type, while the profile is
        // the item's. A plain field gets nothing.
        if (isColorType(type) && isSwatch(field)) {
            unsigned char colour[4];
            std::memcpy(colour, data, sizeof colour);
            static_cast<CLayoutFilterColorItem*>(field)->SetFieldAsFilterColor(
                colour, static_cast<unsigned char>(type - 100), profile, profileInfo, proofing);
        } else if (isGradientType(type) && isGradient(field)) {
            qorTypes::TGradient gradient;
            std::memcpy(&gradient, data, sizeof gradient);
            static_cast<CLayoutGradientItem*>(field)->SetFieldAsGradient(
                &gradient, static_cast<unsigned char>(type - 107), profile, profileInfo,
                proofing);
        }
        break;
    }
    return true;
}

// Uses mColoration without a null check. It may be called only for a field taken from a record,
// since a record gets its field only when a collection was given.
void CLayoutFillFromColoration::_fillImageData(CLayoutFieldItem* field)
{
    ULayoutFillerIData::FillLayoutItem(field,
                                       reinterpret_cast<char*>(CStProperties::GetProperties()),
                                       reinterpret_cast<char*>(mColoration),
                                       CStProperties::GetIDataUserDoc(),
                                       mColoration->GetIDataContainer(),
                                       CStProperties::GetIDataUserSys());
}

void CLayoutFillFromColoration::FillInkSet(CLayoutFilterColorItem* element, CColorationItem* item,
                                           int direction)
{
    if (!element || !item)
        return;
    if (direction != 0) {
        // Both flags are needed to store inks; otherwise the item's inks are switched off and its
        // levels and opacity stay unchanged.
        if (element->IsInkSupported() && element->IsInkEnable()) {
            item->SetInkEnable(1);
            item->SetInkLevels(element->GetInkLevelsAddr());
            // Filling scales the levels by the opacity, so levels coming back from the swatch
            // already include it. Opacity 255 leaves levels unchanged on the next fill; keeping
            // the old value would scale them twice.
            item->SetOpacity(255);
        } else {
            item->SetInkEnable(0);
        }
        return;
    }
    // Inks show only when both the collection and the item have them enabled. Otherwise the swatch
    // is marked as not supporting them and its other ink settings are left alone.
    if (!mColoration || !mColoration->IsInkEnable() || !item->IsInkEnable()) {
        element->SetInkSupported(false);
        return;
    }
    element->SetInkSupported(true);
    qorTypes::TRipInkColors* inks = mColoration->GetInkColorsAddr();
    // Without ink colours the swatch still supports inks but has them switched off.
    if (!inks) {
        element->SetInkEnable(false);
        return;
    }
    qorTypes::TRipInkLevels levels;
    item->GetInkLevels(&levels);
    // The mask keeps the opacity within 0 to 255, so a scaled level always fits its byte.
    const unsigned int opacity = static_cast<unsigned int>(item->GetOpacity()) & 0xFF;
    // Bounds the loop to 32 levels whatever count the item reports; a negative count scales none.
    const int count = std::clamp<int>(levels.count, 0, 32);
    // Adding 255 before the shift makes opacity 255 keep a level exactly. Level 200 at opacity 128
    // gives (25600 + 255) >> 8 = 100, and opacity 0 gives 0. Only the local copy is scaled, not
    // the item.
    for (int i = 0; i < count; ++i)
        levels.level[i] = static_cast<uint8_t>((levels.level[i] * opacity + 255) >> 8);
    element->SetInkEnable(true);
    element->SetInkColors(inks);
    element->SetInkLevels(&levels);
}
