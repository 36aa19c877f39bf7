// NInkLevels.cpp (qorColor)

#include "NInkLevels.h"

#include "NColor.h"
#include "NDataContainerArray.h"
#include "NInkScheme.h"
#include "NString.h"

#include <algorithm>
#include <cmath>
#include <list>
#include <memory>

// Keeps an item's ink levels as a list of heads beside the XML document they came from. Loading
// moves the "Head" children out of the document into the list, and Data() puts them back into a
// copy. The list is thus the one place to change heads, while other content stays in the document.
QOR_IMPLEMENT_CREATABLE_CLASS(NInkLevels, NColorBaseXML)

namespace {

const char kHead[] = "Head";
// The multichannel space of ink schemes.
const unsigned kMultichannel = 9;

}   // namespace

NInkLevels::NInkLevels()
{
    _init();
}

// The base is built empty and the element goes through SetData(), since the heads must be taken
// out after the document is loaded.
NInkLevels::NInkLevels(NXML& element)
{
    _init();
    SetData(element);
}

NInkLevels::NInkLevels(const char* text, unsigned length) : NColorBaseXML(text, length)
{
    _init();
    // An exception must not leave the constructor; heads read before it are kept.
    try {
        _readHeads();
    }
    catch (...) {
    }
}

NInkLevels::NInkLevels(NInkScheme& scheme)
{
    _init();
    for (unsigned i = 0; i < scheme.Size(); ++i) {
        NInkColor ink = scheme[i];
        NString id;
        ink.AttributeForKey("ID", id);
        NInkHead head;
        head.SetAttributeForKey("ID", id);
        head.SetAttributeForKey("Level", 0);
        mHeads.push_back(head);
    }
}

NInkLevels::NInkLevels(const NInkLevels& other) : NColorBaseXML(other), mHeads(other.mHeads)
{
}

NInkLevels& NInkLevels::operator=(const NInkLevels& other)
{
    if (&other != this) {
        _copy(other);
        mHeads = other.mHeads;
    }
    return *this;
}

NInkLevels::~NInkLevels() = default;

std::string NInkLevels::MainKey()
{
    return "InkLevels";
}

int NInkLevels::SetData(NXML& element)
{
    try {
        _load(element);
        _readHeads();
        return 0;
    }
    catch (...) {
    }
    return -1;
}

// Appends a head per "Head" child of the data document and removes those children there.
void NInkLevels::_readHeads()
{
    // A document without a root has no key to look under.
    if (mData.GetMainAttributesPtr() == nullptr)
        return;
    const std::string root = mData.GetMainKey();
    NDataContainerArray children;
    if (!mData.GetObjectsForKey(root, children))
        return;
    for (NDataContainer* child : children) {
        if (child->GetMainKey() == kHead)
            mHeads.emplace_back(*static_cast<NXML*>(child));
    }
    // The heads now live in mHeads; left here as well, they would be written twice by Data().
    mData.RemoveObjectForKey(root, std::list<std::string>{kHead});
}

// The caller owns the returned document. After an exception it gets what had been built so far.
NXML* NInkLevels::Data()
{
    auto out = std::make_unique<NXML>();
    if (mHeads.empty())
        return out.release();
    try {
        *out = mData;
        if (out->GetMainAttributesPtr() == nullptr)
            out->Create(MainKey());
        const std::string root = out->GetMainKey();
        NDataContainerArray heads;
        for (NInkHead& head : mHeads)
            heads.push_back(head.Data());
        out->InsertObjectsIntoKey(root, heads);
        // The count is taken from the list at writing time, so it replaces a "Num" that no longer
        // fits after PushBack() or Clear().
        out->SetAttributeForKey(root, "Num", std::to_string(mHeads.size()));
    }
    catch (...) {
    }
    return out.release();
}

bool NInkLevels::Empty()
{
    return mHeads.empty();
}

// Only the heads count, in list order; other attributes of the element do not affect the checksum.
void NInkLevels::UpdateChecksum(NChecksum* checksum)
{
    for (NInkHead& head : mHeads)
        head.UpdateChecksum(checksum);
}

NInkHead NInkLevels::operator[](unsigned index) const
{
    return index < mHeads.size() ? mHeads[index] : NInkHead();
}

void NInkLevels::PushBack(NInkHead* head)
{
    if (head != nullptr)
        mHeads.push_back(*head);
}

void NInkLevels::Clear()
{
    mHeads.clear();
}

NGradient NInkLevels::Gradient(double transparency)
{
    // Transparency is on the 0..255 scale; beyond it a level would leave the table's range.
    transparency = std::isnan(transparency) ? 0.0 : std::clamp(transparency, 0.0, 255.0);
    NColor colour(kMultichannel);
    // 65025 is 255 * 255, which brings components to 0..1: level 255 at transparency 0 gives 1,
    // level 128 at transparency 127 gives 128 * 128 / 65025, about 0.25.
    for (NInkHead& head : mHeads)
        colour.AppendComponent(head.Level() * (255 - transparency) / 65025);
    return NGradient(256, colour);
}
