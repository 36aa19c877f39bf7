// NInformation.cpp (qorColor)

#include "NInformation.h"

#include <list>
#include <memory>

// Keeps text values, each with a kind number, as bracketed entries in the text of an XML element.
// Loading puts the document in mData, and _read then fills the dictionary from its text; Data goes
// the other way, setting the dictionary's entries into a copy of mData. SetValueForKey changes the
// dictionary alone, so a new value reaches a document only through Data.
QOR_IMPLEMENT_CREATABLE_CLASS(NInformation, NColorBaseXML)

namespace {

// The end of the entry opened before `from`: the first "]" followed by "[" or by the end.
size_t entryEnd(const std::string& text, size_t from)
{
    // A bracket inside a value does not end the entry: in "[a|19|x]y]" the first "]" is followed
    // by "y" and passed over. A value containing "][" would be cut there.
    for (size_t close = text.find(']', from); close != std::string::npos;
         close = text.find(']', close + 1)) {
        if (close + 1 == text.size() || text[close + 1] == '[')
            return close;
    }
    return std::string::npos;
}

// "key|kind|value", "key|value" (kind 19) or "key||value" (kind 19); false without "|".
bool parseEntry(const std::string& entry, std::string& key, TInfoEle& element)
{
    const size_t bar = entry.find('|');
    if (bar == std::string::npos)
        return false;
    key = entry.substr(0, bar);
    const std::string rest = entry.substr(bar + 1);
    const size_t second = rest.find('|');
    const std::string kind = second == std::string::npos ? "" : rest.substr(0, second);
    // Only the first two bars separate, so "k|19|a|b" keeps "a|b" as its value.
    element.value.Assign(second == std::string::npos ? rest : rest.substr(second + 1), 4);
    // The mask keeps the kind within 0 to 255: 300 becomes 44.
    element.kind = kind.empty() ? 19 : (NString(kind).IntValue() & 0xFF);
    return true;
}

}   // namespace

NInformation::NInformation()
{
    _init();
}

NInformation::NInformation(NXML& element) : NColorBaseXML(element)
{
    _init();
    // A failure while reading does not leave the constructor; the object exists with the entries
    // read up to then.
    try {
        _read();
    }
    catch (...) {
    }
}

NInformation::NInformation(const char* text, unsigned length) : NColorBaseXML(text, length)
{
    _init();
    try {
        _read();
    }
    catch (...) {
    }
}

NInformation::NInformation(const NInformation& other)
    : NColorBaseXML(other), mDictionary(other.mDictionary)
{
}

NInformation& NInformation::operator=(const NInformation& other)
{
    if (&other != this) {
        _copy(other);
        mDictionary = other.mDictionary;
    }
    return *this;
}

NInformation::~NInformation() = default;

std::string NInformation::MainKey()
{
    return "Information";
}

int NInformation::SetData(NXML& element)
{
    try {
        _load(element);
        _read();
        return 0;
    }
    catch (...) {
    }
    return -1;
}

// Reads the entries of the data document's text, dropping those held before.
void NInformation::_read()
{
    // Cleared before the test for a document, so loading an empty one also drops the old entries.
    mDictionary.Clear();
    if (mData.GetMainAttributesPtr() == nullptr)
        return;
    std::string text = mData.GetMainValue();
    while (!text.empty()) {
        const size_t open = text.find('[');
        const size_t close = open == std::string::npos ? open : entryEnd(text, open);
        if (close == std::string::npos)
            return;
        std::string key;
        TInfoEle element;
        // An entry without a bar is skipped but still erased below, so it does not hold up those
        // after it.
        if (parseEntry(text.substr(open + 1, close - open - 1), key, element))
            mDictionary.SetObjectForKey(key, element);
        // Each pass removes at least the two brackets, so the loop ends. Text outside the brackets
        // stays until no complete entry is left.
        text.erase(open, close - open + 1);
    }
}

NXML* NInformation::Data()
{
    // Held by a smart pointer while it is filled; the caller owns what release() gives, even after
    // a failure part-way.
    auto out = std::make_unique<NXML>();
    try {
        *out = mData;
        if (out->GetMainAttributesPtr() == nullptr)
            out->Create(MainKey());
        std::string text;
        std::string key;
        TInfoEle element;
        // The kind is always written out, so a value that contains a bar reads back whole rather
        // than having its first part taken for a kind.
        for (int i = 0; mDictionary.ObjectForIndex(i, key, element); ++i)
            text += "[" + key + "|" + std::to_string(element.kind) + "|" +
                    element.value.Data(4) + "]";
        if (!text.empty()) {
            // Setting the text makes a new root: its stored attributes are put back.
            const std::list<NDataContainerAttributes> kept(*out->GetMainAttributesPtr());
            const std::string root = out->GetMainKey();
            out->SetValueForKey(root, text);
            for (const NDataContainerAttributes& attribute : kept)
                out->SetAttributeForKey(root, attribute.name, attribute.value);
        }
    }
    catch (...) {
    }
    return out.release();
}

bool NInformation::SetValueForKey(const std::string& key, NString& value, int kind)
{
    try {
        TInfoEle element;
        element.value = value;
        element.kind = kind;
        // False stands both for a refusal by the dictionary and for an exception.
        return mDictionary.SetObjectForKey(key, element);
    }
    catch (...) {
    }
    return false;
}

bool NInformation::ValueForKey(const std::string& key, NString& value, int* kind)
{
    TInfoEle element;
    // For an unknown key the caller's value and kind are left untouched.
    if (!mDictionary.ObjectForKey(key, element))
        return false;
    value = element.value;
    if (kind != nullptr)
        *kind = element.kind;
    return true;
}

NIData::~NIData() = default;

std::string NIData::MainKey()
{
    return "IData";
}

NColorLibData::~NColorLibData() = default;

std::string NColorLibData::MainKey()
{
    return "ColorLibData";
}
