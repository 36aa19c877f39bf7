// NRipSettingsElement.cpp (qorRipEngine)

#include "NRipSettingsElement.h"

#include "NDataContainer.h"
#include "NDataContainerArray.h"
#include "NRipBaseObject.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <sstream>

namespace {

// Moves settings between child elements of an XML container and option lists in memory. Children
// hands out the child elements, RemoveChildren deletes them by position and AppendChildren writes
// new ones. LoadOptions and SaveOptions build on these three, with IsForeign deciding which
// children must stay in the document. Positions count all element children of the root, so they
// hold until the first removal.
std::string escaped(const std::string& text)
{
    std::string out;
    // A single pass over the input, so the ampersand of an entity just written is not escaped
    // again. Quotes can stay, since the result is used as element text and not inside an attribute
    // value.
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        default: out += c;
        }
    }
    return out;
}

} // namespace

void NRipSettingsElement::Children(NDataContainer& data, const char* name,
                                   NDataContainerArray& out)
{
    NDataContainerArray all;
    // False also means "no element children".
    if (!data.GetObjectsForKey(data.GetMainKey(), all))
        return;
    for (NDataContainer*& child : all) {
        if (name && strcasecmp(child->GetMainKey().c_str(), name) != 0)
            continue;
        out.push_back(child);
        // Clearing the slot hands the element over to `out`, so that the two lists do not both
        // hold it.
        child = nullptr;
    }
}

void NRipSettingsElement::RemoveChildren(NDataContainer& data, std::vector<int> positions)
{
    // From the last, so that the earlier positions stay valid.
    std::sort(positions.begin(), positions.end(), std::greater<int>());
    const std::string root = data.GetMainKey();
    // With positions 0 and 2 the third child goes first; in the other order it would have moved to
    // 1 before its turn.
    for (int position : positions)
        data.RemoveObjectForKey(root, position);
}

void NRipSettingsElement::AppendChildren(NDataContainer& data,
                                         NDataContainerArray& contributions)
{
    // The container cannot address an element whose name holds a dot: better no copy than one
    // that lacks a child.
    if (!contributions.empty() && !data.InsertObjectsIntoKey(data.GetMainKey(), contributions))
        throw QorRuntimeException("Can't write the children of '" + data.GetMainKey() + "'", 0);
}

bool NRipSettingsElement::SetMainAttribute(NDataContainer& data, const std::string& name,
                                           const std::string& value)
{
    return data.SetAttributeForKey(data.GetMainKey(), name, value);
}

void NRipSettingsElement::LoadOptions(NDataContainer& data, NDictionary<NString>& options)
{
    NDataContainerArray children;
    Children(data, nullptr, children);
    std::vector<int> positions;
    int position = 0;
    for (NDataContainer* child : children) {
        // Foreign children are counted too, because RemoveChildren expects positions among all
        // children: a, x:b, c gives 0 and 2.
        const int at = position++;
        if (IsForeign(*child))
            continue;
        NString value(child->GetMainValue(), 4);
        options.SetObjectForKey(child->GetMainKey(), value);
        positions.push_back(at);
    }
    // Removal waits until all options are stored, so an exception in the loop leaves the document
    // whole.
    RemoveChildren(data, positions);
}

bool NRipSettingsElement::IsForeign(NDataContainer& child)
{
    const std::string name = child.GetMainKey();
    if (name.find(':') != std::string::npos)
        return true;
    if (const auto* attributes = child.GetMainAttributesPtr())
        for (const NDataContainerAttributes& a : *attributes)
            if (a.name.find(':') != std::string::npos)
                return true;
    // An element in a namespace without a prefix (a default namespace) is written with one.
    const std::string open = "<" + name;
    // Just the start of the written element is compared, as attributes and content follow the
    // name. A child Dpi written as ns1:Dpi fails the comparison and is foreign.
    return child.GetAsString(0).compare(0, open.size(), open) != 0;
}

void NRipSettingsElement::SaveOptions(NDataContainer& data, const NDictionary<NString>& options)
{
    NDataContainerArray entries;
    for (int i = 0; i < options.Size(); ++i) {
        std::string key;
        NString value;
        options.ObjectForIndex(i, key, value);
        std::unique_ptr<NDataContainer> entry = NRipBaseObject::NewContainerLike(data);
        std::istringstream text("<" + key + ">" + escaped(value.Data(4)) + "</" + key + ">");
        entry->LoadFromStream(text);
        // Ownership passes to the list once the parse has succeeded; until then a throw frees the
        // entry.
        entries.push_back(entry.release());
    }
    AppendChildren(data, entries);
}

void NRipSettingsElement::UnrefactorParent(NRipBaseObject& element, unsigned long flags)
{
    // The cascade ends quietly at a missing parent or at one that is not an element.
    if (auto* up = dynamic_cast<NRipBaseObject*>(element.Parent()))
        up->Unrefactor(flags);
}
