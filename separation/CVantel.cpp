// CVantel.cpp (separation)

#include "CVantel.h"

#include "CVantelParser.h"
#include "NPath.h"
#include "NString.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <new>

namespace
{

// Variable references are read through a buffer of this size.
const long kVarBuffer = 10;
// Numbered keys run from suffix 00 to 15, one for each of the kMaxChannels channels; a key ending
// in 16 is not looked up.
const int kNumberedKeys = 16;

// The number is padded to two digits: HUEMASK with 3 gives HUEMASK03, so a settings text has to
// write the leading zero.
std::string _numberedKey(const char* key, int n)
{
    char text[64];
    std::snprintf(text, sizeof(text), "%s%02d", key, n);
    return text;
}

// An empty text counts as all digits, because all_of is true for an empty range. A sign or a
// decimal point makes the result false.
bool _allDigits(const std::string& text)
{
    return std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Gives an empty string past the end, so readers that do not check the token count can ask for a
// fixed number of tokens.
std::string _token(const std::vector<std::string>& tokens, size_t i)
{
    return i < tokens.size() ? tokens[i] : std::string();
}

} // namespace

const char* const ksChannels = "CHANNELS";
const char* const ksColorWithBlack = "COLORWITHBLACK";
const char* const ksYesValue = "Y";
const char* const ksMaxInk = "MAXINK";
const char* const ksBlackChannel = "BLACKMASK";
const char* const ksRoundAcion = "ROUND";
const char* const ksChannelContact = "CHANNEL_CONTACT";
// This name is also the start of HUEMASK_LIGHT, so a text with only light masks passes the family
// check for hue masks too. The numbered lookups that follow then decide.
const char* const ksHueMask = "HUEMASK";
const char* const ksHueMaskLight = "HUEMASK_LIGHT";
const char* const ksSecondColor = "SECOND_COLOR";
const char* const ksGraySubstitution = "GRAY_SUBST";
const char* const ksColorSubstitution = "COLOR_SUBST";
const char* const ksBlackAddition = "BLACK_ADD";
const char* const ksColorAddition = "COLOR_ADD";
const char* const ksDelimiterParam = "=";

// The starting ink limit of 300 gives opacity 0. All six containers receive the address of this
// object's vars, before any variable has been read into it.
CVantel::CVantel()
{
    SetOpacity(300);
    secondColors.SetVarContainer(&vars);
    lightMasks.SetVarContainer(&vars);
    hueMasks.SetVarContainer(&vars);
    substitutions.SetVarContainer(&vars);
    additions.SetVarContainer(&vars);
    contacts.SetVarContainer(&vars);
}

// Clamps to 0 to kMaxChannels: -3 becomes 0 and 20 becomes 16.
void CVantel::SetChannels(int64_t n)
{
    channels = std::max<int64_t>(0, std::min<int64_t>(n, kMaxChannels));
}

void CVantel::SetOpacity(int64_t maxInk)
{
    const int64_t m = std::max<int64_t>(200, std::min<int64_t>(maxInk, 300));
    // An ink limit of 260 gives 20 * 65535 / 100 = 13107, and the lowest limit, 200, gives 32767.
    // The halving is integer division, so 299 gives 0 just as 300 does. Multiplying before
    // dividing by 100 keeps the precision.
    opacity = ((300 - m) / 2) * 65535 / 100;
}

void CVantel::SetRound(int64_t r, int64_t g, int64_t b)
{
    rounds[0] = r;
    rounds[1] = g;
    rounds[2] = b;
}

// Each reader searches the stored text for its own keys and leaves its settings alone when they
// are absent, so a partial text changes only what it mentions. There is no rollback: when a reader
// fails, the changes made before it stay.
int CVantel::LoadFromStream(const char* data, long length)
{
    if (!data || length < 0)
        return -1;
    // The text counts up to its first NUL byte.
    text.assign(data, std::find(data, data + length, '\0'));
    // Variables have to be in place before the readers run, because the readers resolve references
    // to them while parsing.
    if (!variablesRead) {
        ReadVariables(text);
        variablesRead = true;
    }
    // The readers set these flags again from the containers, which may also hold items from
    // earlier loads. When a reader fails, the flags of those not yet reached stay true.
    emptyHueMasks = emptySecondColors = emptyLightMasks = true;
    emptySubstitutions = emptyAdditions = emptyContacts = true;

    using Reader = int (CVantel::*)();
    // The order matters for the hue masks: _ReadBlackChannel puts a new item at the black
    // channel's index, and _ReadProcessColors afterwards looks up the item at each index and fills
    // it in. The other way round, the new item would be added after the ramps had been set.
    static const Reader readers[] = {
        &CVantel::_ReadRoundMethod,    &CVantel::_ReadOutputChannels,
        &CVantel::_ReadColorMethod,    &CVantel::_ReadChannelContact,
        &CVantel::_ReadMaxInk,         &CVantel::_ReadBlackChannel,
        &CVantel::_ReadProcessColors,  &CVantel::_ReadHueMaskLight,
        &CVantel::_ReadSecondColor,    &CVantel::_ReadColorSubstitution,
        &CVantel::_ReadColorAddition,
    };
    for (Reader reader : readers) {
        const int result = (this->*reader)();
        if (result != 0)
            return result;
    }
    return 0;
}

int CVantel::LoadFromFile(const std::string& path)
{
    std::string extension = NPath(path).GetExtension().Data();
    // The parameter is unsigned char because std::toupper is undefined for negative values other
    // than EOF, which a plain char above 127 can produce.
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    if (extension == "CFG") {
        // Set before the file is opened, so the kind stays 2 even when reading fails.
        fileKind = 2;
        return _LoadParamFromCFG(path);
    }
    if (extension == "XML") {
        fileKind = 1;
        return 0;
    }
    return -1;
}

// Returns -1 when the file cannot be opened, -108 when memory runs out while reading, and
// otherwise the result of LoadFromStream. Binary mode keeps the carriage returns that
// ReadVariables splits on.
int CVantel::_LoadParamFromCFG(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    if (!file)
        return -1;
    std::string bytes;
    try {
        bytes.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    }
    catch (const std::bad_alloc&) {
        return -108;
    }
    return LoadFromStream(bytes.data(), static_cast<long>(bytes.size()));
}

// Collects lines whose first token starts with '#'. A first token of #INK=280 gives the name INK
// and the value 280, of type 'n' because it is all digits; #MODE=fast gives type 'a'. Other lines
// are skipped without an error, and the result is always 0.
int CVantel::ReadVariables(const std::string& source)
{
    size_t begin = 0;
    while (begin < source.size()) {
        // Lines end at a carriage return, which stays part of the line. Without one, the rest of
        // the text is a single line.
        size_t end = source.find('\r', begin);
        end = end == std::string::npos ? source.size() : end + 1;
        std::string line = source.substr(begin, end - begin);
        begin = end;
        PARAMETRESv2 table;
        if (CVantelParser::ParseBuffer(&line[0], &table, static_cast<long>(line.size()), ';') < 1)
            continue;
        const std::string first = table.token[0];
        if (first.empty() || first[0] != '#')
            continue;
        // The search starts after the '#'. Without an equals sign the rest of the token is the
        // name and the value stays empty, which _allDigits then classes as 'n'.
        const size_t equal = first.find('=', 1);
        const std::string name = first.substr(1, equal == std::string::npos ? std::string::npos
                                                                            : equal - 1);
        std::string value;
        if (equal != std::string::npos) {
            // A second equals sign ends the value: #A=b=c stores b.
            const size_t next = first.find('=', equal + 1);
            value = first.substr(equal + 1, next == std::string::npos ? std::string::npos
                                                                       : next - equal - 1);
        }
        vars.AddVar(CVar(name, _allDigits(value) ? 'n' : 'a', value));
    }
    return 0;
}

// A key counts only if it is both found and active. Both helpers get it with the delimiter
// attached, such as MAXINK=. The value is meaningful only when the result is true.
bool CVantel::_Find(const std::string& key, std::string& value) const
{
    const std::string full = key + ksDelimiterParam;
    return SearchTextFieldStr(text, full, value) && IsParamActive(text, full);
}

std::vector<std::string> CVantel::_Tokens(const std::string& value) const
{
    return CVantelParser::SplitValue(value);
}

// A leading underscore marks a variable reference; other tokens pass through unchanged. Only some
// readers call this: ROUND, CHANNELS, CHANNEL_CONTACT, BLACKMASK and HUEMASK values are used as
// written, and so is the first token of HUEMASK_LIGHT.
std::string CVantel::_Resolve(const std::string& token) const
{
    if (!token.empty() && token[0] == '_')
        return vars.Resolve(token, kVarBuffer);
    return token;
}

// A plain substring search that saves sixteen lookups when a family is not mentioned at all. A hit
// proves nothing about a particular key, so callers still go through _Find.
bool CVantel::_FamilyPresent(const char* key) const
{
    return text.find(key) != std::string::npos;
}

int CVantel::_ReadRoundMethod()
{
    std::string value;
    if (!_Find(ksRoundAcion, value))
        return 0;
    const std::vector<std::string> t = _Tokens(value);
    SetRound(VantelIntValue(_token(t, 0)), VantelIntValue(_token(t, 1)),
             VantelIntValue(_token(t, 2)));
    return 0;
}

int CVantel::_ReadOutputChannels()
{
    std::string value;
    if (_Find(ksChannels, value))
        SetChannels(VantelIntValue(value));
    return 0;
}

int CVantel::_ReadColorMethod()
{
    std::string value;
    if (!_Find(ksColorWithBlack, value))
        return 0;
    const std::vector<std::string> t = _Tokens(value);
    // Only an exact upper-case Y selects method 2; any other first token selects 1. Without the
    // key the method stays as it was, initially 2.
    if (!t.empty())
        SetColorMethod(_Resolve(t[0]) == ksYesValue ? 2 : 1);
    return 0;
}

int CVantel::_ReadChannelContact()
{
    if (_FamilyPresent(ksChannelContact)) {
        for (int n = 0; n < kNumberedKeys; ++n) {
            std::string value;
            if (!_Find(_numberedKey(ksChannelContact, n), value))
                continue;
            const std::vector<std::string> t = _Tokens(value);
            // The source channel comes from the key's suffix, not from the value:
            // CHANNEL_CONTACT03 with tokens 10 and 20 sets limits 10 and 20 for channel 3. Items
            // handed to the containers are not deleted by this class.
            auto* item = new CVantelChannelContactItem;
            item->SetSrcChannel(n);
            item->SetColorLimits(VantelIntValue(_token(t, 0)), VantelIntValue(_token(t, 1)));
            contacts.AddItems(item);
        }
    }
    emptyContacts = contacts.IsEmpty();
    return 0;
}

int CVantel::_ReadMaxInk()
{
    std::string value;
    if (!_Find(ksMaxInk, value))
        return 0;
    const std::vector<std::string> t = _Tokens(value);
    if (!t.empty())
        SetOpacity(VantelIntValue(_Resolve(t[0])));
    return 0;
}

// Records the channel number and also places a mask item of type 0 at that index, so the black
// channel has a hue mask item even if no HUEMASK key describes it.
int CVantel::_ReadBlackChannel()
{
    std::string value;
    if (!_Find(ksBlackChannel, value))
        return 0;
    const int64_t k = VantelIntValue(value);
    SetBlackChannel(k);
    auto* item = new CVantelMaskItem;
    item->SetChannel(k);
    item->SetType(0);
    hueMasks.AddItemsAt(k, item);
    emptyHueMasks = hueMasks.IsEmpty();
    return 0;
}

int CVantel::_ReadProcessColors()
{
    if (_FamilyPresent(ksHueMask)) {
        for (int n = 0; n < kNumberedKeys; ++n) {
            std::string value;
            if (!_Find(_numberedKey(ksHueMask, n), value))
                continue;
            const std::vector<std::string> t = _Tokens(value);
            int32_t hue[4];
            for (int i = 0; i < 4; ++i)
                hue[i] = static_cast<int32_t>(VantelLeadingDigits(_token(t, i)));
            // An item may already be here, from an earlier load or from _ReadBlackChannel. Reusing
            // it keeps properties not set below, such as its type.
            CVantelMaskItem* item = hueMasks.GetItemPtr(n);
            if (!item)
                item = hueMasks.AddItemsAt(n, new CVantelMaskItem);
            item->SetChannel(n);
            // The four hues describe a trapezoid: level 0 at the first, full level 65535 from the
            // second to the third, and back to 0 at the fourth.
            item->SetBeginRamp(hue[0], 0);
            item->SetBeginSustain(hue[1], 65535);
            item->SetEndSustain(hue[2], 65535);
            item->SetEndRamp(hue[3], 0);
        }
    }
    emptyHueMasks = hueMasks.IsEmpty();
    return 0;
}

int CVantel::_ReadHueMaskLight()
{
    int result = 0;
    if (_FamilyPresent(ksHueMaskLight)) {
        for (int n = 0; n < kNumberedKeys && result == 0; ++n) {
            std::string value;
            if (!_Find(_numberedKey(ksHueMaskLight, n), value))
                continue;
            const std::vector<std::string> t = _Tokens(value);
            // A short value fails the whole load, but items already read for lower numbers remain,
            // and the empty flag is still updated below before the error is returned.
            if (t.size() < 4) {
                result = -1;
                break;
            }
            const int64_t g = VantelIntValue(_Resolve(t[1]));
            const int64_t h = VantelIntValue(_Resolve(t[2]));
            // Looking up the channel first makes a repeated load update the existing item instead
            // of adding a second one for the same channel.
            CVantelMaskLightItem* item = lightMasks.GetItemByChannel(n);
            if (!item) {
                item = new CVantelMaskLightItem;
                item->SetSrcChannel(n);
                lightMasks.AddItems(item);
            }
            item->SetDstChannel(VantelIntValue(t[0]));
            item->SetSrcChannel(n);
            item->SetLightMask(g, h);
            item->SetDarkMask(g, h);
            item->SetLightPoint(g);
            item->SetMaxIntensity(h);
            // Only an exact upper-case N disables the item; any other text enables it.
            item->Enable(_Resolve(t[3]) != "N");
        }
    }
    emptyLightMasks = lightMasks.IsEmpty();
    return result;
}

int CVantel::_ReadSecondColor()
{
    int result = 0;
    if (_FamilyPresent(ksSecondColor)) {
        for (int n = 0; n < kNumberedKeys; ++n) {
            std::string value;
            if (!_Find(_numberedKey(ksSecondColor, n), value))
                continue;
            const std::vector<std::string> t = _Tokens(value);
            if (t.size() < 4) {
                result = -1;
                break;
            }
            int64_t u = VantelIntValue(_Resolve(t[1]));
            int64_t m = VantelIntValue(_Resolve(t[2]));
            CVantelSecondColorItem* item = secondColors.GetItemByChannel(n);
            if (!item) {
                item = new CVantelSecondColorItem;
                item->SetSrcChannel(n);
                secondColors.AddItems(item);
            }
            // Two zeros mean a plain copy of the colour. The second value then becomes 100, so the
            // calls below receive 0 and 100. A zero in only one of them is taken literally.
            if (u == 0 && m == 0) {
                item->SetColorAsCopy(true);
                m = 100;
            }
            item->Enable(_Resolve(t[3]) != "N");
            item->SetSrcChannel(n);
            item->SetDstChannel(VantelIntValue(_Resolve(t[0])));
            item->SetMask(u, m);
            item->SetLightPoint(u);
            item->SetMaxIntensity(m);
        }
    }
    emptySecondColors = secondColors.IsEmpty();
    return result;
}

// The single grey key is read first, as type 1 with channel -1, then COLOR_SUBST00 to
// COLOR_SUBST15 as type 0 with the suffix as channel. The first failure stops the rest.
int CVantel::_ReadColorSubstitution()
{
    int result = _ReadSubstitution(ksGraySubstitution, 1, -1);
    if (result == 0 && _FamilyPresent(ksColorSubstitution))
        for (int n = 0; n < kNumberedKeys && result == 0; ++n)
            result = _ReadSubstitution(_numberedKey(ksColorSubstitution, n), 0, n);
    emptySubstitutions = substitutions.IsEmpty();
    return result;
}

// Token order is mask, cyan, magenta, yellow, enable flag and an optional transition. A missing
// key is no error and returns 0; a key with fewer than five tokens returns -1 before any item is
// touched.
int CVantel::_ReadSubstitution(const std::string& key, int type, int64_t channel)
{
    std::string value;
    if (!_Find(key, value))
        return 0;
    const std::vector<std::string> t = _Tokens(value);
    if (t.size() < 5)
        return -1;
    // The grey item belongs to no channel, its number being -1, so it is found by type; the others
    // are found by channel.
    CVantelColorSubstItem* item = type == 1 ? substitutions.GetItemByType(1)
                                            : substitutions.GetItemByChannel(channel);
    if (!item) {
        item = new CVantelColorSubstItem;
        item->SetType(type);
        item->SetSrcChannel(channel);
        substitutions.AddItems(item);
    }
    const int64_t mask = VantelIntValue(_Resolve(t[0]));
    item->Enable(_Resolve(t[4]) != "N");
    item->SetType(type);
    item->SetSrcChannel(channel);
    item->SetDarkMask(mask);
    item->SetLightMask(mask);
    // The masks above take the number as written, while the light point and the three inks go
    // through VantelPct first.
    item->SetLightPoint(VantelPct(mask));
    item->SetCian(static_cast<uint16_t>(VantelPct(VantelIntValue(_Resolve(t[1])))));
    item->SetMagenta(static_cast<uint16_t>(VantelPct(VantelIntValue(_Resolve(t[2])))));
    item->SetYellow(static_cast<uint16_t>(VantelPct(VantelIntValue(_Resolve(t[3])))));
    if (t.size() > 5) {
        item->SetTransition(_Resolve(t[5]));
        // Iterating by reference matters: the item receives the address of the listed variable's
        // value, not that of a loop copy that is gone after each pass.
        for (CNumericVar& v : vars.GetNumericItemList())
            item->AddVar(v.name, &v.value);
    }
    return 0;
}

// The type numbers run opposite to those in _ReadColorSubstitution: here the single black key is
// type 0 and the numbered colour keys are type 1.
int CVantel::_ReadColorAddition()
{
    int result = _ReadAddition(ksBlackAddition, 0, -1);
    if (result == 0 && _FamilyPresent(ksColorAddition))
        for (int n = 0; n < kNumberedKeys && result == 0; ++n)
            result = _ReadAddition(_numberedKey(ksColorAddition, n), 1, n);
    emptyAdditions = additions.IsEmpty();
    return result;
}

// The value has a variable length: the first token is the mask, the last the enable flag, and
// those between are channel amounts. Tokens 40, 10, 20, Y give mask 40, two amounts made from 10
// and 20, and an enabled item. A lone token serves as both mask and flag, with no amounts.
int CVantel::_ReadAddition(const std::string& key, int type, int64_t channel)
{
    std::string value;
    if (!_Find(key, value))
        return 0;
    const std::vector<std::string> t = _Tokens(value);
    if (t.empty())
        return -1;
    CVantelColorAdditionItem* item = type == 0 ? additions.GetItemByType(0)
                                               : additions.GetItemByChannel(channel);
    if (!item) {
        item = new CVantelColorAdditionItem;
        item->SetType(type);
        item->SetSrcChannel(channel);
        additions.AddItems(item);
    }
    const int64_t mask = VantelIntValue(_Resolve(t[0]));
    item->Enable(_Resolve(t.back()) != "N");
    item->SetType(type);
    item->SetSrcChannel(channel);
    item->SetColorAddAndColorSubstMasks(mask);
    item->SetMask(mask);
    item->SetLightPoint(VantelPct(mask));
    uint16_t values[CVantelColorAdditionItem::kChannels] = {};
    int count = 0;
    // The bound i + 1 < t.size() leaves out the trailing flag. Amounts beyond kChannels are
    // dropped, and entries not filled stay 0.
    for (size_t i = 1; i + 1 < t.size() && count < CVantelColorAdditionItem::kChannels; ++i)
        values[count++] = static_cast<uint16_t>(VantelPct(VantelIntValue(_Resolve(t[i]))));
    item->SetChannelAddition(values, count);
    return 0;
}
