// qorColorObjects.cpp (qorColor)
// Sub-objects of sets, colorations and items as XML text, their attributes, and the image-data
// dictionaries. Each level has one table of object names: what a read gives, what a write does.

#include "qorColor.h"

#include "NColor.h"
#include "NColorCurve.h"
#include "NColoration.h"
#include "NColorationItem.h"
#include "NColorations.h"
#include "NDataContainerArray.h"
#include "NGradient.h"
#include "NInformation.h"
#include "NInkLevels.h"
#include "NInkScheme.h"
#include "NInkSetting.h"
#include "NProfile.h"
#include "NProofing.h"
#include "NTexture.h"
#include "UInformationBin.h"
#include "qorColorInterface.h"
#include "qorColorText.h"

#include "qorCMM.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>

using qorcolor::guarded;
using qorcolor::putText;

namespace {

// The objects a name is looked up against: the set, or the coloration, or the item with its
// coloration (null when the caller gave none).
struct Target
{
    // The pointers are borrowed from the caller's handles. Each interface level fills its own one,
    // and the rows of that level use it without a check.
    NColorations* set = nullptr;
    NColoration* coloration = nullptr;
    NColorationItem* item = nullptr;
    std::string parameter;      // the part of an item name after "#"
};

using ReadObject = bool (*)(Target&, NXML& out);
using WriteObject = int (*)(Target&, NXML& in);

// One object name: its read and its write; a null write stores the element as a child.
struct ObjectRow
{
    // Compared without regard to case by rowFor.
    const char* name;
    // Fills out and answers true; false becomes -1 at the interface.
    ReadObject read;
    // Answers 0 when the object was replaced, else -1.
    WriteObject write;
};

// The copy of an object's element.
bool take(NColorBaseXML& object, NXML& out)
{
    // Data() hands over an element that must be freed here, so it is copied into out. One without
    // main attributes counts as no object.
    std::unique_ptr<NXML> data(object.Data());
    if (!data || data->GetMainAttributesPtr() == nullptr)
        return false;
    out = *data;
    return true;
}

// Loads a sub-object from the element into a copy and hands the copy back.
template <class T, class Load, class Store>
int loadCopy(T copy, NXML& in, Load load, Store store)
{
    // The load works on a copy, so a failure returns before store and the owner keeps its old
    // sub-object.
    if (load(copy, in) != 0)
        return -1;
    store(copy);
    return 0;
}

// An empty result stands for "no ink scheme" in the filter gradients and in filterSpace.
std::string inkSchemeName(NColoration& coloration)
{
    NString name;
    NInkSetting setting = coloration.InkSetting();
    return setting.AttributeForKey("Name", name) ? name.Data(4) : std::string();
}

// A gradient of the coloration's context: in its profile without an ink scheme, else in the
// named scheme's inks. Null when the scheme is not loaded.
bool filtered(Target& t, NGradient* own, NXML& out)
{
    // Dereferenced without a check, so a row has to call needsColoration before it comes here.
    NColoration& coloration = *t.coloration;
    const std::string scheme = inkSchemeName(coloration);
    if (scheme.empty()) {
        void* transform = nullptr;
        NGradient* converted = coloration.GradientProfileAddr(own, coloration.ProfileAddr(),
                                                              coloration.Engine(), &transform);
        // The transform is passed to the coloration before the gradient is tested, so it is handed
        // over even when the conversion gave none.
        if (transform != nullptr)
            coloration.RetainTransform(transform);
        return converted != nullptr && take(*converted, out);
    }
    // The exported lookup expects Mac OS Roman and converts back itself, hence the conversion
    // here. It returns a copy of the scheme that this function must delete.
    void* found = qorColor_GetInkSchemeByName(romanFromUTF8(scheme).c_str());
    if (found == nullptr)
        return false;
    NGradient* converted = coloration.GradientInkSchemeAddr(own, static_cast<NInkScheme*>(found));
    // The element is copied out before the scheme is deleted, so out does not depend on the
    // scheme's lifetime.
    const bool taken = converted != nullptr && take(*converted, out);
    qorColor_DeleteInkScheme(&found);
    return taken;
}

// ---- set level ----

bool readSet(Target& t, NXML& out)
{
    std::unique_ptr<NXML> data(t.set->Data(-1));
    out = *data;
    return true;
}

// The text is loaded into a new set with the same engine and assigned over the old one only on
// success. The object behind the caller's handle stays the same, so the handle remains valid.
int writeSet(Target& t, NXML& in)
{
    NColorations fresh(t.set->Engine());
    if (fresh.SetData(in, -1, nullptr, nullptr, 0) != 0)
        return -1;
    *t.set = fresh;
    return 0;
}

// The element is put together on each read. A set without profiles gives a bare Profiles element
// and still succeeds, since the insertion is skipped for an empty array.
bool readProfiles(Target& t, NXML& out)
{
    NDataContainerArray profiles;
    t.set->Profiles(profiles);
    out.Create("Profiles");
    return profiles.empty() || out.InsertObjectsIntoKey("Profiles", profiles);
}

// Together with refuseWrite this blocks a name altogether. Without its row, WorkingProfiles would
// fall through to the generic child lookup and could be read or stored as a child.
bool refuse(Target&, NXML&)
{
    return false;
}

int refuseWrite(Target&, NXML&)
{
    return -1;
}

// The set level. Profiles has no write of its own, so writing it stores the element as a child of
// the set.
const ObjectRow kSetObjects[] = {
    {"Colorations", readSet, writeSet},
    {"Profiles", readProfiles, nullptr},
    {"WorkingProfiles", refuse, refuseWrite},
};

// ---- coloration level ----

const ObjectRow kColorationObjects[] = {
    {"Coloration",
     [](Target& t, NXML& out) { return take(*t.coloration, out); },
     [](Target& t, NXML& in) {
         // As with a whole set, the new coloration must load completely before it replaces the
         // contents behind the handle.
         NColoration fresh(t.coloration->Engine());
         if (fresh.SetData(in, nullptr, nullptr, t.coloration->Engine()) != 0)
             return -1;
         *t.coloration = fresh;
         return 0;
     }},
    {"IData",
     [](Target& t, NXML& out) { return take(*t.coloration->InformationAddr(), out); },
     [](Target& t, NXML& in) {
         // Starts from the present dictionary, and SetInformation puts the changed copy back only
         // after SetData answered 0.
         return loadCopy(t.coloration->Information(), in,
                         [](NIData& c, NXML& e) { return c.SetData(e); },
                         [&](NIData& c) { t.coloration->SetInformation(c); });
     }},
    {"ProfileInfo",
     [](Target& t, NXML& out) { return take(*t.coloration->ProfileAddr(), out); },
     [](Target& t, NXML& in) {
         // The reference is kept as loaded even when its profile cannot be had now.
         NProfile copy = t.coloration->Profile();
         copy.SetData(in, nullptr, nullptr, 0);
         t.coloration->SetProfile(copy);
         return 0;
     }},
    {"ProofingInfo",
     [](Target& t, NXML& out) { return take(*t.coloration->ProofingAddr(), out); },
     [](Target& t, NXML& in) {
         // As for the profile, the result of SetData is not looked at: the copy is stored and the
         // write answers 0.
         NProofing copy = t.coloration->Proofing();
         copy.SetData(in, nullptr, nullptr, 0);
         t.coloration->SetProofing(copy);
         return 0;
     }},
    {"InkSettings",
     [](Target& t, NXML& out) { return take(*t.coloration->InkSettingAddr(), out); },
     [](Target& t, NXML& in) {
         return loadCopy(t.coloration->InkSetting(), in,
                         [](NInkSetting& c, NXML& e) { return c.SetData(e); },
                         [&](NInkSetting& c) { t.coloration->SetInkSetting(c); });
     }},
    {"Curve",
     [](Target& t, NXML& out) { return take(*t.coloration->CurveAddr(), out); },
     [](Target& t, NXML& in) {
         return loadCopy(t.coloration->Curve(), in,
                         [](NColorCurve& c, NXML& e) { return c.SetData(e, nullptr, nullptr); },
                         [&](NColorCurve& c) { t.coloration->SetCurve(c); });
     }},
};

// ---- item level ----

bool needsColoration(Target& t)
{
    // Item functions may be called without a coloration. Rows that convert through one test this
    // first and fail the read instead of dereferencing null.
    return t.coloration != nullptr;
}

// The item level. Rows with a write use only t.item, because the item write functions pass no
// coloration.
const ObjectRow kItemObjects[] = {
    {"ColorationItem",
     [](Target& t, NXML& out) { return take(*t.item, out); },
     [](Target& t, NXML& in) {
         NColorationItem fresh(t.item->Engine());
         if (fresh.SetData(in, nullptr, nullptr, nullptr, t.item->Engine()) != 0)
             return -1;
         *t.item = fresh;
         return 0;
     }},
    {"Gradient",
     [](Target& t, NXML& out) { return take(*t.item->GradientAddr(), out); },
     [](Target& t, NXML& in) {
         // Built from nothing rather than from the item's present gradient, and set only after it
         // loaded.
         NGradient gradient;
         if (gradient.SetData(in, nullptr, nullptr, nullptr, 0) != 0)
             return -1;
         t.item->SetGradient(gradient, nullptr);
         return 0;
     }},
    {"GradientWithOpacity",
     [](Target& t, NXML& out) {
         // The getter returns a value, and take needs an object it can refer to, so the result is
         // held in a local.
         NGradient gradient = t.item->GradientWithOpacity();
         return take(gradient, out);
     },
     nullptr},
    {"sRGBGradient",
     [](Target& t, NXML& out) { return take(*t.item->GradientSRGBAddr(), out); }, nullptr},
    {"FilterGradient",
     [](Target& t, NXML& out) {
         if (!needsColoration(t))
             return false;
         NInkLevels levels = t.item->InkLevels();
         // The item's own ink levels count only when an ink scheme is named and there are levels.
         // In the other cases the item's gradient is converted by filtered, through the profile or
         // the scheme.
         if (inkSchemeName(*t.coloration).empty() || levels.Size() == 0)
             return filtered(t, t.item->GradientAddr(), out);
         int opacity = 0;
         t.item->AttributeForKey("Opacity", &opacity);
         // Opacity is clamped to 0 to 255 and then inverted: 55 gives 200, 300 is cut to 255 and
         // gives 0, and -5 is raised to 0 and gives 255. An opacity left at its initial 0 also
         // gives 255.
         NGradient gradient = levels.Gradient(255 - std::clamp(opacity, 0, 255));
         return take(gradient, out);
     },
     nullptr},
    {"FilterGradientWithOpacity",
     [](Target& t, NXML& out) {
         if (!needsColoration(t))
             return false;
         void* transform = nullptr;
         // This goes through the coloration's profile directly and does not ask for an ink scheme,
         // unlike FilterGradient.
         NGradient* converted = t.coloration->GradientProfileAddr(
             t.item->GradientAddr(), t.coloration->ProfileAddr(), t.coloration->Engine(),
             &transform);
         if (transform != nullptr)
             t.coloration->RetainTransform(transform);
         return converted != nullptr && take(*converted, out);
     },
     nullptr},
    {"ColorLibData",
     [](Target& t, NXML& out) { return take(*t.item->InformationAddr(), out); },
     [](Target& t, NXML& in) {
         // The item's dictionary follows the same copy, load and store path as the coloration's.
         return loadCopy(t.item->Information(), in,
                         [](NInformation& c, NXML& e) { return c.SetData(e); },
                         [&](NInformation& c) { t.item->SetInformation(c); });
     }},
    {"Texture",
     [](Target& t, NXML& out) { return take(*t.item->TextureAddr(), out); },
     [](Target& t, NXML& in) {
         return loadCopy(t.item->Texture(), in,
                         [](NTexture& c, NXML& e) { return c.SetData(e); },
                         [&](NTexture& c) { t.item->SetTexture(c); });
     }},
    {"InkLevels",
     [](Target& t, NXML& out) { return take(*t.item->InkLevelsAddr(), out); },
     [](Target& t, NXML& in) {
         // Starts from empty levels instead of a copy of the item's, so none of the present levels
         // can carry over into the new ones.
         return loadCopy(NInkLevels(), in,
                         [](NInkLevels& c, NXML& e) { return c.SetData(e); },
                         [&](NInkLevels& c) { t.item->SetInkLevels(c); });
     }},
    {"Curve",
     [](Target& t, NXML& out) { return take(*t.item->CurveAddr(), out); },
     [](Target& t, NXML& in) {
         return loadCopy(t.item->Curve(), in,
                         [](NColorCurve& c, NXML& e) { return c.SetData(e, nullptr, nullptr); },
                         [&](NColorCurve& c) { t.item->SetCurve(c); });
     }},
    {"FilterRGB",
     [](Target& t, NXML& out) {
         unsigned char rgb[3];
         // The colour comes from the name: "FilterRGB#FF8000" gives the parameter "FF8000", whose
         // six characters fill the three bytes. "FilterRGB#FF80" has four and fails; characters
         // after the sixth are ignored. The size test must come before substr and HexData, so that
         // too short a text is never converted.
         if (!needsColoration(t) || t.parameter.size() < 6
             || NString(t.parameter.substr(0, 6)).HexData(rgb, sizeof rgb) != 0)
             return false;
         // The single colour is wrapped in a gradient so that it takes the same conversion as an
         // item's gradient. The local outlives the call, which needs it only until out is filled.
         NGradient gradient(256, NColor(1, 3, rgb));
         return filtered(t, &gradient, out);
     },
     nullptr},
};

// The table's length is deduced from the array, so a new row needs no count changed elsewhere.
template <size_t N>
const ObjectRow* rowFor(const ObjectRow (&table)[N], const std::string& name)
{
    for (const ObjectRow& row : table) {
        // "curve" and "Curve" find the same row. Names must stay distinct within a table, since
        // the first match is returned.
        if (NString(name).CompareNoCase(row.name) == 0)
            return &row;
    }
    // Null sends the caller to the generic child element of that name.
    return nullptr;
}

// The object named, read by the table or taken as the child element of that name.
template <size_t N>
bool readObject(const ObjectRow (&table)[N], NColorBaseXML& owner, Target& t,
                const std::string& name, NXML& out)
{
    // The row's answer is final: when its read fails, no child of the same name is tried.
    if (const ObjectRow* row = rowFor(table, name))
        return row->read(t, out);
    return owner.ObjectForKey(name, out);
}

// There are three outcomes: a row with a write uses it, a row with a null write stores the element
// as a child, and a name without a row does the same. A name that has a row is still read through
// the row afterwards, not from the stored child.
template <size_t N>
int writeObject(const ObjectRow (&table)[N], NColorBaseXML& owner, Target& t,
                const std::string& name, NXML& in)
{
    const ObjectRow* row = rowFor(table, name);
    if (row != nullptr && row->write != nullptr)
        return row->write(t, in);
    return owner.SetObjectForKey(name, in) ? 0 : -1;
}

// An item name splits at its first "#" into the name and its parameter.
std::string itemName(const char* name, Target& t)
{
    // "FilterRGB#FF8000" returns "FilterRGB" and leaves "FF8000" in t.parameter. Only the first
    // "#" splits, so "A#B#C" gives "A" and "B#C". Without one the parameter stays empty. Callers
    // run this before the table lookup, which needs the bare name.
    const std::string text(name);
    const size_t hash = text.find('#');
    if (hash == std::string::npos)
        return text;
    t.parameter = text.substr(hash + 1);
    return text.substr(0, hash);
}

// Serialises the element to the text that putText then converts and hands out.
std::string elementText(NXML& element)
{
    std::ostringstream out;
    element.SaveToStream(out, 255);
    return out.str();
}

// The caller's text as a document; false when it does not parse.
bool parse(const char* text, unsigned long length, NXML& document)
{
    if (text == nullptr)
        return false;
    try {
        // The caller's bytes are Mac OS Roman and become UTF-8 before the XML reader sees them. A
        // document without main attributes is refused like one that does not parse, so the writers
        // below always get an element with a root.
        std::istringstream in(utf8FromRoman(text, length));
        return document.LoadFromStream(in) && document.GetMainAttributesPtr() != nullptr;
    }
    catch (...) {
        return false;
    }
}

// An attribute of an element read by a table: "value" is the element's text.
int elementAttribute(NXML& element, const std::string& attribute, std::string& value)
{
    // The match is exact, so "Value" is looked up as an ordinary attribute. An attribute that is
    // itself named "value" cannot be read this way, because the element's text takes its place.
    // Empty text still counts as success.
    if (attribute == "value") {
        value = element.GetMainValue();
        return 0;
    }
    return element.GetMainAttributeByName(attribute, value) ? 0 : -1;
}

std::string filterSpace(NColoration& coloration)
{
    // A named ink scheme takes precedence over the profile, whether or not that scheme is loaded.
    if (!inkSchemeName(coloration).empty())
        return "MULTICHANNEL";
    // Any other profile space gives an empty text, which the caller receives as a success and not
    // as -1.
    switch (coloration.ProfileAddr()->Space()) {
    case 1: return "RGB";
    case 3: return "LAB";
    case 4: return "CMYK";
    default: return "";
    }
}

// Sets one attribute of the element read for `object`, then writes it back.
template <class Read, class Write>
int setObjectAttribute(const char* object, const char* attribute, const char* value,
                       unsigned long length, Read read, Write write)
{
    // A null value is accepted with length 0 and means an empty text; with a positive length it is
    // an error.
    if (object == nullptr || attribute == nullptr || (value == nullptr && length > 0))
        return -1;
    NXML element;
    // The whole element is read, changed in one attribute and written back. Setting an attribute
    // therefore reloads the sub-object by the same rules as writing it whole, and an object that
    // cannot be read cannot be changed.
    if (!read(element))
        return -1;
    if (!element.SetAttributeForKey(object, attribute, utf8FromRoman(value, length)))
        return -1;
    return write(element);
}

// Makes the dictionary's root when it has none, so that its owner writes it.
void ensureRoot(NInformation& info)
{
    if (info.Empty()) {
        std::unique_ptr<NXML> data(info.Data());
        info.SetData(*data);
    }
}

// A missing key answers -1 and a buffer that is too small -4, so callers can tell the two apart.
int getValue(NInformation& info, const std::string& key, char* buffer, unsigned long* capacity)
{
    NString value;
    if (!info.ValueForKey(key, value, nullptr))
        return -1;
    return putText(value.Data(4), buffer, capacity);
}

int setValue(NInformation& info, const char* key, const char* value, unsigned long length)
{
    // Null keys are caught here, which is why the exported setters do not test for them.
    if (key == nullptr || (value == nullptr && length > 0))
        return -1;
    // This has to come before the value is set, since an empty dictionary has no root to hold it.
    ensureRoot(info);
    NString text(utf8FromRoman(value, length), 4);
    return info.SetValueForKey(key, text, 19) ? 0 : -1;
}

// Like the two functions after it, this only casts the handle. The caller must have checked it for
// null and must pass a handle of the right kind.
Target forSet(void* set)
{
    Target t;
    t.set = static_cast<NColorations*>(set);
    return t;
}

Target forColoration(void* coloration)
{
    Target t;
    t.coloration = static_cast<NColoration*>(coloration);
    return t;
}

// The coloration may be null, unlike the item.
Target forItem(void* item, void* coloration)
{
    Target t;
    t.item = static_cast<NColorationItem*>(item);
    t.coloration = static_cast<NColoration*>(coloration);
    return t;
}

}   // namespace

// ---- whole sub-objects ----

int qorColor_GetColorationsXMLObject(void* set, const char* name, char* buffer,
                                     unsigned long* capacity)
{
    // A null set reads as an empty text and not as an error: a size query stores 1 and answers 0.
    // The matching write below accepts a null set and does nothing.
    if (set == nullptr)
        return putText("", buffer, capacity);
    if (name == nullptr)
        return -1;
    // The usual use is two calls, one with a null buffer for the size and one for the text. Each
    // call reads and serialises the object again, so a change between them can make the second
    // answer -4.
    return guarded(-1, [&] {
        Target t = forSet(set);
        NXML element;
        if (!readObject(kSetObjects, *t.set, t, name, element))
            return -1;
        return putText(elementText(element), buffer, capacity);
    });
}

int qorColor_SetColorationsXMLObject(void* set, const char* name, const char* text,
                                     unsigned long length)
{
    if (set == nullptr)
        return 0;
    if (name == nullptr)
        return -1;
    return guarded(-1, [&] {
        NXML element;
        // Parsing comes first, so malformed text is turned away before the set is touched.
        if (!parse(text, length, element))
            return -1;
        Target t = forSet(set);
        return writeObject(kSetObjects, *t.set, t, name, element);
    });
}

int qorColor_GetColorationXMLObject(void* coloration, void*, const char* name, char* buffer,
                                    unsigned long* capacity)
{
    // The unnamed second parameter has no effect on the result.
    if (coloration == nullptr || name == nullptr)
        return -1;
    return guarded(-1, [&] {
        Target t = forColoration(coloration);
        NXML element;
        if (!readObject(kColorationObjects, *t.coloration, t, name, element))
            return -1;
        return putText(elementText(element), buffer, capacity);
    });
}

int qorColor_SetColorationXMLObject(void* coloration, const char* name, const char* text,
                                    unsigned long length)
{
    if (coloration == nullptr || name == nullptr)
        return -1;
    return guarded(-1, [&] {
        NXML element;
        if (!parse(text, length, element))
            return -1;
        // The target is made only after the text has parsed, and writeObject then chooses between
        // replacing a sub-object and storing a child.
        Target t = forColoration(coloration);
        return writeObject(kColorationObjects, *t.coloration, t, name, element);
    });
}

int qorColor_GetColorationItemXMLObject(void* item, void* coloration, const char* name,
                                        char* buffer, unsigned long* capacity)
{
    if (item == nullptr || name == nullptr)
        return -1;
    return guarded(-1, [&] {
        // The coloration is passed on unchecked. Without one, FilterGradient,
        // FilterGradientWithOpacity and FilterRGB answer -1, while the other names are read from
        // the item alone.
        Target t = forItem(item, coloration);
        const std::string object = itemName(name, t);
        NXML element;
        if (!readObject(kItemObjects, *t.item, t, object, element))
            return -1;
        return putText(elementText(element), buffer, capacity);
    });
}

int qorColor_SetColorationItemXMLObject(void* item, const char* name, const char* text,
                                        unsigned long length)
{
    if (item == nullptr || name == nullptr)
        return -1;
    return guarded(-1, [&] {
        NXML element;
        if (!parse(text, length, element))
            return -1;
        // No write in the item table uses a coloration, so none is asked for.
        Target t = forItem(item, nullptr);
        // A parameter is split off here too, but no write reads it: "Texture#x" writes the texture
        // just as "Texture" does.
        const std::string object = itemName(name, t);
        return writeObject(kItemObjects, *t.item, t, object, element);
    });
}

// ---- attributes of sub-objects ----

int qorColor_GetColorationXMLObjectAttr(void* coloration, void*, const char* object,
                                        const char* attribute, char* buffer,
                                        unsigned long* capacity)
{
    if (coloration == nullptr || object == nullptr || attribute == nullptr)
        return -1;
    return guarded(-1, [&] {
        Target t = forColoration(coloration);
        NXML element;
        if (!readObject(kColorationObjects, *t.coloration, t, object, element))
            return -1;
        std::string value;
        // FilterSpace is computed from the coloration and not looked up in the element, so it is
        // the same for any object named. The object must still be readable, as the read above has
        // already failed otherwise.
        if (std::string(attribute) == "FilterSpace")
            value = filterSpace(*t.coloration);
        else if (elementAttribute(element, attribute, value) != 0)
            return -1;
        return putText(value, buffer, capacity);
    });
}

int qorColor_GetColorationItemXMLObjectAttr(void* item, void* coloration, const char* object,
                                            const char* attribute, char* buffer,
                                            unsigned long* capacity)
{
    if (item == nullptr || object == nullptr || attribute == nullptr)
        return -1;
    return guarded(-1, [&] {
        Target t = forItem(item, coloration);
        // Storing the parameter in t must happen before readObject, since FilterRGB takes its
        // colour from there.
        const std::string name = itemName(object, t);
        NXML element;
        if (!readObject(kItemObjects, *t.item, t, name, element))
            return -1;
        std::string value;
        if (elementAttribute(element, attribute, value) != 0)
            return -1;
        return putText(value, buffer, capacity);
    });
}

int qorColor_SetColorationXMLObjectAttr(void* coloration, const char* object,
                                        const char* attribute, const char* value,
                                        unsigned long length)
{
    // Object and attribute are tested in setObjectAttribute, before the read lambda turns the
    // object name into a string.
    if (coloration == nullptr)
        return -1;
    return guarded(-1, [&] {
        Target t = forColoration(coloration);
        return setObjectAttribute(
            object, attribute, value, length,
            [&](NXML& e) { return readObject(kColorationObjects, *t.coloration, t, object, e); },
            [&](NXML& e) {
                return writeObject(kColorationObjects, *t.coloration, t, object, e);
            });
    });
}

int qorColor_SetColorationItemXMLObjectAttr(void* item, const char* object,
                                            const char* attribute, const char* value,
                                            unsigned long length)
{
    // The object is tested here as well, because itemName builds a string from it before
    // setObjectAttribute could check it.
    if (item == nullptr || object == nullptr)
        return -1;
    return guarded(-1, [&] {
        // With no coloration the gradients and colours converted through one cannot be read, so
        // setting their attributes answers -1.
        Target t = forItem(item, nullptr);
        const std::string name = itemName(object, t);
        return setObjectAttribute(
            object, attribute, value, length,
            [&](NXML& e) { return readObject(kItemObjects, *t.item, t, name, e); },
            [&](NXML& e) { return writeObject(kItemObjects, *t.item, t, name, e); });
    });
}

// ---- image-data dictionaries ----

int qorColor_GetColorationIData(void* coloration, const char* key, char* buffer,
                                unsigned long* capacity)
{
    if (coloration == nullptr)
        return -5;
    if (key == nullptr)
        return -1;
    return guarded(-1, [&] {
        NIData* info = static_cast<NColoration*>(coloration)->InformationAddr();
        const int result = getValue(*info, key, buffer, capacity);
        // A key not found as given is tried once more with the prefix, so "Name" is followed by
        // "__USR_CLR_Name". A -4 is returned at once, as the key was found and only the buffer is
        // too small.
        return result == -1 ? getValue(*info, std::string("__USR_CLR_") + key, buffer, capacity)
                            : result;
    });
}

int qorColor_SetColorationIData(void* coloration, const char* key, const char* value,
                                unsigned long length)
{
    if (coloration == nullptr)
        return -5;
    return guarded(-1, [&] {
        // The key is stored exactly as given, without the prefix that the getter falls back to.
        return setValue(*static_cast<NColoration*>(coloration)->InformationAddr(), key, value,
                        length);
    });
}

int qorColor_GetColorationItemIData(void* item, const char* key, char* buffer,
                                    unsigned long* capacity)
{
    if (item == nullptr)
        return -5;
    // Must be tested before the call, because getValue takes the key as a std::string, which
    // cannot be built from null.
    if (key == nullptr)
        return -1;
    return guarded(-1, [&] {
        // Item dictionaries are searched for the given key alone, with no second try under a
        // prefix.
        return getValue(*static_cast<NColorationItem*>(item)->InformationAddr(), key, buffer,
                        capacity);
    });
}

int qorColor_SetColorationItemIData(void* item, const char* key, const char* value,
                                    unsigned long length)
{
    if (item == nullptr)
        return -5;
    return guarded(-1, [&] {
        return setValue(*static_cast<NColorationItem*>(item)->InformationAddr(), key, value,
                        length);
    });
}

void* qorColor_LoadIDataFromRsrc(const char* block, unsigned long length)
{
    return guarded<void*>(nullptr, [&] {
        // The unique_ptr frees the dictionary if loading throws. After release it belongs to the
        // caller, who ends it with qorColor_DeleteIData.
        auto info = std::make_unique<NInformation>();
        UInformationBin::LoadFromStream(block, length, info.get());
        return info.release();
    });
}

int qorColor_GetIDataElement(void* dictionary, const char* key, char* buffer,
                             unsigned long* capacity)
{
    if (dictionary == nullptr)
        return -5;
    if (key == nullptr)
        return -1;
    return guarded(-1, [&] {
        // Works on a dictionary the caller holds by itself, by the same rules as an item's.
        return getValue(*static_cast<NInformation*>(dictionary), key, buffer, capacity);
    });
}

int qorColor_SetIDataElement(void* dictionary, const char* key, const char* value,
                             unsigned long length)
{
    if (dictionary == nullptr)
        return -5;
    return guarded(-1, [&] {
        return setValue(*static_cast<NInformation*>(dictionary), key, value, length);
    });
}

void qorColor_DeleteIData(void** dictionary)
{
    // The type has to match the one created in qorColor_LoadIDataFromRsrc, since the void pointer
    // carries none.
    qorcolor::deleteHandle<NInformation>(dictionary);
}
