// UXcmColoration.cpp (qorOlderLayer)
// XCM reading: the set, the colorations, the items, their gradients, textures and colour-library
// fields, the position query and the unit tables.

#include "UXcmColoration.h"

#include "CColoration.h"
#include "CColorationItem.h"
#include "CColorationItemEXT.h"
#include "CColorations.h"
#include "CNewDataController.h"
#include "NDataContainerArray.h"
#include "NPath.h"
#include "NXML.h"
#include "TProfileDesc.h"
#include "UColorGradient.h"
#include "UXcmValues.h"
#include "qorTypes.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <sstream>

using namespace xcm;

namespace
{

// Sizes the slot arrays in readItems, which refuses a further item before creating it.
const int kMaxItems = 56;

// The items of a file all ask for its folder: the last answer is kept per thread.
std::string folderOf(const std::string& file)
{
    // Colorations read from a stream have no file, and their relative lookups get an empty folder.
    if (file.empty())
        return std::string();
    thread_local std::string lastFile, lastFolder;
    if (file != lastFile) {
        // The folder is stored before the file name. If finding the parent throws, the old pair
        // still belongs together and the next call tries again.
        lastFolder = NPath(file).Parent().ToString();
        lastFile = file;
    }
    return lastFolder;
}

// Values beyond 2^53 are clamped first (their low 8 bits are then 0), NaN gives 0.
long roundHalfAway(double v)
{
    const double limit = 9007199254740992.0;
    if (!(v == v))
        return 0;
    // The clamp also keeps the conversion to long within a 64-bit range.
    v = std::min(std::max(v, -limit), limit);
    // Rounding works on the magnitude, so 2.5 gives 3 and -2.5 gives -3.
    return static_cast<long>(v < 0 ? -std::floor(-v + 0.5) : std::floor(v + 0.5));
}

// The number of element children of the element at `key`.
int childCount(NXML& document, const std::string& key)
{
    int count = 0;
    document.EnumKeys(key, [](const std::string&, void* n) { return ++*static_cast<int*>(n); },
                      &count);
    return count;
}

// 1 when the root has a WorkingProfiles element with at least one child element.
int positionOffset(NXML& document)
{
    // The caller's index counts colorations, while childAt counts all children of the root. A
    // filled WorkingProfiles element takes one place, so index 0 then means child 1.
    NXML profiles;
    if (!child(document, "WorkingProfiles", profiles))
        return 0;
    return childCount(profiles, profiles.GetMainKey()) > 0 ? 1 : 0;
}

// The root's child element at `at`, never asking past the last one.
bool childAt(NXML& document, long long at, NXML& out)
{
    const std::string root = document.GetMainKey();
    // The position is a long long so that adding the offset to the largest int cannot overflow; it
    // is narrowed only after the range check.
    return at >= 0 && at < childCount(document, root) && document.GetObjectForKey(root, out, static_cast<int>(at));
}

// Profile names for the whole set, in Mac Roman; readOne gives them to each coloration it loads.
// Empty means none was given.
struct WorkingProfiles
{
    std::string rgb;
    std::string cmyk;
};

WorkingProfiles readWorkingProfiles(NXML& document)
{
    WorkingProfiles names;
    NXML profiles;
    NDataContainerArray entries;
    if (!child(document, "WorkingProfiles", profiles)
        || !profiles.GetObjectsForKey(profiles.GetMainKey(), entries))
        return names;
    for (NDataContainer* entry : entries) {
        NXML* profile = static_cast<NXML*>(entry);
        if (!isNamed(*profile, "Profile"))
            continue;
        std::string space, name;
        attribute(*profile, "Space", space);
        // Spaces other than RGB and CMYK are ignored. When a space occurs twice the later entry
        // wins, even if it has no usable name.
        std::string* chosen = sameWord(space, "RGB") ? &names.rgb
                            : sameWord(space, "CMYK") ? &names.cmyk : nullptr;
        if (!chosen)
            continue;
        bool has = attribute(*profile, "Name", name);
        // The length is judged after the conversion, since one UTF-8 character can take several
        // bytes but one in Mac Roman. A name over 63 bytes is dropped, not cut.
        name = toMacRoman(name);
        *chosen = has && name.size() <= 63 ? name : std::string();
    }
    return names;
}

int loadColoration(CColoration* coloration, NXML& element, const std::string& file,
                   XcmProfileResolver resolver, void* context, bool owned);

// `owned`: the element is the reader's own copy, whose children it may move out instead of
// copying them.
int readOne(CColorations* list, NXML& element, const std::string& file,
            const WorkingProfiles& names, XcmProfileResolver resolver, void* context, bool owned)
{
    // The coloration is created in the list and filled in place; its load path and working
    // profiles are set only once the element has loaded.
    CColoration* coloration = list->NewItem(0, const_cast<char*>(""));
    if (!coloration)
        return -108;
    int result = loadColoration(coloration, element, file, resolver, context, owned);
    if (result != 0)
        return result;
    coloration->SetLoadPath(file);
    coloration->SetRGBWorkingProfile(const_cast<char*>(names.rgb.c_str()));
    coloration->SetCMYKWorkingProfile(const_cast<char*>(names.cmyk.c_str()));
    return 0;
}

// ---- coloration attributes and children

void readColorationAttributes(CColoration* c, NXML& e)
{
    // One string serves all the attributes. Where an attribute is missing its setter is not
    // called, so the coloration keeps the value it had.
    std::string v;
    if (attribute(e, "Name", v)) {
        unsigned char name[256];
        pascal(toMacRoman(v), name, sizeof name);
        // Lowering the length byte is enough to cut the name to 32 bytes.
        if (name[0] > 32)
            name[0] = 32;
        c->SetName(name);
    }
    if (attribute(e, "BackPredominance", v))
        c->SetBackPredominance(parseInt(v));
    if (attribute(e, "ForePredominance", v))
        c->SetForePredominance(parseInt(v));
    if (attribute(e, "DarkPredominance", v)) {
        int dark = parseInt(v);
        c->SetDarkPredominance(dark == 255 ? 102 : dark);
    }
    if (attribute(e, "SupportDensity", v))
        c->SetSupportDensity(parseInt(v));
    if (attribute(e, "MaxInk", v))
        c->SetMaxInk(parseInt(v));
    if (attribute(e, "SimulationType", v)) {
        // -99 is the fallback for a word not in the table; such a word leaves the setting as it
        // was.
        int code = wordCode(kSimulations, v, -99);
        if (code != -99)
            c->SetSimulationType(code);
    }
    if (attribute(e, "DarkMode", v))
        c->SetDarkMode(parseInt(v));
    // Only "Y" acts here, so any other word leaves the lock state alone. For an item,
    // readItemAttributes also applies "N".
    if (attribute(e, "LockEdit", v) && sameWord(v, "Y"))
        c->LockEdit(1);
    if (attribute(e, "Location", v)) {
        int code = wordCode(kLocations, v, -99);
        if (code != -99)
            c->SetLocation(code);
    }
    if (attribute(e, "Password", v)) {
        std::string password = toMacRoman(v);
        // A password over 32 bytes is ignored as a whole, since a shortened one would be a
        // different password.
        if (password.size() <= 32)
            c->SetPassword(const_cast<char*>(password.c_str()));
    }
}

void readColorationChildren(CColoration* c, NXML& e, const std::string& folder,
                            XcmProfileResolver resolver, void* context)
{
    // The same element and string are reused for each child, so their content counts only inside
    // the condition that filled them.
    NXML sub;
    std::string v;
    // The path is read only when the element was found, because the second test runs after the
    // first succeeds.
    if (child(e, "Curve", sub) && attribute(sub, "Path", v)) {
        FSSpec curve = v;
        if (int r = c->SetCurve(&curve))
            fail(r);
    }
    if (child(e, "Comments", sub)) {
        unsigned char comments[256];
        pascal(toMacRoman(sub.GetMainValue()), comments, sizeof comments);
        c->SetComments(comments);
    }
    if (child(e, "IDataHex", sub))
        if (int r = UXcmColoration::LoadIDataHex(c, sub))
            fail(r);
    if (child(e, "IData", sub))
        if (int r = UXcmColoration::LoadIData(c, sub))
            fail(r);
    if (child(e, "ProfileInfo", sub))
        if (int r = UXcmColoration::LoadProfileInfo(c->GetDataEXT()->GetProfileInfo(), sub,
                                                    folder, resolver, context))
            fail(r);
    if (child(e, "ProofingInfo", sub))
        if (int r = UXcmColoration::LoadProofingInfo(c->GetDataEXT()->GetProofingInfo(), sub,
                                                     folder, resolver, context))
            fail(r);
    if (child(e, "InkSettings", sub) && attribute(sub, "Name", v)) {
        std::string name = toMacRoman(v);
        // Naming an ink setting also switches ink on for the coloration.
        c->GetDataEXT()->SetInkSettingName(name.c_str());
        c->SetInkEnable(1);
    }
}

int loadItem(CColorationItem* item, CColoration* owner, int* id, NXML& element,
             const std::string& file, XcmProfileResolver resolver, void* context, bool owned);

// Reads every "ColorationItem", then puts the items in "ID" order. The IDs are checked before
// any item moves, so a failure leaves the items in document order.
void readItems(CColoration* c, NXML& e, const std::string& file, XcmProfileResolver resolver,
               void* context, bool owned)
{
    NDataContainerArray children;
    std::vector<int> ids;
    // Items already in the coloration keep their places; the ones read here are appended after
    // them and sorted among themselves.
    const int before = c->CountItems();
    if (owned ? e.TakeObjectsForKey(e.GetMainKey(), {}, children)
              : e.GetObjectsForKey(e.GetMainKey(), children)) {
        for (NDataContainer* entry : children) {
            NXML* element = static_cast<NXML*>(entry);
            if (!isNamed(*element, "ColorationItem"))
                continue;
            // Tested before the item is made, so that the arrays below can hold all the IDs
            // collected.
            if (static_cast<int>(ids.size()) >= kMaxItems)
                fail();
            // The element gives most items their gradients: the item's own defaults are made
            // afterwards only where it did not.
            CColorationItem* item = nullptr;
            {
                // The scope ends right after creation, so the deferral covers this one item and
                // FinishDefaults can complete it later.
                CColorationItem::DeferDefaults defer;
                item = c->NewItem(nullptr);
            }
            if (!item)
                fail(-108);
            // An element without an ID keeps -1, which the range check below rejects.
            int id = -1;
            const int r = loadItem(item, c, &id, *element, file, resolver, context, owned);
            // Called before the result is tested, so that an item whose load failed also gets its
            // missing defaults.
            item->FinishDefaults();
            if (r)
                fail(r);
            ids.push_back(id);
        }
    }
    const int count = static_cast<int>(ids.size());
    if (count == 0)
        return;
    CColorationItem* slots[kMaxItems] = {};
    bool used[kMaxItems] = {};
    for (int id : ids) {
        // Unique IDs in the range 0 to count - 1 fill each slot exactly once. For three items 2,
        // 0, 1 passes, while 0, 1, 1 and 1, 2, 3 fail.
        if (id < 0 || id >= count || used[id])
            fail();
        used[id] = true;
    }
    for (int k = 0; k < count; ++k) {
        CColorationItem* item = nullptr;
        // Each removal moves the next item down to the same position, so pass k picks up the k-th
        // item read. With IDs 2, 0, 1 the first item goes to slot 2, the second to 0 and the third
        // to 1.
        c->GetItem(before, reinterpret_cast<char*>(&item));
        c->Remove(reinterpret_cast<char*>(&item));
        slots[ids[k]] = item;
    }
    // The slots are added back in one call, so an item's ID becomes its position after the earlier
    // items.
    c->AddItems(reinterpret_cast<char*>(slots), count);
}

// ---- item children

void whiteOf(short space, uint8_t* entry)
{
    // White in stored bytes: full lightness with a and b at their midpoint of 128 for Lab, and 255
    // in all four CMYK channels, which therefore count up towards no ink.
    const uint8_t lab[4] = {0xFF, 0x80, 0x80, 0x00};
    const uint8_t rgb[4] = {0xFF, 0xFF, 0xFF, 0x00};
    const uint8_t cmyk[4] = {0xFF, 0xFF, 0xFF, 0xFF};
    std::memcpy(entry, space == 3 ? lab : space == 2 ? cmyk : rgb, 4);
}

// The pieces between separators, as getline reads them: an empty piece between two separators
// or before the first is kept, nothing after a last separator is one.
std::vector<std::string> split(const std::string& text, char at)
{
    std::vector<std::string> pieces;
    // "a;;b;" gives "a", "" and "b": after the last separator the start equals the size and the
    // loop ends.
    for (size_t from = 0; from < text.size();) {
        const size_t end = text.find(at, from);
        if (end == std::string::npos) {
            pieces.emplace_back(text, from);
            break;
        }
        pieces.emplace_back(text, from, end - from);
        from = end + 1;
    }
    return pieces;
}

void colourBytes(const std::string& text, uint8_t* entry, size_t most)
{
    // Channels missing from the text keep the bytes already in the entry, values past the limit
    // are ignored, and a number above 255 keeps its low 8 bits.
    std::vector<std::string> values = split(text, ',');
    for (size_t i = 0; i < values.size() && i < most; ++i)
        entry[i] = static_cast<uint8_t>(parseInt(values[i]));
}

void labBytes(const std::string& text, uint8_t* entry)
{
    std::vector<std::string> values = split(text, ',');
    const double offset[3] = {0, 128, 128};
    for (size_t i = 0; i < values.size() && i < 3; ++i) {
        double v = parseDouble(values[i]);
        // Lightness 0 to 100 is stretched to 0 to 255, and a and b are shifted by 128. "50,-20,0"
        // gives 127.5, rounded to 128, then 108 and 128.
        double b = i == 0 ? v * 255.0 / 100.0 : v + offset[i];
        entry[i] = static_cast<uint8_t>(roundHalfAway(b));
    }
}

struct GradientProfile
{
    std::string name, alias;
};

GradientProfile gradientProfileNames(NXML& g)
{
    GradientProfile p;
    attribute(g, "ProfileName", p.name);
    attribute(g, "Alias", p.alias);
    // Both names are converted here, so the 63-byte limits in gradientProfile count Mac Roman
    // bytes.
    p.name = toMacRoman(p.name);
    p.alias = toMacRoman(p.alias);
    return p;
}

// The profile name of a gradient, after the lookup (which may add to the profile list).
std::string gradientProfile(const GradientProfile& names, const std::string& folder,
                            XcmProfileResolver resolver, void* context)
{
    const std::string& name = names.name;
    const std::string& alias = names.alias;
    // This value is returned when neither name nor alias is present, and the lookup is then
    // skipped.
    std::string profile = name.size() <= 63 ? name : std::string();
    if (name.empty() && alias.empty())
        return profile;
    TProfileDesc descriptor;
    // A successful lookup replaces the name from the file with the descriptor's own. Otherwise the
    // file's name is kept, or its alias where the name is empty.
    if (UXcmColoration::ResolveProfileInfo(NPath(alias, kMacRoman), NString(name, kMacRoman),
                                           &descriptor, NPath(folder, kUTF8), resolver,
                                           context) == 0)
        return descriptor.name;
    const std::string& given = name.empty() ? alias : name;
    return given.size() <= 63 ? given : std::string();
}

void readGradient(CColorationItem* item, CColoration* owner, NXML& g, const std::string& folder,
                  XcmProfileResolver resolver, void* context)
{
    // Colours and marks start from zero and the defaults; each stop then writes its colour and
    // sets its mark to 255 before UpdateGradient processes both arrays.
    qorTypes::TGradient gradient = {};
    UColorGradient::DefaultGradientType(gradient.marks, 256);
    std::string v;
    if (!attribute(g, "Space", v))
        fail();
    std::string word = v;
    for (char& ch : word)
        ch = static_cast<char>(toupper(static_cast<unsigned char>(ch)));
    const bool lab32 = word == "LAB32";
    // LAB and LAB32 share space 3 and differ in how stops are read: LAB values are stored bytes,
    // LAB32 values are real lightness, a and b. An unknown word fails the item.
    short space = word == "RGB" ? 0 : word == "CMYK" ? 2 : (word == "LAB" || lab32) ? 3 : -1;
    if (space < 0)
        fail();
    // Entry 255 starts as white, and a stop given at 255 overwrites it.
    whiteOf(space, gradient.colors[255]);
    const GradientProfile names = gradientProfileNames(g);
    unsigned char use = attribute(g, "UseProfile", v) && sameWord(v, "Y") ? 1 : 0;
    // A gradient in another colour space than its coloration has its profile flag set, whatever
    // UseProfile says.
    if (owner && owner->GetColorSpace() != space)
        use = 1;
    std::string text = g.GetMainValue();
    // A gradient without stops gets white at entry 0 as well as at 255.
    if (text.empty()) {
        whiteOf(space, gradient.colors[0]);
        gradient.marks[0] = 255;
    }
    for (const std::string& piece : split(text, ';')) {
        if (piece.empty())
            continue;
        size_t at = piece.find('@');
        long index = at == std::string::npos ? 0 : roundHalfAway(parseDouble(piece.substr(at + 1)));
        // A stop outside the 256 entries is skipped and the remaining ones are still read.
        if (index < 0 || index > 255)
            continue;
        std::string colour = piece.substr(0, at);
        if (lab32)
            labBytes(colour, gradient.colors[index]);
        else
            colourBytes(colour, gradient.colors[index], 4);
        gradient.marks[index] = 255;
    }
    // Looked up once the stops have been read, so that nothing fails after the lookup and
    // before the item takes the gradient.
    const std::string profile = gradientProfile(names, folder, resolver, context);
    // This needs all stops and marks in place, and has to run before the item receives the
    // gradient.
    UColorGradient::UpdateGradient(gradient.colors, gradient.marks, 256, space);
    item->SetChannelGradient(&gradient, space, const_cast<char*>(profile.c_str()), use);
}

void readSRGBGradient(CColorationItem* item, NXML& g)
{
    qorTypes::TGradient gradient = {};
    UColorGradient::DefaultGradientType(gradient.marks, 256);
    whiteOf(0, gradient.colors[255]);
    // Here the white end is marked as a stop from the start, which readGradient leaves to the
    // defaults.
    gradient.marks[255] = 255;
    std::string text = g.GetMainValue();
    for (const std::string& piece : split(text, ';')) {
        if (piece.empty())
            continue;
        size_t at = piece.find('@');
        // The colour library writes whole indices with decimals ("255.00"): a whole number
        // is taken as written, a fraction is not an index.
        const double read = at == std::string::npos ? 0 : parseDouble(piece.substr(at + 1));
        // NaN fails this test too, because it is unequal to everything.
        if (read != std::floor(read))
            fail();
        // The range is checked on the double, before the conversion to int, so a huge value is
        // skipped and never converted.
        if (read < 0 || read > 255)
            continue;
        const int index = static_cast<int>(read);
        colourBytes(piece.substr(0, at), gradient.colors[index], 4);
        gradient.marks[index] = 255;
    }
    UColorGradient::UpdateGradient(gradient.colors, gradient.marks, 256, 0);
    item->SetColorColorationSRGB(&gradient);
}

void readTexture(CColorationItem* item, NXML& t)
{
    std::string v;
    if (attribute(t, "Path", v))
        item->GetDataEXT()->SetLiteralImageFile(v);
    if (attribute(t, "RepeatMode", v)) {
        int code = wordCode(kRepeatModes, v, -99);
        if (code != -99)
            item->SetRepeatModeImageFile(code);
    }
    // Both values are shared by the two origins; each is used only after String2ValueUnits has
    // filled it from its own attribute.
    double value = 0;
    MeasureUnits units = kMeasurePixels;
    if (attribute(t, "OriginH", v)) {
        if (int r = UXcmColoration::String2ValueUnits(v, &value, &units))
            fail(r);
        item->SetOriginHImageFile(value, units);
    }
    if (attribute(t, "OriginV", v)) {
        if (int r = UXcmColoration::String2ValueUnits(v, &value, &units))
            fail(r);
        item->SetOriginVImageFile(value, units);
    }
    // The file gives a percentage and the item takes a factor: "50" becomes 0.5.
    if (attribute(t, "Scale", v))
        item->SetRateImageFile(parseDouble(v) / 100.0);
}

void readColorLibData(CColorationItem* item, NXML& d)
{
    // Each group holds a name, an optional type and a value. The type decides how the text is
    // turned into bytes, and each field is handed to the item before the next group is read.
    forEachGroup(d.GetMainValue(), [&](const Group& g) {
        unsigned char name[256];
        pascal(toMacRoman(g.name), name, sizeof name);
        // A group without a type is read as text, type 19.
        int type = g.type.empty() ? 19 : static_cast<uint8_t>(parseInt(g.type));
        std::string value = toMacRoman(g.value);
        char data[256] = {};
        long size = 0;
        switch (type) {
        case 2: data[0] = sameWord(value, "Y") ? 1 : 0; size = 1; break;
        case 3: data[0] = static_cast<char>(parseInt(value)); size = 1; break;
        case 4: case 5: {
            // Numbers are copied in the machine's own byte order; a value beyond 16 bits keeps its
            // low 16.
            uint16_t n = static_cast<uint16_t>(parseInt(value));
            std::memcpy(data, &n, 2); size = 2; break;
        }
        case 8: case 9: {
            int32_t n = parseInt(value);
            std::memcpy(data, &n, 4); size = 4; break;
        }
        case 12: {
            float f = static_cast<float>(parseDouble(value));
            std::memcpy(data, &f, 4); size = 4; break;
        }
        case 13: {
            // read through a float, as stored files expect
            double f = static_cast<float>(parseDouble(value));
            std::memcpy(data, &f, 8); size = 8; break;
        }
        case 19: case 130:
            pascal(value, reinterpret_cast<unsigned char*>(data), sizeof data);
            // The size includes the length byte, so "abc" is passed as 4 bytes.
            size = static_cast<unsigned char>(data[0]) + 1;
            break;
        default:
            // An unknown type stops the item's load; the fields set before it stay.
            fail();
        }
        if (int r = item->SetColorLibFieldData(data, size, name, static_cast<unsigned char>(type)))
            fail(r);
    });
}

void readItemAttributes(CColorationItem* item, int* id, NXML& e)
{
    std::string v;
    if (attribute(e, "ID", v))
        *id = parseInt(v);
    if (attribute(e, "ChannelNo", v))
        item->SetChannelNo(static_cast<short>(parseInt(v)));
    if (attribute(e, "ChannelName", v)) {
        unsigned char name[256];
        pascal(toMacRoman(v), name, sizeof name);
        item->SetChannelName(name);
    }
    if (attribute(e, "Transparency", v))
        item->SetTransparency(parseInt(v));
    if (attribute(e, "Opacity", v))
        item->SetOpacity(static_cast<short>(parseInt(v)));
    if (attribute(e, "Method", v)) {
        // Unlike the other word attributes, a method that is not in the table fails the item.
        int method = wordCode(kMethods, v, -99);
        if (method == -99)
            fail();
        item->SetChannelMethod(static_cast<short>(method));
    }
    // The -1 fallback marks a word that is neither yes nor no, and the item then keeps its current
    // state.
    if (attribute(e, "Visible", v) && yesNo(v, -1) >= 0)
        item->SetVisible(static_cast<unsigned char>(yesNo(v, -1)));
    if (attribute(e, "LockEdit", v) && yesNo(v, -1) >= 0)
        item->LockEdit(static_cast<unsigned char>(yesNo(v, -1)));
    if (attribute(e, "Comments", v)) {
        std::string comments = toMacRoman(v);
        item->SetComments(const_cast<char*>(comments.c_str()));
    }
}

}

namespace
{

// The element children of an item, found by name as child() finds them (the first of that
// name without regard to ASCII case); the names are listed once, so that a name the item lacks
// costs no lookup. An owned element gives its children away instead of copies.
class ItemChildren
{
public:
    // The element is held by reference and must outlive this object.
    ItemChildren(NXML& element, bool owned) : mElement(element), mOwned(owned)
    {
        element.EnumKeys(element.GetMainKey(),
                         [](const std::string& name, void* names) {
                             static_cast<std::vector<std::string>*>(names)->push_back(name);
                             return 0;
                         },
                         &mNames);
    }

    // Taking a child from an owned element does not update the name list, so each name is to be
    // asked for once, as loadItem does. When it returns false for an unlisted name, out keeps its
    // former content.
    bool get(const char* name, NXML& out)
    {
        const auto same = [name](const std::string& n) {
            // The two end pointers make names of different length unequal, so "Curve" does not
            // match "Curves".
            return std::equal(n.begin(), n.end(), name, name + std::strlen(name),
                              [](char a, char b) { return asciiLower(a) == asciiLower(b); });
        };
        if (std::none_of(mNames.begin(), mNames.end(), same))
            return false;
        if (!mOwned)
            return child(mElement, name, out);
        return mElement.TakeObjectForKey(mElement.GetMainKey() + "." + name, out, -1);
    }

private:
    static char asciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

    NXML& mElement;
    bool mOwned;
    std::vector<std::string> mNames;
};

// Attributes come first, then the gradients, texture, ink levels, curve and library fields. Values
// are set on the item as they are read, so a failure part way leaves the earlier ones in place.
int loadItem(CColorationItem* item, CColoration* owner, int* id, NXML& element,
             const std::string& file, XcmProfileResolver resolver, void* context, bool owned)
{
    return guarded([&] {
        const std::string folder = folderOf(file);
        if (!item || !isNamed(element, "ColorationItem"))
            return -36;
        int ownId = -1;
        readItemAttributes(item, &ownId, element);
        // The ID is handed over before any child is read, and a missing attribute gives the caller
        // -1.
        if (id)
            *id = ownId;
        ItemChildren children(element, owned);
        NXML sub;
        if (children.get("Gradient", sub))
            readGradient(item, owner, sub, folder, resolver, context);
        if (children.get("sRGBGradient", sub))
            readSRGBGradient(item, sub);
        if (children.get("Texture", sub))
            readTexture(item, sub);
        // An item without ink levels has its ink switched off explicitly.
        if (!children.get("InkLevels", sub)) {
            item->SetInkEnable(0);
        } else {
            bool enabled = false;
            // The levels are written straight into the item's storage; without an owner there are
            // no ink colours to pass.
            if (int r = UXcmColoration::LoadInkLevels(item->GetInkLevelsAddr(), &enabled,
                                                      owner ? owner->GetInkColorsAddr()
                                                            : nullptr,
                                                      sub))
                return r;
            item->SetInkEnable(enabled ? 1 : 0);
        }
        std::string v;
        if (children.get("Curve", sub) && attribute(sub, "Path", v)) {
            FSSpec curve = v;
            if (int r = item->SetCurve(&curve))
                return r;
        }
        if (children.get("ColorLibData", sub))
            readColorLibData(item, sub);
        return 0;
    });
}

// The coloration's own attributes and children are read before its items, because readGradient
// compares each gradient with the coloration's colour space. Ownership matters only for the items,
// which are moved out last.
int loadColoration(CColoration* coloration, NXML& element, const std::string& file,
                   XcmProfileResolver resolver, void* context, bool owned)
{
    return guarded([&] {
        const std::string folder = folderOf(file);
        if (!coloration || !isNamed(element, "Coloration"))
            return -36;
        readColorationAttributes(coloration, element);
        readColorationChildren(coloration, element, folder, resolver, context);
        readItems(coloration, element, file, resolver, context, owned);
        return 0;
    });
}

// `owned`: the document is the reader's own, whose colorations it may move out instead of
// copying them.
int loadAll(CColorations* list, NXML& document, const std::string& file, int index,
            XcmProfileResolver resolver, void* context, bool owned)
{
    return guarded([&] {
        if (!list || !isNamed(document, "Colorations"))
            return -36;
        std::string v;
        if (attribute(document, "Name", v)) {
            unsigned char name[256];
            pascal(toMacRoman(v), name, sizeof name);
            list->SetName(name);
        }
        if (attribute(document, "UseCompositeChannels", v) && yesNo(v, -1) >= 0)
            list->SetUseCompositeChannels(static_cast<unsigned char>(yesNo(v, -1)));
        // This must come before the children are taken, since moving them out of an owned document
        // removes WorkingProfiles too.
        WorkingProfiles names = readWorkingProfiles(document);
        const std::string root = document.GetMainKey();
        if (index < 0) {
            NDataContainerArray children;
            // A root without children counts as success with nothing loaded.
            if (owned ? !document.TakeObjectsForKey(root, {}, children)
                      : !document.GetObjectsForKey(root, children))
                return 0;
            for (NDataContainer* entry : children) {
                NXML* element = static_cast<NXML*>(entry);
                if (!isNamed(*element, "Coloration"))
                    continue;
                // Ownership is passed as true in both cases: the array holds either the moved
                // elements or copies, and both are the reader's own. The first failure ends the
                // loop, and colorations loaded before it stay in the list.
                if (int r = readOne(list, *element, file, names, resolver, context, true))
                    return r;
            }
            return 0;
        }
        NXML chosen;
        // An index past the last child gives 0 with nothing added, so the result alone does not
        // show that a coloration was loaded.
        if (!childAt(document, static_cast<long long>(index) + positionOffset(document), chosen))
            return 0;
        return readOne(list, chosen, file, names, resolver, context, true);
    });
}

} // namespace

int UXcmColoration::LoadColorations(CColorations* list, std::string file, std::string,
                                    int index, XcmProfileResolver resolver, void* context)
{
    return guarded([&] {
        // The byte order mark decides the encoding of the path text and is removed from it before
        // the path is built.
        NPath path(NString::RemoveBOMEncoding(file), NString::DetectBOMEncoding(file));
        NXML document;
        if (!document.LoadFromFile(path.Data(kUTF8), false))
            return -43;
        return loadAll(list, document, file, index, resolver, context, true);
    });
}

int UXcmColoration::LoadColorationsFromStream(CColorations* list, std::string text,
                                              std::string, int index,
                                              XcmProfileResolver resolver, void* context)
{
    return guarded([&] {
        NXML document;
        // An exception from the parser becomes -19 here, the same code as an ordinary parse
        // failure, instead of reaching the outer guard.
        try {
            std::istringstream in(text);
            if (!document.LoadFromStream(in))
                return -19;
        }
        catch (...) {
            return -19;
        }
        // With no file name, the colorations get an empty load path.
        return loadAll(list, document, std::string(), index, resolver, context, true);
    });
}

int UXcmColoration::LoadColorations(CColorations* list, NXML& document, std::string,
                                    std::string file, int index, XcmProfileResolver resolver,
                                    void* context)
{
    // The document belongs to the caller, so its children are copied and it stays complete.
    return loadAll(list, document, file, index, resolver, context, false);
}

int UXcmColoration::LoadColoration(CColoration* coloration, NXML& element, std::string,
                                   std::string file, XcmProfileResolver resolver, void* context)
{
    return loadColoration(coloration, element, file, resolver, context, false);
}

int UXcmColoration::LoadColorationItem(CColorationItem* item, CColoration* owner, int* id,
                                       NXML& element, std::string file,
                                       XcmProfileResolver resolver, void* context)
{
    return loadItem(item, owner, id, element, file, resolver, context, false);
}

int UXcmColoration::GetColorationInfo(std::string file, unsigned int index, int& mode,
                                      int& channels)
{
    return guarded([&] {
        NXML document;
        if (!document.LoadFromFile(file, false))
            return -43;
        // Tested after loading, so a file that cannot be read gives -43 even for this index.
        if (index == 0xFFFFFFFFu)
            return -50;
        NXML chosen;
        const long long at = static_cast<long long>(index) + positionOffset(document);
        // An index above the largest int turns negative here. This and a missing coloration return
        // 0 with mode and channels unchanged, so the caller should set both beforehand.
        if (static_cast<int>(index) < 0 || !isNamed(document, "Colorations")
            || !childAt(document, at, chosen))
            return 0;
        // The coloration is loaded into a temporary list just to learn its colour space; the
        // controller is declared first so that it outlives the list.
        CNewDataController controller;
        std::unique_ptr<CColorations> list(new CColorations(&controller, nullptr));
        CColoration* coloration = list->NewItem(0, const_cast<char*>(""));
        if (!coloration)
            return -108;
        // No resolver is passed, as only the colour space is wanted.
        if (int r = LoadColoration(coloration, chosen, std::string(), file, nullptr, nullptr))
            return r;
        // Space 0 gives mode 3, space 2 mode 4 and space 3 mode 9; only space 2 has four channels.
        // Another space changes neither output.
        switch (coloration->GetColorSpace()) {
        case 0: mode = 3; channels = 3; break;
        case 2: mode = 4; channels = 4; break;
        case 3: mode = 9; channels = 3; break;
        default: break;
        }
        return 0;
    });
}

int UXcmColoration::String2ValueUnits(std::string text, double* value, MeasureUnits* units)
{
    return guarded([&] {
        std::string number, word;
        for (char ch : text) {
            // Characters are sorted by kind, not by position, so "2.5 cm" and "cm 2.5" both give
            // the number "2.5" and the word "cm".
            if (isdigit(static_cast<unsigned char>(ch)) || ch == ',' || ch == '-' || ch == '.')
                number += ch;
            else if (ch != ' ')
                word += ch;
        }
        double v = parseDouble(number);
        // Either output may be null when the caller needs just the other one.
        if (value)
            *value = v;
        if (units)
            *units = UnitTypes2Measures(NUnitConvert::seeUnits(word));
        return 0;
    });
}

UnitTypes UXcmColoration::UnitMeasures2Types(MeasureUnits units)
{
    // Indexed by MeasureUnits, so the entries must stay in the order of that enum, from pixels at
    // 0 to meters at 7.
    static const UnitTypes table[] = {kUnitPixel, kUnitPoint, kUnitInch, kUnitMillimeter,
                                      kUnitCentimeter, kUnitPica, kUnitRepeat, kUnitMeter};
    return units >= 0 && units < 8 ? table[units] : kUnitNone;
}

MeasureUnits UXcmColoration::UnitTypes2Measures(UnitTypes type)
{
    // Indexed by the numeric value of UnitTypes. Entries 4 and 5 both give pixels, as does a type
    // outside the table, so converting there and back need not return the same type.
    static const MeasureUnits table[] = {kMeasureMillimeters, kMeasureCentimeters,
                                         kMeasureMeters, kMeasureInches, kMeasurePixels,
                                         kMeasurePixels, kMeasurePoints, kMeasureFactorUnit,
                                         kMeasureColumns};
    return type >= 0 && type < 9 ? table[type] : kMeasurePixels;
}
