// NVirtualBaseXML.cpp (qorVirtualVision)

#include "NVirtualBaseXML.h"

#include "NString.h"

namespace
{

const int kUTF8 = 4;

} // namespace

// The catch turns a failing GetMainKey into an empty name, so callers treat a document they cannot
// read like one with no root.
std::string qorVV_rootName(NXML& xml)
{
    try {
        return xml.GetMainKey();
    }
    catch (...) {
        return std::string();
    }
}

NXML NVirtualBaseXML::Data()
{
    NXML out;
    // When _save throws, the caller gets whatever had been written to `out` by then, with no sign
    // of the failure.
    try {
        _save(out);
    }
    catch (...) {
    }
    return out;
}

void NVirtualBaseXML::SetData(NXML& xml)
{
    _load(xml);
}

bool NVirtualBaseXML::Empty()
{
    // An exception counts as empty, the same answer as a missing root or a failed lookup.
    try {
        if (qorVV_rootName(element).empty())
            return true;
        NXML found;
        return !element.GetObjectForKey(MainKey(), found, -1);
    }
    catch (...) {
        return true;
    }
}

NVirtualBaseXML& NVirtualBaseXML::operator=(const NVirtualBaseXML& other)
{
    if (&other != this)
        _copy(other);
    return *this;
}

bool NVirtualBaseXML::_text(const std::string& key, std::string& out) const
{
    try {
        // `defaults` is read only when `element` has no root or its lookup returns false. If the
        // lookup in `element` throws, `defaults` is skipped and the result is false.
        if (!qorVV_rootName(element).empty() && element.GetMainAttributeByName(key, out))
            return true;
        if (!qorVV_rootName(defaults).empty() && defaults.GetMainAttributeByName(key, out))
            return true;
    }
    catch (...) {
    }
    return false;
}

bool NVirtualBaseXML::AttributeForKey(const std::string& key, NString& out) const
{
    std::string text;
    // On failure `out` is left untouched, so a value the caller put there beforehand survives; the
    // numeric getters do the same.
    if (!_text(key, text))
        return false;
    out = NString(text, kUTF8);
    return true;
}

bool NVirtualBaseXML::AttributeForKey(const std::string& key, double& out) const
{
    std::string text;
    if (!_text(key, text))
        return false;
    // True means only that the text was found: text that is not a number still returns true, with
    // whatever DoubleValue makes of it.
    out = NString(text, kUTF8).DoubleValue();
    return true;
}

bool NVirtualBaseXML::AttributeForKey(const std::string& key, int& out) const
{
    std::string text;
    if (!_text(key, text))
        return false;
    out = NString(text, kUTF8).IntValue();
    return true;
}

bool NVirtualBaseXML::SetAttributeForKey(const std::string& key, const NString& value)
{
    return SetAttributeForKey(key, value.Data(kUTF8).c_str());
}

bool NVirtualBaseXML::SetAttributeForKey(const std::string& key, const char* value)
{
    try {
        // The first write creates the root; Create reports success as 0.
        if (qorVV_rootName(element).empty() && element.Create(MainKey()) != 0)
            return false;
        // The key is the root's actual name, which after SetData can differ from MainKey(). A null
        // value is written as empty text.
        return element.SetAttributeForKey(_rootKey(element), key, value ? value : "");
    }
    catch (...) {
        return false;
    }
}

bool NVirtualBaseXML::SetAttributeForKey(const std::string& key, double value)
{
    return SetAttributeForKey(key, NString().InitWithDoubleFP(value).Data().c_str());
}

bool NVirtualBaseXML::SetAttributeForKey(const std::string& key, int value)
{
    return SetAttributeForKey(key, NString().InitWithInt(value).Data().c_str());
}

void NVirtualBaseXML::_copy(const NVirtualBaseXML& other)
{
    element = other.element;
    defaults = other.defaults;
}

void NVirtualBaseXML::_load(NXML& xml)
{
    try {
        // Loading replaces `element` alone; `defaults` stays and goes on filling the gaps of the
        // new document.
        element = xml;
    }
    catch (...) {
    }
}

void NVirtualBaseXML::_save(NXML& out)
{
    _saveBase(out, true);
}

std::string NVirtualBaseXML::_rootKey(NXML& xml) const
{
    std::string name = qorVV_rootName(xml);
    return name.empty() ? MainKey() : name;
}

void NVirtualBaseXML::_saveBase(NXML& out, bool withDefaults)
{
    out = element;
    // The root has to exist before the defaults are added, since _rootKey(out) names the element
    // they are written to.
    if (qorVV_rootName(out).empty())
        out.Create(MainKey());
    if (!withDefaults || qorVV_rootName(defaults).empty())
        return;
    const std::list<NDataContainerAttributes>* list = defaults.GetMainAttributesPtr();
    if (!list)
        return;
    // The loop runs over its own copy, so it does not depend on the list behind the pointer while
    // `out` is being written.
    const std::list<NDataContainerAttributes> wanted = *list;
    const std::string key = _rootKey(out);
    for (const NDataContainerAttributes& attribute : wanted) {
        std::string present;
        // Attributes already present win: with a=1 in `element` and a=0, b=2 in `defaults`, `out`
        // ends with a=1 and b=2.
        if (!out.GetMainAttributeByName(attribute.name, present))
            out.SetAttributeForKey(key, attribute.name, attribute.value);
    }
}
