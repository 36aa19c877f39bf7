// UColorationReaders.cpp (qorColor)
// The record readers of the older coloration records, field by field.

#include "UColorationReaders.h"

#include "DataContainerBin.h"
#include "NColor.h"
#include "NColoration.h"
#include "NColorationItem.h"
#include "NColorations.h"
#include "NGradient.h"
#include "NInformation.h"
#include "NInkHead.h"
#include "NInkLevels.h"
#include "NInkSetting.h"
#include "NPath.h"
#include "NProfile.h"
#include "NProofing.h"
#include "NTexture.h"
#include "UInformationBin.h"
#include "URecordCursor.h"

#include "qorCMM.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Turns older binary coloration records into attributes of the XML-backed colour objects. Each
// loader walks its bytes with a URecordCursor and, on success, reports through consumed how many
// it used, which lets an enclosing loader step to the next record. A coloration record contains
// item records and an information block; its extension contains a profile record, a proofing
// record and item extensions. The order of the cursor calls is the record layout, so a field must
// be read or skipped even when its value is not kept.
constexpr int kVersion1 = 0x10000;
constexpr int kVersion2 = 0x20000;
// Field sizes include the length byte, so 33 bytes hold up to 32 characters.
constexpr size_t kStr32 = 33;
constexpr size_t kStr255 = 256;
constexpr long kProfileSearch = 0x70F01;

// A code read from a record and the attribute text it stands for.
struct CodeText
{
    int code;
    const char* text;
};

const CodeText kBlendMethods[] = {
    {1, "Disable"}, {2, "Add"}, {3, "Multiply"}, {4, "Pigment"},
    {5, "Corrosion"}, {6, "Texture"}, {7, "Normal"},
};
const CodeText kIntents[] = {
    {-2, "NoConversion"}, {-1, "Default"}, {0, "Perceptual"}, {1, "Saturation"},
    {2, "Relative"}, {3, "Absolute"}, {4, "Matching"},
};
// These codes differ from the native ones: CMYK is 2 here and 4 natively, so they cannot be passed
// to NColor as they are.
const CodeText kSpaces[] = {{0, "RGB"}, {2, "CMYK"}, {3, "LAB"}};
// The -1 row matches only when the byte is read as signed; read as unsigned it would be 255 and
// set nothing.
const CodeText kTriState[] = {{1, "Y"}, {0, "N"}, {-1, "D"}};
const CodeText kLocations[] = {{0, "Embeded"}, {1, "Local"}, {2, "Remote"}};
const CodeText kRepeatModes[] = {{0, "Infinite"}, {1, "Repeatsize"}, {2, "Fullrapport"}};
const CodeText kUnits[] = {
    {0, "pixels"}, {1, "point"}, {2, "inch"}, {3, "millimeter"},
    {4, "centimeter"}, {5, "pica"}, {6, "repeat"}, {7, "meter"},
};

// The item record's colour-space codes and the native spaces of its gradient; 0 for another.
unsigned nativeSpace(int code)
{
    // Code 2 gives 4, for example, while 1 has no row and gives 0, on which the item loader stops
    // with -1.
    static const struct { int code; unsigned space; } kSpaces[] = {{0, 1}, {2, 4}, {3, 3}};
    for (const auto& row : kSpaces) {
        if (row.code == code)
            return row.space;
    }
    return 0;
}

// The table size is deduced from the array, so an added row is searched without a count to update.
template <size_t N>
const char* textOf(const CodeText (&table)[N], int code)
{
    for (const CodeText& row : table) {
        if (row.code == code)
            return row.text;
    }
    return nullptr;
}

void setText(NColorBaseXML& object, const std::string& name, const std::string& value)
{
    // Callers in this file that hold plain character data wrap it in std::string to choose this
    // overload over the NString one.
    NString text(value, 4);
    object.SetAttributeForKey(name, text);
}

void setText(NColorBaseXML& object, const std::string& name, NString value)
{
    object.SetAttributeForKey(name, value);
}

// Sets the attribute when the code is in the table; another code sets nothing.
template <size_t N>
void setCoded(NColorBaseXML& object, const std::string& name, const CodeText (&table)[N],
              int code)
{
    if (const char* text = textOf(table, code))
        setText(object, name, std::string(text));
}

void setFlag(NColorBaseXML& object, const std::string& name, unsigned char flag)
{
    setText(object, name, std::string(flag != 0 ? "Y" : "N"));
}

void report(size_t* consumed, const URecordCursor& cursor)
{
    if (consumed != nullptr)
        *consumed = cursor.Used();
}

// A version that the reader does not know: only the version field is used.
int skipVersion(size_t* consumed)
{
    // The result is 0, so an unknown version counts as a success that sets nothing, and the caller
    // goes on four bytes later.
    if (consumed != nullptr)
        *consumed = 4;
    return 0;
}

// Little-endian numbers of blocks copied from memory.
uint32_t littleEndian(const unsigned char* p, int count)
{
    // Starts from the last byte and shifts upwards: bytes 34 12 in hex give 0x12 and then 0x1234.
    // A count above 4 would push high bytes out of the 32 bits, so eight-byte values are read in
    // two halves.
    uint32_t value = 0;
    for (int i = count - 1; i >= 0; --i)
        value = value << 8 | p[i];
    return value;
}

// The 256-step gradient of an item record's gradient block.
NGradient gradientFromBlock(const unsigned char* block, unsigned space, bool invertCMYK,
                            int engine)
{
    // The block holds 256 colours of four bytes each, followed at offset 1024 by 256 marker bytes.
    // In a three-component space the fourth byte of each colour is not read.
    const unsigned components = space == 4 ? 4 : 3;
    NGradient gradient(256, space);
    for (unsigned k = 0; k < 256; ++k) {
        // Only steps marked 0xFF are given a colour; the marker of step k sits at 1024 + k, its
        // colour at 4 * k.
        if (block[1024 + k] != 0xFF)
            continue;
        unsigned char bytes[4];
        for (unsigned c = 0; c < components; ++c) {
            const unsigned char stored = block[4 * k + c];
            // With inversion a stored 255 becomes 0 and a stored 55 becomes 200.
            bytes[c] = invertCMYK ? static_cast<unsigned char>(255 - stored) : stored;
        }
        gradient.SetColor(k, NColor(space, components, bytes), engine);
    }
    return gradient;
}

// The information text "[name|kind|value]..." set as the element's text through SetData.
void setInformationText(NInformation& info, const std::string& element, const std::string& text)
{
    // SetData takes an element, not bare text, so the text is first wrapped in a one-element
    // document.
    NXML document;
    document.Create(element);
    document.SetValueForKey(element, NString(text, 0).Data(4));
    info.SetData(document);
}

// The value of a colour-library entry as text by its new type; false for a type it cannot
// format or a value shorter than the type needs.
bool formatLibValue(int type, const unsigned char* value, uint32_t length, std::string& out)
{
    // Checked before any byte of the value is read; bytes beyond what the type needs are ignored.
    auto need = [length](uint32_t bytes) { return length >= bytes; };
    switch (type) {
    case 2:
        if (!need(1))
            return false;
        out = value[0] != 0 ? "Y" : "N";
        return true;
    case 3:
        if (!need(1))
            return false;
        // The signed cast makes byte 0xFF read as -1 instead of 255.
        out = std::to_string(static_cast<signed char>(value[0]));
        return true;
    case 4:
        if (!need(2))
            return false;
        // The cast to 16 bits brings the sign back: bytes FF FF give -1 here and 65535 in the
        // unsigned case below.
        out = std::to_string(static_cast<int16_t>(littleEndian(value, 2)));
        return true;
    case 5:
        if (!need(2))
            return false;
        out = std::to_string(littleEndian(value, 2));
        return true;
    case 8:
        if (!need(4))
            return false;
        out = std::to_string(static_cast<int32_t>(littleEndian(value, 4)));
        return true;
    case 9:
        if (!need(4))
            return false;
        out = std::to_string(littleEndian(value, 4));
        return true;
    case 12: {
        if (!need(4))
            return false;
        // Building the bits as an integer first makes the result independent of the machine's byte
        // order, and memcpy moves them into the float without breaking aliasing rules.
        const uint32_t bits = littleEndian(value, 4);
        float number;
        std::memcpy(&number, &bits, sizeof number);
        out = NString::StringWithDouble(number, 2);
        return true;
    }
    case 13: {
        if (!need(8))
            return false;
        // The upper half comes from bytes 4 to 7. It is widened before the shift, because shifting
        // a 32-bit value by 32 is undefined.
        const uint64_t bits = static_cast<uint64_t>(littleEndian(value + 4, 4)) << 32 |
                              littleEndian(value, 4);
        double number;
        std::memcpy(&number, &bits, sizeof number);
        out = NString::StringWithDouble(number, 2);
        return true;
    }
    case 19:
    case 130:
        out = UInformationBin::PascalValue(reinterpret_cast<const char*>(value),
                                           static_cast<int>(length)).Data();
        return true;
    default:
        // One such entry makes UColorLibData::LoadFromStream reject the whole block with -3.
        return false;
    }
}

bool skippedLibEntry(const std::string& name)
{
    // These entries are passed over before their type is looked at, so a value that could not be
    // formatted does no harm under one of these names. The comparison is case-sensitive.
    static const char* const kSkipped[] = {"Color", "Gradient", "Channel", "Profile",
                                           "InkLevels"};
    for (const char* skipped : kSkipped) {
        if (name == skipped)
            return true;
    }
    return false;
}

void readLockBits(URecordCursor& cursor, NColoration* coloration)
{
    cursor.Need(512, "lock bits");
    const unsigned char* bits = reinterpret_cast<const unsigned char*>(cursor.Here());
    for (unsigned k = 0; k < coloration->Size(0); ++k) {
        // The highest bit comes first: item 10 is bit 0x20 of byte 1. Items from 4096 on have no
        // bit and are set to unlocked; testing the range first keeps the index inside the 512
        // bytes.
        const bool locked = k < 512 * 8 && (bits[k / 8] & (0x80 >> (k % 8))) != 0;
        setFlag(*coloration->GetAt(k), "LockEdit", locked ? 1 : 0);
    }
    // The field has a fixed size, so all of it is passed over however few items there are.
    cursor.Skip(512, "lock bits");
}

// The profile of an item extension: by name, from the coloration's reference for the same
// space, or through the resolver.
void* itemProfile(NColorationItem* item, NString name, int useProfile,
                  NProfile* colorationProfile, NameResolver resolver, void* context)
{
    // Sources are tried in turn and null comes back when none gives a profile. A handle that is
    // returned belongs to the caller, who must close it.
    void* profile = nullptr;
    if (useProfile == 1) {
        // With code 1 the coloration's reference is not consulted, even if the item's name is
        // empty or fails to load.
        if (!name.Empty())
            profile = qorCMM_LoadProfileFromName(name.DataBOM(4).c_str(), kProfileSearch);
    }
    else if (colorationProfile != nullptr
             && colorationProfile->Space() == static_cast<int>(item->GradientAddr()->Space())) {
        // A name stored in the coloration's reference replaces the item's own, so the resolver
        // below is then asked for that name as well.
        NString stored;
        if (colorationProfile->AttributeForKey("ProfileName", stored))
            name = stored;
        if (!name.Empty())
            profile = qorCMM_LoadProfileFromName(name.DataBOM(4).c_str(), kProfileSearch);
    }
    // The last resort, used when loading by name gave nothing or was not tried because the spaces
    // differ; without a name there is nothing to ask for.
    if (profile == nullptr && resolver != nullptr && !name.Empty()) {
        const std::string asked = name.DataBOM(4);
        char* resolved = nullptr;
        if (resolver(asked.c_str(), asked.c_str(), &resolved, context) > 0 && resolved != nullptr)
            profile = qorCMM_LoadProfileFromFile(NPath(resolved).DataBOM().c_str());
        // The resolver must allocate its result with malloc, since it is released with free,
        // whether or not a profile was loaded from it. A null pointer is fine here.
        std::free(resolved);
    }
    return profile;
}

std::string originText(double value, int unit)
{
    NString number;
    number.InitWithDoubleFP(value);
    // An unknown unit leaves just the number and a trailing space; unit 3 ends the text in
    // "millimeter", the form the texture defaults use.
    const char* name = textOf(kUnits, unit);
    return number.Data(4) + " " + (name != nullptr ? name : "");
}

}   // namespace

// ---- set records ----

int UColorationsData::LoadFromStream(const char* data, size_t length, NColorations* set,
                                     size_t* consumed)
{
    URecordCursor cursor(data, length);
    const int version = cursor.Int("set version");
    // Version 0 is accepted here as well and shares the layout of 0x10000.
    if (version != 0 && version != kVersion1)
        return skipVersion(consumed);
    const NString name = cursor.Pascal(kStr32, "set name");
    const unsigned char composite = cursor.Byte("composite flag");
    cursor.Byte("set flag");
    cursor.Skip(989, "set reserve");
    setText(*set, "Name", name);
    setFlag(*set, "UseCompositeChannels", composite);
    report(consumed, cursor);
    return 0;
}

int UColorationsEXTData::LoadFromStream(const char* data, size_t length, NColorations*,
                                        size_t* consumed)
{
    URecordCursor cursor(data, length);
    if (cursor.Int("set extension version") != kVersion1)
        return skipVersion(consumed);
    // Nothing from this record is kept; its fields are walked through so that consumed covers
    // them.
    cursor.Pascal(kStr32, "set extension name");
    cursor.Pascal(kStr255, "set extension text");
    cursor.Skip(768, "set extension reserve");
    report(consumed, cursor);
    return 0;
}

// ---- coloration record ----

int UColorationData::LoadFromStream(const char* data, size_t length, NColoration* coloration,
                                    size_t* consumed, int engine)
{
    URecordCursor cursor(data, length);
    const int version = cursor.Int("coloration version");
    if (version != kVersion1 && version != kVersion2)
        return skipVersion(consumed);
    setText(*coloration, "Name", cursor.Pascal(kStr32, "coloration name"));
    // The inner call reads the length of the handle data, and Skip then passes over that many
    // bytes.
    cursor.Skip(static_cast<uint32_t>(cursor.Int("coloration handle")), "coloration handle");
    const unsigned short count = cursor.UShort("item count");
    // Drops the items already held, so loading into a used coloration does not append to them.
    coloration->Clear();
    for (unsigned i = 0; i < count; ++i) {
        NColorationItem item;
        size_t used = 0;
        // Item records vary in length, so each loader call gets all the remaining bytes and tells
        // in used how many were its own.
        const int result = UColorationItemData::LoadFromStream(cursor.Here(), cursor.Left(),
                                                               &item, &used, engine);
        // An item with an unknown colour space ends the load: the items before it stay in the
        // coloration, the fields after it are not read, and consumed covers the bytes up to that
        // point.
        if (result != 0) {
            cursor.Skip(used, "item");
            report(consumed, cursor);
            return result;
        }
        cursor.Skip(used, "item");
        coloration->PushBack(&item);
    }
    setText(*coloration, "Comments", cursor.Pascal(kStr255, "coloration comments"));
    const uint32_t infoLength = static_cast<uint32_t>(cursor.Int("information length"));
    cursor.Need(infoLength, "information");
    NIData information = coloration->Information();
    size_t used = 0;
    // Neither the result nor used is looked at. The cursor moves by infoLength below, so the next
    // field is found whatever the container itself took up.
    UContainerData::LoadFromStream(cursor.Here(), infoLength, &information, &used);
    coloration->SetInformation(information);
    cursor.Skip(infoLength, "information");
    if (version == kVersion2) {
        static const char* const kIntegers[] = {"BackPredominance", "ForePredominance",
                                                "DarkPredominance", "SupportDensity", "MaxInk"};
        // Each name is both the attribute to set and the field label for the cursor, and the array
        // order is the order in the record.
        for (const char* name : kIntegers)
            coloration->SetAttributeForKey(name, cursor.Int(name));
        // Any code but 1 gives "Methods", unlike the table-driven attributes, which an unknown
        // code leaves unset.
        setText(*coloration, "SimulationType",
                std::string(cursor.Int("simulation type") == 1 ? "Production" : "Methods"));
        coloration->SetAttributeForKey("DarkMode", cursor.Int("dark mode"));
        setFlag(*coloration, "LockEdit", cursor.Byte("lock flag"));
        // The bits are dealt out by item index, so the items must already have been pushed.
        readLockBits(cursor, coloration);
        setCoded(*coloration, "Location", kLocations, cursor.Int("location"));
    }
    report(consumed, cursor);
    return 0;
}

int UColorationData::NameFromStream(const char* data, size_t length, NString& name)
{
    URecordCursor cursor(data, length);
    const int version = cursor.Int("coloration version");
    // An unknown version leaves name as the caller set it, and the result is 0 either way.
    if (version == kVersion1 || version == kVersion2)
        name = cursor.Pascal(kStr32, "coloration name");
    return 0;
}

// ---- item record ----

int UColorationItemData::LoadFromStream(const char* data, size_t length, NColorationItem* item,
                                        size_t* consumed, int engine)
{
    URecordCursor cursor(data, length);
    const int version = cursor.Int("item version");
    if (version != kVersion1 && version != kVersion2)
        return skipVersion(consumed);
    item->SetAttributeForKey("ChannelNo", static_cast<int>(cursor.Short("channel number")));
    setText(*item, "ChannelName", cursor.Pascal(kStr32, "channel name"));
    // The block precedes the space code needed to interpret it, so only its address is kept for
    // now. Of the 1504 bytes, the first 1280 are read later.
    cursor.Need(1504, "gradient block");
    const unsigned char* block = reinterpret_cast<const unsigned char*>(cursor.Here());
    cursor.Skip(1504, "gradient block");
    const unsigned space = nativeSpace(cursor.Short("colour space"));
    if (space == 0) {
        // The channel number and name are already set at this point, but no gradient is.
        report(consumed, cursor);
        return -1;
    }
    item->SetAttributeForKey("Opacity", static_cast<int>(cursor.UShort("opacity")));
    setCoded(*item, "Method", kBlendMethods, cursor.Short("blend method"));
    setFlag(*item, "Visible", cursor.Byte("visible flag"));
    cursor.Skip(static_cast<uint32_t>(cursor.Int("item handle")), "item handle");
    const uint32_t libLength = static_cast<uint32_t>(cursor.Int("colour-library length"));
    if (libLength != 0) {
        cursor.Need(libLength, "colour-library block");
        NInformation library = item->Information();
        size_t used = 0;
        const int result = UColorLibData::LoadFromStream(cursor.Here(), libLength, &library,
                                                         &used);
        // Leaves by throwing the int -3, which goes past the check of returned codes in
        // UColorationData::LoadFromStream; callers have to catch an int.
        if (result != 0)
            throw result;
        item->SetInformation(library);
        cursor.Skip(used, "colour-library block");
    }
    if (version == kVersion2) {
        setFlag(*item, "LockEdit", cursor.Byte("item lock"));
        cursor.Skip(1024, "item reserve");
    }
    if (version == kVersion1)
        item->SetEngine(engine);
    // Built last, once the space is known. Only CMYK records of version 1 store their components
    // inverted, so a stored 0 there becomes 255.
    NGradient gradient = gradientFromBlock(block, space, version == kVersion1 && space == 4,
                                           engine);
    item->SetGradient(gradient, nullptr);
    report(consumed, cursor);
    return 0;
}

// ---- information blocks ----

int UContainerData::LoadFromStream(const char* data, size_t length, NInformation* info,
                                   size_t* consumed)
{
    URecordCursor cursor(data, length);
    const uint32_t areaLength = static_cast<uint32_t>(cursor.Int("container length"));
    cursor.Need(areaLength, "container");
    // An empty container leaves the information as it was.
    if (areaLength != 0) {
        DataContainerBin container;
        // The container is handed over from its length field on, hence the four bytes added back
        // to areaLength.
        container.LoadFromStream(data, 4 + static_cast<size_t>(areaLength));
        std::string text;
        char* element = container.GetAddress();
        unsigned char name[256];
        int size = 0;
        char* value = nullptr;
        // The call returns the distance to the next item, and zero or a negative result ends the
        // walk.
        for (int step; (step = container.GetNextItemPtr(element, nullptr, nullptr, name, &size,
                                                          &value)) > 0;
             element += step) {
            // The name is a Pascal string: name[0] is its length and the characters start at name
            // + 1. Every item is written with type 19, so a name Ink with value Red gives
            // "[Ink|19|Red]".
            text += "[" + std::string(reinterpret_cast<const char*>(name + 1), name[0]) +
                    "|19|" + UInformationBin::PascalValue(value, size).Data() + "]";
        }
        setInformationText(*info, "IData", text);
    }
    cursor.Skip(areaLength, "container");
    report(consumed, cursor);
    return 0;
}

int UColorLibData::LoadFromStream(const char* data, size_t length, NInformation* info,
                                  size_t* consumed)
{
    URecordCursor cursor(data, length);
    const int32_t total = cursor.Int("colour-library length");
    // The length counts its own four bytes, so 4 is an empty block and anything smaller is
    // malformed.
    if (total < 4)
        return -3;
    cursor.Need(static_cast<size_t>(total) - 4, "colour-library block");
    // A second cursor confined to the block keeps an entry from reading into the data behind it,
    // and its Left reaches zero at the end of the block.
    URecordCursor entries(cursor.Here(), static_cast<size_t>(total) - 4);
    std::string text;
    // A truncated entry also ends in -3. Since the text is handed over only after the loop, the
    // information keeps its old content on failure.
    try {
        while (entries.Left() > 0) {
            const unsigned char oldType = entries.Byte("entry type");
            const unsigned char nameLength = entries.Byte("entry name");
            entries.Need(nameLength, "entry name");
            const std::string name(entries.Here(), nameLength);
            entries.Skip(nameLength, "entry name");
            const uint32_t valueLength = static_cast<uint32_t>(entries.Int("value length"));
            entries.Need(valueLength, "entry value");
            const unsigned char* value = reinterpret_cast<const unsigned char*>(entries.Here());
            // Moves past the value before the name is examined, so that continue lands on the next
            // entry; value still points at the bytes.
            entries.Skip(valueLength, "entry value");
            if (skippedLibEntry(name))
                continue;
            const int type = DataTypev1tov3(static_cast<int>(valueLength), oldType);
            std::string formatted;
            if (!formatLibValue(type, value, valueLength, formatted))
                return -3;
            text += "[" + name + "|" + std::to_string(type) + "|" + formatted + "]";
        }
    }
    catch (const QorDataFormatException&) {
        return -3;
    }
    cursor.Skip(static_cast<size_t>(total) - 4, "colour-library block");
    // A block without entries leaves the information untouched, whereas one whose entries were all
    // passed over sets an empty text.
    if (total > 4)
        setInformationText(*info, "ColorLibData", text);
    report(consumed, cursor);
    return 0;
}

int UColorLibData::DataTypev1tov3(int valueLength, unsigned char oldType)
{
    // Some old codes are split by value length. Old type 9 stays 9 with four bytes and is
    // formatted as an unsigned integer; with eight it becomes 13 and is read as a double. Old type
    // 6 becomes 8 unless the value has three bytes, and then formatLibValue refuses it. Codes
    // without a case, such as 2 to 5, pass through.
    switch (oldType) {
    case 6: return valueLength == 3 ? 6 : 8;
    case 7: return valueLength == 3 ? 7 : 9;
    case 9: return valueLength == 4 ? 9 : 13;
    case 10: return 19;
    case 12: return 16;
    case 13: return valueLength == 8 ? 13 : 17;
    case 14: return valueLength == 10 ? 14 : 18;
    case 15: return 18;
    case 21: return 23;
    case 27: return valueLength == 8 ? 10 : 27;
    case 28: return valueLength == 8 ? 11 : 28;
    default: return oldType;
    }
}

// ---- profile and proofing records ----

int UProfileInfoData::LoadFromStream(const char* data, size_t length, NProfile* profile,
                                     size_t* consumed)
{
    URecordCursor cursor(data, length);
    // The version is read to move the cursor but not tested, so any value is taken to have this
    // layout.
    cursor.Int("profile version");
    setText(*profile, "ProfileName", cursor.Text(64, "profile name"));
    setCoded(*profile, "Intent", kIntents, cursor.Int("intent"));
    setCoded(*profile, "Space", kSpaces, cursor.Short("profile space"));
    setCoded(*profile, "BlackPoint", kTriState, cursor.SignedByte("black point"));
    setFlag(*profile, "PreserveColors", cursor.Byte("preserve colours"));
    cursor.Skip(996, "profile reserve");
    report(consumed, cursor);
    return 0;
}

int UProofingInfoData::LoadFromStream(const char* data, size_t length, NProofing* proofing,
                                      size_t* consumed)
{
    URecordCursor cursor(data, length);
    cursor.Int("proofing version");
    setText(*proofing, "ProfileName", cursor.Text(64, "proofing name"));
    setCoded(*proofing, "Intent", kIntents, cursor.Int("intent"));
    setCoded(*proofing, "BlackPoint", kTriState, cursor.SignedByte("black point"));
    setCoded(*proofing, "WhitePaper", kTriState, cursor.SignedByte("white paper"));
    setCoded(*proofing, "BlackInk", kTriState, cursor.SignedByte("black ink"));
    setFlag(*proofing, "ShowGammut", cursor.Byte("gamut flag"));
    // Kept in a variable because it decides both the attribute and how many of the colour bytes
    // count.
    const short space = cursor.Short("gamut space");
    setCoded(*proofing, "GammutSpace", kSpaces, space);
    cursor.Need(4, "gamut colour");
    const unsigned char* colour = reinterpret_cast<const unsigned char*>(cursor.Here());
    // CMYK uses four bytes, RGB and LAB three, so bytes 255, 0, 0, 9 in space 0 give "255,0,0". An
    // unknown space gives 0 and leaves "GammutColor" unset.
    const int count = space == 2 ? 4 : (space == 0 || space == 3) ? 3 : 0;
    if (count > 0) {
        std::string text;
        for (int i = 0; i < count; ++i)
            text += (i > 0 ? "," : "") + std::to_string(colour[i]);
        setText(*proofing, "GammutColor", text);
    }
    // The record reserves four bytes for the colour whatever the space.
    cursor.Skip(4, "gamut colour");
    setFlag(*proofing, "Active", cursor.Byte("active flag"));
    setFlag(*proofing, "PreserveColors", cursor.Byte("preserve colours"));
    cursor.Skip(996, "proofing reserve");
    report(consumed, cursor);
    return 0;
}

// ---- coloration extension ----

int UColorationEXTData::LoadFromStream(const char* data, size_t length, NColoration* coloration,
                                       size_t* consumed, NameResolver resolver, void* context,
                                       int engine)
{
    URecordCursor cursor(data, length);
    if (cursor.Int("extension version") != kVersion1)
        return skipVersion(consumed);
    setText(*coloration, "Name", cursor.Pascal(kStr32, "extension name"));
    size_t used = 0;
    // This object outlives the SetProfile call on purpose: the item extensions below compare their
    // space with it and may take its name.
    NProfile profile = coloration->Profile();
    UProfileInfoData::LoadFromStream(cursor.Here(), cursor.Left(), &profile, &used);
    cursor.Skip(used, "profile record");
    coloration->SetProfile(profile);
    NProofing proofing = coloration->Proofing();
    UProofingInfoData::LoadFromStream(cursor.Here(), cursor.Left(), &proofing, &used);
    cursor.Skip(used, "proofing record");
    coloration->SetProofing(proofing);
    cursor.Byte("extension flag");
    const unsigned short count = cursor.UShort("item count");
    const unsigned held = coloration->Size(0);
    // Items already held decide how many records are read and are updated in place. The stored
    // count matters only for an empty coloration, where items are created from the records.
    const unsigned records = held > 0 ? held : count;
    for (unsigned i = 0; i < records; ++i) {
        NColorationItem fresh;
        NColorationItem* item = held > 0 ? coloration->GetAt(i) : &fresh;
        UColorationItemEXTData::LoadFromStream(cursor.Here(), cursor.Left(), item, &used,
                                               &profile, resolver, context, engine);
        cursor.Skip(used, "item extension");
        // Added only after its record has been read, so the item goes in with its attributes set.
        if (held == 0)
            coloration->PushBack(&fresh);
    }
    setText(*coloration, "Password", cursor.Text(32, "edit password"));
    const unsigned char inkFlag = cursor.Byte("ink-settings flag");
    // Read before the flag is tested, because the name takes up its place in the record either
    // way.
    const NString inkScheme = cursor.Text(64, "ink-scheme name");
    if (inkFlag != 0) {
        NInkSetting setting = coloration->InkSetting();
        setText(setting, "Name", inkScheme);
        coloration->SetInkSetting(setting);
    }
    cursor.Skip(927, "extension reserve");
    report(consumed, cursor);
    return 0;
}

int UColorationEXTData::NameFromStream(const char* data, size_t length, NString& name)
{
    URecordCursor cursor(data, length);
    // As in the coloration record, an unknown version leaves name unchanged and still returns 0.
    if (cursor.Int("extension version") == kVersion1)
        name = cursor.Pascal(kStr32, "extension name");
    return 0;
}

int UColorationItemEXTData::LoadFromStream(const char* data, size_t length,
                                           NColorationItem* item, size_t* consumed,
                                           NProfile* colorationProfile, NameResolver resolver,
                                           void* context, int engine)
{
    URecordCursor cursor(data, length);
    if (cursor.Int("item extension version") != kVersion1) {
        cursor.Skip(2161, "item extension");
        report(consumed, cursor);
        return 0;
    }
    item->SetAttributeForKey("ChannelNo", static_cast<int>(cursor.Short("channel number")));
    setText(*item, "ChannelName", cursor.Pascal(kStr32, "channel name"));
    item->SetEngine(engine);
    const NString profileName = cursor.Text(64, "item profile name");
    setText(*item, "ProfileName", profileName);
    const int useProfile = cursor.Int("use profile");
    setText(*item, "UseProfile", std::string(useProfile == 1 ? "Y" : "N"));
    if (void* profile = itemProfile(item, profileName, useProfile, colorationProfile, resolver,
                                    context)) {
        NGradient gradient = item->Gradient();
        gradient.Assign(profile);
        item->SetGradient(gradient, nullptr);
        // The handle from itemProfile is owned here, so it is closed once the gradient has been
        // assigned from it.
        qorCMM_CloseProfile(&profile);
    }

    NTexture texture = item->Texture();
    const NString path = cursor.Pascal(kStr255, "texture file");
    if (!path.Empty())
        setText(texture, "Path", path);
    setCoded(texture, "RepeatMode", kRepeatModes, cursor.Int("repeat mode"));
    // Both numbers come before both units in the record, so the four values are read first and
    // joined into texts afterwards.
    const double originH = cursor.Double("horizontal origin");
    const double originV = cursor.Double("vertical origin");
    const short unitH = cursor.Short("horizontal unit");
    const short unitV = cursor.Short("vertical unit");
    setText(texture, "OriginH", originText(originH, unitH));
    setText(texture, "OriginV", originText(originV, unitV));
    const double scale = cursor.Double("scale");
    // The stored factor becomes a percentage: 0.5 gives 50, and 0 is taken as full size, 100.
    texture.SetAttributeForKey("Scale", scale == 0.0 ? 100.0 : scale * 100.0);
    // Without a file the texture values are dropped; they were read all the same to bring the
    // cursor to the transparency.
    if (!path.Empty())
        item->SetTexture(texture);
    // The stored scale runs the other way: 55 gives 200 and 255 gives 0. Clamping first keeps the
    // result within 0 to 255, so 300 also gives 0.
    item->SetAttributeForKey("Transparency",
                            255 - std::clamp(cursor.Int("transparency"), 0, 255));

    const unsigned char inkFlag = cursor.Byte("ink-levels flag");
    // The 66 bytes are a 16-bit count, 32 head IDs from offset 2 and 32 levels from offset 34.
    cursor.Need(66, "ink levels");
    const unsigned char* levels = reinterpret_cast<const unsigned char*>(cursor.Here());
    cursor.Skip(66, "ink levels");
    if (inkFlag != 0) {
        const int16_t stored = static_cast<int16_t>(littleEndian(levels, 2));
        // Keeps the loop inside the two 32-byte arrays: a stored 40 is cut to 32, and a negative
        // count means no heads.
        const int count = stored < 0 ? 0 : stored > 32 ? 32 : stored;
        NInkLevels inkLevels = item->InkLevels();
        for (int i = 0; i < count; ++i) {
            NInkHead head;
            head.SetAttributeForKey("ID", static_cast<int>(levels[2 + i]));
            head.SetAttributeForKey("Level", static_cast<int>(levels[34 + i]));
            inkLevels.PushBack(&head);
        }
        item->SetInkLevels(inkLevels);
    }
    // Read in any case to advance the cursor, but an empty text does not overwrite comments the
    // item already has.
    const NString comments = cursor.Text(256, "item comments");
    if (!comments.Empty())
        setText(*item, "Comments", comments);
    cursor.Skip(1439, "item extension reserve");
    report(consumed, cursor);
    return 0;
}
