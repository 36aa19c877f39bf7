// UXcmColorationWriter.cpp (qorOlderLayer)
// XCM writing: the set, its colorations and items, their settings, ink levels and image data.

#include "UXcmColoration.h"

#include "CColoration.h"
#include "CColorationItem.h"
#include "CColorationItemEXT.h"
#include "CColorations.h"
#include "CDataContainer.h"
#include "CProfileInfo.h"
#include "CProofingInfo.h"
#include "CStPrefColorSettings.h"
#include "CStProfileList.h"
#include "CStreamData.h"
#include "NDataContainerArray.h"
#include "NPath.h"
#include "NXML.h"
#include "TProfileDesc.h"
#include "ULayoutFillerIData.h"
#include "UXcmValues.h"
#include "qorTypes.h"

#include <cstring>
#include <sstream>
#include <vector>

using namespace xcm;

namespace
{

// "All writer options" of the older interface: indentation and the declaration.
const unsigned long kAllWriterOptions = 3;

// The first byte is the length, so 3,'R','e','d' gives "Red"; a zero length gives an empty string,
// and zero bytes inside the text survive because no terminator is looked for.
std::string pascalText(const unsigned char* pascal)
{
    return std::string(reinterpret_cast<const char*>(pascal + 1), pascal[0]);
}

std::string number(long value) { return std::to_string(value); }

// Each builder makes a document whose root is its element, sharing the parent's names.
void begin(NXML& element, const char* name, Poco::XML::NamePool* pool)
{
    if (element.Create(name, pool) != 0)
        fail();
}

void set(NXML& element, const char* name, const std::string& value)
{
    if (!element.SetAttributeForKey(element.GetMainKey(), name, value))
        fail();
}

// The element's text; set before its attributes, which a new text drops.
void setText(NXML& element, const std::string& text)
{
    if (!element.SetValueForKey(element.GetMainKey(), text))
        fail();
}

// The code is turned into its word from the table, whose size N comes from the array itself. A
// code with no word stops the save, so an unknown setting is not written as a bare number or left
// out unnoticed.
template <size_t N>
void setWord(NXML& element, const char* name, const Word (&table)[N], long code)
{
    const char* word = codeWord(table, static_cast<int>(code));
    if (!word)
        fail();
    set(element, name, word);
}

// A new child element, built by `body` and appended; a builder's non-zero result is thrown.
template <class Body>
void appendBuilt(NXML& parent, Body body)
{
    auto* sub = new NXML;
    NDataContainerArray one;
    one.push_back(sub);
    // The placeholder root gives the child the parent's name pool before the body runs. The Save
    // methods call begin with element.Pool(), taken from this very element, and then replace "x"
    // with the real name.
    sub->Create("x", parent.Pool());
    // The body runs before the insert, so a child whose builder fails is not attached to the
    // parent.
    if (int r = body(*sub))
        fail(r);
    if (!parent.InsertObjectsIntoKey(parent.GetMainKey(), one))
        fail();
}

// An empty name writes neither attribute. Otherwise ProfileName is written even when the profile
// list doesn't know the name, while Alias needs a match and carries just the file name of the
// profile's path, without its folders.
void profileAttributes(NXML& element, const std::string& name)
{
    if (name.empty())
        return;
    set(element, "ProfileName", toUTF8(name));
    TProfileDesc descriptor;
    if (CStProfileList::GetProfileItemByName(NString(name, kMacRoman).DataBOM(kUTF8), &descriptor,
                                             true, -1))
        set(element, "Alias", NPath(std::string(descriptor.path)).GetFileName().Data(kUTF8));
}

// Gradient as text: the components of a stop joined by commas, then '@' and its tone, with ';'
// between stops. With three values, a white stop at tone 0 and a black one at 255 become
// "255,255,255@0;0,0,0@255".
std::string stops(const qorTypes::TGradient& gradient, int values)
{
    std::string text;
    for (int tone = 0; tone < 256; ++tone) {
        // A tone counts as a stop when its mark is 255; tones with other marks are left out of the
        // text.
        if (gradient.marks[tone] != 255)
            continue;
        if (!text.empty())
            text += ';';
        for (int i = 0; i < values; ++i) {
            if (i)
                text += ',';
            text += number(gradient.colors[tone][i]);
        }
        text += '@' + number(tone);
    }
    return text;
}

// Value with two decimals, a blank and the unit's name. For kUnitNone the name is empty but the
// blank stays, so 12 becomes "12.00 ".
std::string measure(double value, MeasureUnits units)
{
    UnitTypes type = UXcmColoration::UnitMeasures2Types(units);
    std::string name = type == kUnitNone ? std::string() : NUnitConvert::unitName(type);
    return NString::StringWithDouble(value, 2) + " " + name;
}

void buildGradient(CColorationItem* item, NXML& g)
{
    const short space = item->GetChannelColorSpace();
    // Color spaces other than 0, 2 and 3 have no word here and fail the save before anything is
    // written into the element.
    const char* word = space == 0 ? "RGB" : space == 2 ? "CMYK" : space == 3 ? "LAB" : nullptr;
    if (!word)
        fail();
    // The text has to come before Space and the profile attributes, since setting it later would
    // drop them. CMYK stops carry four values, RGB and LAB stops three.
    setText(g, stops(*item->GetChannelGradient(), space == 2 ? 4 : 3));
    set(g, "Space", word);
    char profile[64] = {};
    item->GetChannelColorProfile(profile, sizeof profile);
    profileAttributes(g, profile);
    set(g, "UseProfile", item->GetUseColorProfile() ? "Y" : "N");
    set(g, "HSB2LCH", "N");
}

void buildTexture(CColorationItem* item, NXML& t)
{
    std::string path;
    item->GetDataEXT()->GetLiteralImageFile(&path);
    set(t, "Path", path);
    // A repeat mode missing from kRepeatModes fails the texture, and with it the whole item being
    // saved.
    setWord(t, "RepeatMode", kRepeatModes, item->GetRepeatModeImageFile());
    double origin = 0;
    MeasureUnits units = kMeasurePixels;
    item->GetOriginHImageFile(&origin, &units);
    set(t, "OriginH", measure(origin, units));
    // The same two variables are filled again here, so OriginH must already be written before this
    // call.
    item->GetOriginVImageFile(&origin, &units);
    set(t, "OriginV", measure(origin, units));
    set(t, "Scale", NString::StringWithDouble(item->GetRateImageFile() * 100.0, 2));
}

// Copying byte by byte lets data sit at any alignment. At most m bytes are read, and a field
// shorter than T leaves the rest of the value zero; a longer one is cut to T's size.
template <class T>
T readAs(const char* data, unsigned int m)
{
    T value{};
    std::memcpy(&value, data, std::min<size_t>(sizeof value, m));
    return value;
}

// Turns the raw bytes of one color library field into text according to its type number. Types
// without a case of their own, 19 and 130 among them, fall through to the text reading below.
std::string libValue(int type, const char* data, unsigned int m)
{
    switch (type) {
    case 2: return m && data[0] ? "Y" : "N";
    case 3: return number(readAs<int8_t>(data, m));
    case 4: return number(readAs<int16_t>(data, m));
    case 5: return number(readAs<uint16_t>(data, m));
    case 8: case 9: return number(readAs<int32_t>(data, m));
    case 12: return NString::StringWithDouble(readAs<float>(data, m), 2);
    case 13: return NString::StringWithDouble(readAs<double>(data, m), 2);
    default: break;
    }
    // Text may be stored with a leading length byte or as plain characters. It is taken as
    // length-prefixed when the first byte equals m - 1: with m = 4, the bytes 3,'R','e','d' give
    // "Red".
    if (m > 0 && static_cast<unsigned char>(data[0]) == m - 1)
        return std::string(data + 1, m - 1);
    // Plain text ends at the first zero byte or after m bytes, so a field without a terminator is
    // not read past its end.
    return std::string(data, strnlen(data, m));
}

// Collects the item's color library fields as "[name|type|value]" groups. A missing or empty block
// gives an empty string, on which SaveColorationItem leaves out the ColorLibData element.
std::string colorLibText(CColorationItem* item)
{
    unsigned int size = 0;
    char* block = item->GetColorLibDataAddr(&size);
    if (!block || size == 0)
        return std::string();
    // Fields with these names are left out of the groups; gradient and ink levels, for instance,
    // have elements of their own in the item. The comparison is exact, so a name that merely
    // begins like one of these is kept.
    static const char* const kSkipped[] = {"Color", "Gradient", "Channel", "Profile",
                                           "InkLevels"};
    // The stream is made from the size alone and keeps the read position, while the block itself
    // is handed to each ReadFieldFromStream call. The loop ends when that call returns null.
    CStreamData stream(static_cast<long>(size));
    stream.SetMarkerAtStart();
    std::string text;
    unsigned char type = 0, name[256] = {};
    unsigned int m = 0;
    while (char* data = stream.ReadFieldFromStream(&type, name, &m, block)) {
        const std::string field = pascalText(name);
        bool skip = false;
        for (const char* s : kSkipped)
            skip = skip || field == s;
        if (skip)
            continue;
        int written = CColorationItem::DataTypev1tov3(m, type);
        // a 4-byte float (stored as 12, upgraded to 16) is written as 12 so it reads back
        if (written == 16 && m == 4)
            written = 12;
        // A type outside this list is written as 19, and libValue then reads its bytes as text, so
        // the type number and the value in a group agree.
        const bool known = written == 2 || written == 3 || written == 4 || written == 5
                           || written == 8 || written == 9 || written == 12 || written == 13
                           || written == 19 || written == 130;
        std::string value = libValue(known ? written : 19, data, m);
        text += "[" + toUTF8(field) + "|" + number(known ? written : 19) + "|" + toUTF8(value)
                + "]";
    }
    return text;
}

// Writes the scalar settings as attributes. LockEdit and Password appear just when they are set,
// and a simulation type or location without a word in its table fails the coloration.
void colorationAttributes(CColoration* c, NXML& e)
{
    unsigned char name[256] = {};
    c->GetName(name);
    set(e, "Name", toUTF8(pascalText(name)));
    set(e, "BackPredominance", number(c->GetBackPredominance()));
    set(e, "ForePredominance", number(c->GetForePredominance()));
    set(e, "DarkPredominance", number(c->GetDarkPredominance()));
    set(e, "SupportDensity", number(c->GetSupportDensity()));
    set(e, "MaxInk", number(c->GetMaxInk()));
    setWord(e, "SimulationType", kSimulations, c->GetSimulationType());
    set(e, "DarkMode", number(c->GetDarkMode()));
    if (c->IsEditLocked())
        set(e, "LockEdit", "Y");
    setWord(e, "Location", kLocations, c->GetLocation());
    char password[256] = {};
    c->GetPassword(password, sizeof password);
    if (password[0])
        set(e, "Password", toUTF8(password));
}

}

// The whole document is built in memory first, so an error while building returns its code before
// the file is touched. A refused save and an exception from it both come back as -43.
int UXcmColoration::SaveColorations(CColorations* list, std::string file, std::string base)
{
    return guarded([&] {
        NXML document;
        if (int r = SaveColorations(list, document, base))
            return r;
        // The encoding has to be detected on the untouched string, because the first argument is
        // the path with its encoding mark already removed.
        NPath path(NString::RemoveBOMEncoding(file), NString::DetectBOMEncoding(file));
        try {
            if (!document.SaveToFile(path.Data(kUTF8)))
                return -43;
        }
        catch (...) {
            return -43;
        }
        return 0;
    });
}

// Same document as the file variant, but written to a string. The caller's text is assigned at the
// very end, so it keeps its old content on failure; a failed write gives -20.
int UXcmColoration::SaveColorationsFromStream(CColorations* list, std::string& text,
                                              std::string base)
{
    return guarded([&] {
        NXML document;
        if (int r = SaveColorations(list, document, base))
            return r;
        std::ostringstream stream;
        try {
            if (!document.SaveToStream(stream, kAllWriterOptions))
                return -20;
        }
        catch (...) {
            return -20;
        }
        text = stream.str();
        return 0;
    });
}

// Builds the document shared by the file and text variants: working profiles first, then the
// colorations in list order. An error can leave the document partly filled, so a caller should use
// it just when the result is 0.
int UXcmColoration::SaveColorations(CColorations* list, NXML& document, std::string base)
{
    return guarded([&] {
        if (!list)
            return -36;
        // The root has no parent to share names with, hence the null pool; the elements below take
        // theirs from document.Pool().
        begin(document, "Colorations", nullptr);
        unsigned char name[256] = {};
        list->GetName(name);
        set(document, "Name", toUTF8(pascalText(name)));
        set(document, "UseCompositeChannels", list->UseCompositeChannels() ? "Y" : "N");
        appendBuilt(document, [&](NXML& profiles) {
            begin(profiles, "WorkingProfiles", document.Pool());
            char rgb[256] = {}, cmyk[256] = {};
            CStPrefColorSettings::GetRGBWorkingProfile(rgb, sizeof rgb);
            CStPrefColorSettings::GetCMYKWorkingProfile(cmyk, sizeof cmyk);
            const std::pair<const char*, const char*> entries[] = {{"RGB", rgb}, {"CMYK", cmyk}};
            for (const auto& entry : entries) {
                appendBuilt(profiles, [&](NXML& profile) {
                    begin(profile, "Profile", document.Pool());
                    set(profile, "Space", entry.first);
                    set(profile, "Name", toUTF8(entry.second));
                    return 0;
                });
            }
            return 0;
        });
        for (int i = 0; i < list->CountItems(); ++i) {
            // The list stores pointers, and GetItem copies the item's bytes to the given address.
            // That is why the address of the pointer is passed as char*.
            CColoration* coloration = nullptr;
            if (!list->GetItem(i, reinterpret_cast<char*>(&coloration)) || !coloration)
                return -1;
            // SaveColoration returns a code instead of throwing; appendBuilt throws a non-zero one
            // again, so one bad coloration ends the whole save.
            appendBuilt(document, [&](NXML& e) { return SaveColoration(coloration, e, base); });
        }
        return 0;
    });
}

// The element must already have a root when this is called, as its pool is read from there;
// appendBuilt sees to that. Attributes are set first, then the children are appended in a fixed
// order ending with the items.
int UXcmColoration::SaveColoration(CColoration* coloration, NXML& element, std::string)
{
    return guarded([&] {
        if (!coloration)
            return -1;
        begin(element, "Coloration", element.Pool());
        colorationAttributes(coloration, element);
        unsigned char comments[256] = {};
        coloration->GetComments(comments);
        // Comments are a Pascal string here, so byte 0 is the length and zero means no Comments
        // element.
        if (comments[0]) {
            appendBuilt(element, [&](NXML& c) {
                begin(c, "Comments", element.Pool());
                setText(c, toUTF8(pascalText(comments)));
                return 0;
            });
        }
        appendBuilt(element, [&](NXML& e) { return SaveIData(coloration, e); });
        CColorationEXT* ext = coloration->GetDataEXT();
        // A null profile info makes SaveProfileInfo return -36, which fails the coloration; the
        // same holds for the proofing info below.
        appendBuilt(element, [&](NXML& e) { return SaveProfileInfo(ext->GetProfileInfo(), e); });
        appendBuilt(element, [&](NXML& e) { return SaveProofingInfo(ext->GetProofingInfo(), e); });
        if (coloration->IsInkEnable()) {
            char inkName[256] = {};
            coloration->GetInkSettingName(inkName, sizeof inkName);
            appendBuilt(element, [&](NXML& e) {
                begin(e, "InkSettings", element.Pool());
                set(e, "Name", toUTF8(inkName));
                return 0;
            });
        }
        for (int i = 0; i < coloration->CountItems(); ++i) {
            CColorationItem* item = nullptr;
            if (!coloration->GetItem(i, reinterpret_cast<char*>(&item)) || !item)
                return -1;
            // The item's position in the coloration becomes its ID, counted from 0.
            appendBuilt(element, [&](NXML& e) { return SaveColorationItem(item, i, e); });
        }
        return 0;
    });
}

// Writes one channel: attributes first, then both gradients, then texture, ink levels and library
// data where the item has them. An error from a child is thrown by appendBuilt and ends the item.
int UXcmColoration::SaveColorationItem(CColorationItem* item, int index, NXML& element)
{
    return guarded([&] {
        if (!item)
            return -1;
        begin(element, "ColorationItem", element.Pool());
        set(element, "ID", number(index));
        set(element, "ChannelNo", number(item->GetChannelNo()));
        unsigned char channel[256] = {};
        item->GetChannelName(channel);
        set(element, "ChannelName", toUTF8(pascalText(channel)));
        set(element, "Transparency", number(item->GetTransparency()));
        set(element, "Opacity", number(item->GetOpacity()));
        setWord(element, "Method", kMethods, item->GetChannelMethod());
        set(element, "Visible", item->GetVisible() ? "Y" : "N");
        if (item->IsEditLocked())
            set(element, "LockEdit", "Y");
        char comments[256] = {};
        item->GetComments(comments, sizeof comments);
        // Unlike the coloration's comments, these are a zero-terminated string, so byte 0 is the
        // first character and must not be skipped as a length.
        if (comments[0])
            set(element, "Comments", toUTF8(comments));
        appendBuilt(element, [&](NXML& g) {
            begin(g, "Gradient", element.Pool());
            buildGradient(item, g);
            return 0;
        });
        appendBuilt(element, [&](NXML& g) {
            begin(g, "sRGBGradient", element.Pool());
            qorTypes::TGradient* srgb = item->GetChannelGradientSRGB(1);
            // A null sRGB gradient still yields the element, with empty text. Stops have three
            // values here whatever the channel's own color space is.
            setText(g, srgb ? stops(*srgb, 3) : std::string());
            return 0;
        });
        if (item->HaveImageFile()) {
            appendBuilt(element, [&](NXML& t) {
                begin(t, "Texture", element.Pool());
                buildTexture(item, t);
                return 0;
            });
        }
        // With ink enabled, a null level table gives -36 and fails the item.
        if (item->IsInkEnable())
            appendBuilt(element, [&](NXML& e) { return SaveInkLevels(item->GetInkLevelsAddr(), e); });
        const std::string groups = colorLibText(item);
        if (!groups.empty()) {
            appendBuilt(element, [&](NXML& d) {
                begin(d, "ColorLibData", element.Pool());
                setText(d, groups);
                return 0;
            });
        }
        return 0;
    });
}

int UXcmColoration::SaveProfileInfo(CProfileInfo* info, NXML& element)
{
    return guarded([&] {
        if (!info)
            return -36;
        begin(element, "ProfileInfo", element.Pool());
        char name[64] = {};
        info->GetProfileName(name, sizeof name);
        // An empty profile name leaves out ProfileName and Alias, but the element and its other
        // attributes are still written.
        profileAttributes(element, name);
        setWord(element, "Intent", kIntents, info->GetRenderingIntent());
        setWord(element, "Space", kProfileSpaces, info->GetColorSpace());
        setWord(element, "BlackPoint", kTriState, info->GetBlackPointCompensation());
        set(element, "PreserveColors", info->GetPreserveColors() ? "Y" : "N");
        return 0;
    });
}

int UXcmColoration::SaveProofingInfo(CProofingInfo* info, NXML& element)
{
    return guarded([&] {
        if (!info)
            return -36;
        begin(element, "ProofingInfo", element.Pool());
        char name[64] = {};
        info->GetProfileName(name, sizeof name);
        profileAttributes(element, name);
        setWord(element, "Space", kProfileSpaces, info->GetColorSpace());
        setWord(element, "Intent", kIntents, info->GetRenderingIntent());
        setWord(element, "BlackPoint", kTriState, info->GetBlackPointCompensation());
        set(element, "PreserveColors", info->GetPreserveColors() ? "Y" : "N");
        // The paper and ink settings share the kTriState table with BlackPoint, so a value it
        // doesn't hold fails the element.
        setWord(element, "WhitePaper", kTriState, info->GetWhitePaper());
        setWord(element, "BlackInk", kTriState, info->GetBlackInk());
        set(element, "ShowGammut", info->GetShowGammut() ? "Y" : "N");
        set(element, "GammutSpace", "RGB");
        // The three components are written in decimal as one attribute, so 255, 0 and 128 give
        // "255,0,128", matching the fixed GammutSpace of RGB.
        unsigned char r = 0, g = 0, b = 0;
        info->GetColorGammut(&r, &g, &b);
        set(element, "GammutColor", number(r) + "," + number(g) + "," + number(b));
        set(element, "Active", info->GetShow() ? "Y" : "N");
        return 0;
    });
}

int UXcmColoration::SaveInkLevels(qorTypes::TRipInkLevels* levels, NXML& element)
{
    return guarded([&] {
        if (!levels)
            return -36;
        begin(element, "InkLevels", element.Pool());
        set(element, "Num", number(levels->count));
        // Limits the loop to 0 through 32 entries whatever the count says: -1 writes no Head
        // elements and 40 writes 32, while Num keeps the count as stored.
        const int count = std::min(std::max<int>(levels->count, 0), 32);
        for (int i = 0; i < count; ++i) {
            appendBuilt(element, [&](NXML& head) {
                begin(head, "Head", element.Pool());
                set(head, "ID", number(levels->inkID[i]));
                set(head, "Level", number(levels->level[i]));
                return 0;
            });
        }
        return 0;
    });
}

// Writes the coloration's own data container as groups, without a layout file. Other than the
// overload with a layout, it takes names and values straight from the stored items.
int UXcmColoration::SaveIData(CColoration* coloration, NXML& element)
{
    return guarded([&] {
        if (!coloration)
            return -36;
        begin(element, "IData", element.Pool());
        CDataContainer* data = coloration->GetIDataContainer();
        const unsigned int tag = ULayoutFillerIData::kUserColorationTag;
        // No container or no matching items is not an error: the IData element stays in the
        // document without text.
        if (!data || data->CountItems(tag, 1) == 0)
            return 0;
        std::string text;
        // The pointer walked below comes from this lock, so each return after this point has to
        // unlock first, as the error path in the loop does.
        char* at = data->Lock();
        unsigned int elementTag = 0, m = 0;
        short id = 0;
        unsigned char name[256] = {};
        char* value = nullptr;
        while (unsigned int size = data->GetNextItemPtr(at, &elementTag, &id, name, &m, &value)) {
            // The step comes before the filter, since a skipped item would otherwise be read again
            // forever. A size of 0 ends the walk.
            at += size;
            if (elementTag != tag || id != 1)
                continue;
            // The value starts with a length byte, which is capped at the m - 1 bytes that follow
            // it: with m = 4 and a length byte of 9, three characters are taken. An empty value
            // gives an empty string.
            std::string content = m > 0 ? std::string(value + 1, std::min<unsigned int>(
                                              static_cast<unsigned char>(value[0]), m - 1))
                                        : std::string();
            NString decoded(toUTF8(content), kUTF8);
            // Decodes the string in place, so the group below carries the decoded text. A non-zero
            // code abandons the element's text and is returned.
            if (int r = HTML2Unicode(decoded)) {
                data->Unlock();
                return r;
            }
            // Type 19 is written for each group, as the values are all handled as text here.
            text += "[" + toUTF8(pascalText(name)) + "|19|" + decoded.Data(kUTF8) + "]";
        }
        data->Unlock();
        if (!text.empty())
            setText(element, text);
        return 0;
    });
}

// Writes the container's whole stream as hexadecimal text. Here a missing or empty container is an
// error, -36, where SaveIData would accept it.
int UXcmColoration::SaveIDataHex(CColoration* coloration, NXML& element)
{
    return guarded([&] {
        if (!coloration || !coloration->GetIDataContainer())
            return -36;
        begin(element, "IDataHex", element.Pool());
        CDataContainer* data = coloration->GetIDataContainer();
        // A negative stream size is raised to 0 before the cast, which would otherwise turn it
        // into a huge allocation.
        std::vector<char> bytes(static_cast<size_t>(std::max<long>(data->GetStreamSize(), 0)));
        if (bytes.empty() || data->SaveToStream(bytes.data()) != 0)
            return -36;
        static const char kDigits[] = "0123456789ABCDEF";
        std::string text;
        text.reserve(bytes.size() * 2);
        for (char b : bytes) {
            // High half first, two digits for each byte, so 10 becomes "0A". The cast keeps bytes
            // above 127 from being sign-extended before the shift.
            text += kDigits[(static_cast<unsigned char>(b) >> 4) & 0xF];
            text += kDigits[static_cast<unsigned char>(b) & 0xF];
        }
        setText(element, text);
        return 0;
    });
}
