// UXcmColorationData.cpp (qorOlderLayer)
// XCM reading below a coloration or an item: profile and proofing settings with the profile
// lookup, ink levels, image data as groups or as a hexadecimal container stream.

#include "UXcmColoration.h"

#include "CColoration.h"
#include "CDataContainer.h"
#include "CLayoutFieldItem.h"
#include "CNewDataController.h"
#include "CProfileInfo.h"
#include "CProofingInfo.h"
#include "CStProfileList.h"
#include "NDataContainerArray.h"
#include "NErrorHandler.h"
#include "NException.h"
#include "NPath.h"
#include "NXML.h"
#include "TProfileDesc.h"
#include "ULayoutFillerIData.h"
#include "UXcmValues.h"
#include "qorTypes.h"

#include <cstdlib>
#include <cstring>
#include <vector>

using namespace xcm;

namespace
{

// Prefix of the field names that LoadIData fills; a group name that lacks it gets it put in front.
const char kUserColoration[] = "__USR_CLR_";
// Upper bound for the loops over ink heads and inks, so the ID and level arrays must hold at least
// this many entries.
const int kMaxHeads = 32;

// Tags a UTF-8 string with its encoding, because the profile list calls below take plain strings
// without an encoding argument.
std::string marked(const std::string& utf8)
{
    return NString::AddBOMEncoding(utf8, kUTF8);
}

// The resolver's path, released with free whatever happens next.
struct ResolvedPath
{
    char* path = nullptr;
    // Matches the malloc the resolver must use for the path; free accepts null, so a resolver that
    // stored nothing is fine too.
    ~ResolvedPath() { std::free(path); }
};

// Reads the profile straight from disk and, on success, adds its descriptor to the profile list.
// On failure the list is left alone.
bool fromFile(const std::string& path, TProfileDesc* descriptor, const std::string& folder)
{
    if (!CStProfileList::GetProfileFromFile(marked(path).c_str(), descriptor,
                                            marked(folder).c_str()))
        return false;
    CStProfileList::AddProfileDescriptor(*descriptor, true);
    return true;
}

// Tries the most specific source first and stops at the first hit: the resolver's path, then the
// alias taken as a path, then the alias as a bare file name. For both paths the list of known
// profiles is asked before the file is read.
bool byAlias(const std::string& alias, TProfileDesc* descriptor, const std::string& folder,
             XcmProfileResolver resolver, void* context)
{
    // The resolver is optional. A result above 0 without a stored path counts as not found, and a
    // path that leads to no profile also falls through to the lookups by alias.
    if (resolver) {
        ResolvedPath resolved;
        if (resolver(alias.c_str(), alias.c_str(), &resolved.path, context) > 0
            && resolved.path) {
            const std::string path = resolved.path;
            if (CStProfileList::GetProfileItemByFullPath(marked(path), descriptor, std::string(),
                                                         false, -1)
                || fromFile(path, descriptor, folder))
                return true;
        }
    }
    if (CStProfileList::GetProfileItemByFullPath(marked(alias), descriptor, marked(folder), false,
                                                 -1))
        return true;
    if (fromFile(alias, descriptor, folder))
        return true;
    return CStProfileList::GetProfileItemByFileName(marked(alias), descriptor, true, -1);
}

// Profile name and alias of a settings element, resolved: the name the record keeps.
template <class Info>
void readProfileName(Info* info, NXML& element, const std::string& folder,
                     XcmProfileResolver resolver, void* context)
{
    std::string name, alias;
    // The name is stored before the lookup, so a ProfileName that is present but empty still
    // reaches the record when there is no alias and the method returns early.
    if (attribute(element, "ProfileName", name)) {
        std::string roman = toMacRoman(name);
        info->SetProfileName(const_cast<char*>(roman.c_str()));
    }
    attribute(element, "Alias", alias);
    if (name.empty() && alias.empty())
        return;
    TProfileDesc descriptor;
    std::string kept;
    // A profile that cannot be found does not fail the load: the record then keeps the name as
    // written or, if that is empty, the alias. When it is found, the descriptor's own name
    // replaces the written one.
    if (UXcmColoration::ResolveProfileInfo(NPath(alias, kUTF8), NString(name, kUTF8),
                                           &descriptor, NPath(folder, kUTF8), resolver,
                                           context) == 0)
        kept = descriptor.name;
    else
        kept = toMacRoman(name.empty() ? alias : name);
    info->SetProfileName(const_cast<char*>(kept.c_str()));
}

// Looks up an attribute's word in a six-entry table. The found flag tells a missing attribute from
// a word whose code is 0, so callers must test it before using the result.
int tableCode(const Word (&table)[6], NXML& e, const char* name, bool& found)
{
    std::string v;
    found = attribute(e, name, v);
    if (!found)
        return 0;
    // -99 marks an unknown word, so no table passed here may use it as a real code. An unknown
    // word is an error, unlike a missing attribute.
    int code = wordCode(table, v, -99);
    if (code == -99)
        fail();
    return code;
}

// Passes on -1 when the attribute is present but neither yes nor no, which gives the setting a
// third state. A missing attribute leaves the setting as it was.
template <class Set>
void triState(NXML& e, const char* name, Set set)
{
    std::string v;
    if (attribute(e, name, v))
        set(static_cast<char>(yesNo(v, -1)));
}

// For settings with only two states: any word other than yes or no is ignored, since -1 cast to
// unsigned char would arrive as 255.
template <class Set>
void yesNoOnly(NXML& e, const char* name, Set set)
{
    std::string v;
    if (attribute(e, name, v) && yesNo(v, -1) >= 0)
        set(static_cast<unsigned char>(yesNo(v, -1)));
}

// A missing Space keeps the current colour space; a word outside the table ends the load before
// the setter runs.
template <class Info>
void readSpace(Info* info, NXML& e)
{
    std::string v;
    if (!attribute(e, "Space", v))
        return;
    int space = wordCode(kProfileSpaces, v, -99);
    if (space == -99)
        fail();
    info->SetColorSpace(static_cast<short>(space));
}

template <class Info>
void readIntent(Info* info, NXML& e)
{
    bool found = false;
    int intent = tableCode(kIntents, e, "Intent", found);
    if (found)
        info->SetRenderingIntent(intent);
}

// Encodes one code point in one to four UTF-8 bytes: the lead byte holds the top bits, and each
// following byte holds six more. For example 0xE9 gives C3 A9 and 0x20AC gives E2 82 AC. The
// caller has already excluded surrogates and values above 0x10FFFF.
std::string utf8Of(long code)
{
    std::string out;
    auto cp = static_cast<unsigned long>(code);
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
    return out;
}

// Replaces every reference that begins with `lead`, searching from the start each time. A code
// point outside 1..0x10FFFF, or a surrogate, is removed.
void decodeReferences(std::string& text, const std::string& lead)
{
    size_t at;
    // The loop ends because each replacement is shorter than its reference: even four output bytes
    // need at least five digits plus the lead. Starting over from the front also catches a
    // reference that a replacement has just completed.
    while ((at = text.find(lead)) != std::string::npos) {
        const size_t digits = at + lead.size();
        // Without a closing semicolon the reference runs to the end of the text, so all that
        // remains is parsed as its number and replaced.
        size_t end = text.find(';', digits);
        std::string number = text.substr(digits, end == std::string::npos ? std::string::npos
                                                                          : end - digits);
        int code = parseInt(number);
        bool valid = code >= 1 && code <= 0x10FFFF && !(code >= 0xD800 && code <= 0xDFFF);
        text.replace(at, end == std::string::npos ? std::string::npos : end + 1 - at,
                     valid ? utf8Of(code) : std::string());
    }
}

// Chooses the setter by the numeric field type, so the text is converted to the width the field
// expects. Types 16 and 17 set nothing, and any type not listed is stored as a string.
void setFieldValue(CLayoutFieldItem& field, int type, const std::string& value)
{
    // A Pascal string has a length byte in front, so this buffer has room for 255 characters.
    unsigned char text[256];
    switch (type) {
    case 2: field.SetFieldAsBoolean(static_cast<unsigned char>(parseInt(value) != 0)); break;
    case 3: field.SetFieldAsByte(static_cast<unsigned char>(parseInt(value))); break;
    case 4: field.SetFieldAsShort(static_cast<short>(parseInt(value))); break;
    case 5: field.SetFieldAsUShort(static_cast<unsigned short>(parseInt(value))); break;
    case 8: field.SetFieldAsLong(parseInt(value)); break;
    case 9: field.SetFieldAsULong(static_cast<uint32_t>(parseInt(value))); break;
    case 12: field.SetFieldAsFloat(static_cast<float>(parseDouble(value))); break;
    case 13: field.SetFieldAsDouble(parseDouble(value)); break;
    case 16: case 17: break;
    default:
        pascal(value, text, sizeof text);
        field.SetFieldAsString(text);
        break;
    }
}

}

// The alias is tried before the name, so the name matters only when the alias is empty or leads
// nowhere. With both empty the result is 0 but the descriptor is not filled; readProfileName
// avoids that case by returning before the call.
int UXcmColoration::ResolveProfileInfo(NPath alias, NString name, TProfileDesc* descriptor,
                                       NPath folder, XcmProfileResolver resolver, void* context)
{
    return guarded([&] {
        const std::string a = alias.Data(kUTF8);
        const std::string n = name.Data(kUTF8);
        if (a.empty() && n.empty())
            return 0;
        if (!a.empty() && byAlias(a, descriptor, folder.Data(kUTF8), resolver, context))
            return 0;
        if (!n.empty() && CStProfileList::GetProfileItemByName(marked(n), descriptor, true, -1))
            return 0;
        NErrorHandler::handle(QorRuntimeException("Profile '" + (a.empty() ? n : a)
                                                  + "' not found", 0));
        return -43;
    });
}

// Attributes that are missing leave the record's values alone. An unknown Intent or Space word
// stops the load at that point, after the profile name has been stored.
int UXcmColoration::LoadProfileInfo(CProfileInfo* info, NXML& element, std::string folder,
                                    XcmProfileResolver resolver, void* context)
{
    return guarded([&] {
        if (!info || !isNamed(element, "ProfileInfo"))
            return -36;
        readProfileName(info, element, folder, resolver, context);
        readIntent(info, element);
        readSpace(info, element);
        triState(element, "BlackPoint", [&](char v) { info->SetBlackPointCompensation(v); });
        yesNoOnly(element, "PreserveColors", [&](unsigned char v) { info->SetPreserveColors(v); });
        return 0;
    });
}

int UXcmColoration::LoadProofingInfo(CProofingInfo* info, NXML& element, std::string folder,
                                     XcmProfileResolver resolver, void* context)
{
    return guarded([&] {
        if (!info || !isNamed(element, "ProofingInfo"))
            return -36;
        // Space is read ahead of the profile name here, so an unknown colour space ends the load
        // before any profile lookup takes place.
        readSpace(info, element);
        readProfileName(info, element, folder, resolver, context);
        readIntent(info, element);
        triState(element, "BlackPoint", [&](char v) { info->SetBlackPointCompensation(v); });
        yesNoOnly(element, "PreserveColors", [&](unsigned char v) { info->SetPreserveColors(v); });
        triState(element, "WhitePaper", [&](char v) { info->SetWhitePaper(v); });
        triState(element, "BlackInk", [&](char v) { info->SetBlackInk(v); });
        yesNoOnly(element, "ShowGammut", [&](unsigned char v) { info->SetShowGammut(v); });
        std::string v;
        // Only RGB is accepted, since the colour read next is stored as three components. Settings
        // made above this point stay in place when another space is refused.
        if (attribute(element, "GammutSpace", v) && !sameWord(v, "RGB"))
            return -36;
        if (attribute(element, "GammutColor", v)) {
            unsigned char rgb[3] = {};
            std::string rest = v;
            // Takes up to three comma-separated numbers; components that are missing stay 0 and a
            // fourth is ignored. "255,128" gives 255, 128, 0.
            for (int i = 0; i < 3 && !rest.empty(); ++i) {
                size_t comma = rest.find(',');
                rgb[i] = static_cast<unsigned char>(parseInt(rest.substr(0, comma)));
                rest = comma == std::string::npos ? std::string() : rest.substr(comma + 1);
            }
            info->SetColorGammut(rgb[0], rgb[1], rgb[2]);
        }
        // Applied last, so an element refused above never changes whether the proof is shown.
        yesNoOnly(element, "Active", [&](unsigned char a) { info->Show(a); });
        return 0;
    });
}

// Fills the levels from the Head children and, when inks are given, rearranges them into the order
// of those inks. The enabled flag becomes true only if the element states a Num above 0.
int UXcmColoration::LoadInkLevels(qorTypes::TRipInkLevels* levels, bool* enabled,
                                  const qorTypes::TRipInkColors* inks, NXML& element)
{
    return guarded([&] {
        if (!levels)
            return -36;
        if (enabled)
            *enabled = false;
        // The output is cleared before the element is checked, so a refused element leaves an
        // empty set instead of old levels. ID 255 marks a slot without an ink.
        levels->count = 0;
        std::memset(levels->inkID, 255, sizeof levels->inkID);
        std::memset(levels->level, 0, sizeof levels->level);
        if (!isNamed(element, "InkLevels"))
            return -36;
        std::string v;
        // A missing Num counts as 0, and the value is held within 0 to 32: "40" becomes 32 and
        // "-3" becomes 0.
        int num = attribute(element, "Num", v) ? static_cast<int16_t>(parseInt(v)) : 0;
        num = std::min(std::max(num, 0), kMaxHeads);
        const int inkCount = inks ? std::min<int>(std::max<int>(inks->count, 0), kMaxHeads) : 0;
        // With no heads announced, the inks' IDs are taken over with every level at 0, and enabled
        // stays false.
        if (num == 0) {
            if (inks) {
                levels->count = inks->count;
                std::memcpy(levels->inkID, inks->id, sizeof levels->inkID);
            }
            return 0;
        }
        levels->count = static_cast<int16_t>(num);
        NDataContainerArray heads;
        int n = 0;
        if (element.GetObjectsForKey(element.GetMainKey(), heads)) {
            for (NDataContainer* entry : heads) {
                NXML* head = static_cast<NXML*>(entry);
                if (!isNamed(*head, "Head"))
                    continue;
                if (n >= kMaxHeads)
                    break;
                if (attribute(*head, "ID", v))
                    levels->inkID[n] = static_cast<uint8_t>(parseInt(v));
                if (attribute(*head, "Level", v))
                    levels->level[n] = static_cast<uint8_t>(std::clamp(parseInt(v), 0, 255));
                // Only Head children advance the slot. A head without an ID still takes one and
                // keeps ID 255, and one without a Level keeps 0.
                ++n;
            }
        }
        if (inks) {
            // A copy is needed because the loop below rewrites the same arrays in another order.
            // If the file holds ink 3 at level 50 and ink 1 at level 80, and the inks are 1 then
            // 3, the result is levels 80 then 50.
            const qorTypes::TRipInkLevels read = *levels;
            std::memset(levels->inkID, 255, sizeof levels->inkID);
            std::memset(levels->level, 0, sizeof levels->level);
            for (int i = 0; i < inkCount; ++i) {
                for (int k = 0; k < num; ++k) {
                    // The first head with a matching ID wins over later duplicates. An ink that
                    // the file does not mention keeps level 0.
                    if (read.inkID[k] == inks->id[i]) {
                        levels->level[i] = read.level[k];
                        break;
                    }
                }
                levels->inkID[i] = inks->id[i];
            }
            levels->count = inks->count;
        }
        if (enabled)
            *enabled = true;
        return 0;
    });
}

// Decodes the whole text into a buffer before touching the container, so an odd length or a bad
// digit returns -36 with the image data unchanged. Empty text is a success that loads nothing.
int UXcmColoration::LoadIDataHex(CColoration* coloration, NXML& element)
{
    return guarded([&] {
        if (!coloration || !isNamed(element, "IDataHex"))
            return -36;
        const std::string text = element.GetMainValue();
        if (text.empty())
            return 0;
        if (text.size() % 2 != 0)
            return -36;
        std::vector<char> bytes(text.size() / 2);
        for (size_t i = 0; i < bytes.size(); ++i) {
            int value = 0;
            for (int k = 0; k < 2; ++k) {
                const char c = text[2 * i + k];
                // Both letter cases are accepted; any other character, a space or line break
                // included, makes the text invalid. "4F" becomes 4 * 16 + 15 = 79.
                const int digit = isdigit(static_cast<unsigned char>(c)) ? c - '0'
                                : (c >= 'a' && c <= 'f') ? c - 'a' + 10
                                : (c >= 'A' && c <= 'F') ? c - 'A' + 10 : -1;
                if (digit < 0)
                    return -36;
                value = value * 16 + digit;
            }
            bytes[i] = static_cast<char>(value);
        }
        CDataContainer* data = coloration->GetIDataContainer();
        if (!data || data->LoadFromStream(bytes.data(), static_cast<long>(bytes.size())) != 0)
            return -36;
        return 0;
    });
}

// Decodes the character references, converts the text to Mac Roman, then writes each group into
// the coloration or its data container through one layout field that is reused for all groups.
int UXcmColoration::LoadIData(CColoration* coloration, NXML& element)
{
    return guarded([&] {
        if (!coloration || !isNamed(element, "IData"))
            return -36;
        std::string text = element.GetMainValue();
        if (text.empty())
            return 0;
        // References must be decoded while the text is still UTF-8, because their replacements are
        // inserted as UTF-8 bytes.
        NString decoded(text, kUTF8);
        if (int r = HTML2Unicode(decoded))
            return r;
        text = toMacRoman(decoded.Data(kUTF8));
        CNewDataController controller;
        CLayoutFieldItem field(&controller, nullptr);
        int result = 0;
        forEachGroup(text, [&](const Group& g) {
            // The callback cannot stop the iteration, so after the first failure the remaining
            // groups are skipped and that first code is returned. Groups stored before it stay.
            if (result != 0)
                return;
            const std::string typeText = g.typed ? g.type : g.value;
            // A group named "Foo" becomes "__USR_CLR_Foo"; a name that already contains the prefix
            // is used unchanged.
            std::string name = g.name.find(kUserColoration) != std::string::npos
                             ? g.name : kUserColoration + g.name;
            unsigned char fieldName[256];
            pascal(name, fieldName, sizeof fieldName);
            field.SetFieldName(fieldName);
            setFieldValue(field, parseInt(typeText), g.value);
            result = ULayoutFillerIData::FillDataItem(&field, reinterpret_cast<char*>(coloration),
                                                      nullptr, coloration->GetIDataContainer(),
                                                      nullptr);
        });
        return result;
    });
}

// Works on a copy and assigns it at the end, so the caller's text is unchanged if a number does
// not parse.
int UXcmColoration::HTML2Unicode(NString& text)
{
    return guarded([&] {
        std::string bytes = text.Data(kUTF8);
        // The escaped form goes first, so that what it yields can still be decoded by the second
        // pass: "&amp;#38;#65;" becomes "&#65;" and then "A".
        decodeReferences(bytes, "&amp;#");
        decodeReferences(bytes, "&#");
        text.Assign(bytes, kUTF8);
        return 0;
    });
}
