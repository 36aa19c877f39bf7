// NRipInkset.cpp (qorRipEngine)

#include "NRipInkset.h"

#include "NDataContainer.h"
#include "NDataContainerArray.h"
#include "NRipInk.h"
#include "NRipSettingsElement.h"

#include <cstring>
#include <memory>

// Holds an ink set as base data plus two owned lists of inks: the working list and a snapshot from
// the last load. Loading takes the ink children out of the base data and turns them into objects;
// saving appends their data to a copy of the base data, so an ink left in both places would be
// written twice. Refactor runs over the base data and then the inks, while Unrefactor drops the
// refactored data and rebuilds the working inks from the snapshot.
QOR_IMPLEMENT_CREATABLE_CLASS(NRipInkset, NRipBaseObject)

NRipInkset::NRipInkset() : NRipBaseObject("InkSet", nullptr)
{
}

NRipInkset::NRipInkset(NDataContainer* data, NBaseObject* parentObject)
    : NRipBaseObject("InkSet", parentObject)
{
    _load(data);
}

NRipInkset::NRipInkset(const NRipInkset& source, NBaseObject* parentObject)
    : NRipBaseObject("InkSet", parentObject)
{
    _copy(source);
    _copyInks(source.loadedInks, loadedInks);
    loadedHasChannels = source.loadedHasChannels;
    loadedChannels = source.loadedChannels;
}

NRipInkset::~NRipInkset()
{
    NRipSettingsElement::DeleteAll(inks);
    NRipSettingsElement::DeleteAll(loadedInks);
}

// ---- Load, save, copy -----------------------------------------------------------------------

int NRipInkset::_load(NDataContainer* data)
{
    if (!data)
        return -1;
    return NRipSettingsElement::Guarded(-1, [&] {
        // The old state goes before the base load, so a load that fails there leaves neither inks
        // nor snapshot; null data returns earlier and changes nothing.
        NRipSettingsElement::DeleteAll(inks);
        NRipSettingsElement::DeleteAll(loadedInks);
        loadedHasChannels = false;
        loadedChannels.clear();
        if (NRipBaseObject::_load(data) != 0)
            return -1;
        NDataContainerArray children;
        NRipSettingsElement::Children(*_getById(0), nullptr, children);
        // Positions count every child, not just the inks: for the children Ink, Other, Ink the
        // list becomes 0, 2. Removal waits until the loop is done.
        std::vector<int> positions;
        int position = 0;
        for (NDataContainer* child : children) {
            if (strcasecmp(child->GetMainKey().c_str(), "Ink") == 0) {
                PushBack(new NRipInk(child, this));
                positions.push_back(position);
            }
            ++position;
        }
        NRipSettingsElement::RemoveChildren(*_getById(0), positions);
        // The snapshot needs copies of its own, because each list deletes the inks it holds.
        _copyInks(inks, loadedInks);
        NString channels;
        loadedHasChannels = AttributeForKey("NumChannels", channels, 0);
        loadedChannels = channels.Data(4);
        return 0;
    });
}

int NRipInkset::SetData(NDataContainer* data)
{
    return _load(data);
}

int NRipInkset::_save(NDataContainer** out, int which)
{
    if (!out || !_getById(which))
        return -1;
    return NRipSettingsElement::Guarded(-1, [&] {
        NDataContainer* copy = nullptr;
        if (NRipBaseObject::_save(&copy, which) != 0)
            return -1;
        // Owns the copy until the inks are appended, so a throw frees it and leaves *out unset.
        std::unique_ptr<NDataContainer> held(copy);
        NDataContainerArray contributions;
        for (NRipInk* ink : inks)
            if (NDataContainer* data = ink->GetData(which))
                contributions.push_back(data);
        NRipSettingsElement::AppendChildren(*held, contributions);
        *out = held.release();
        return 0;
    });
}

NDataContainer* NRipInkset::GetData(int which)
{
    NDataContainer* copy = nullptr;
    return _save(&copy, which) == 0 ? copy : nullptr;
}

void NRipInkset::_copyInks(const std::vector<NRipInk*>& from, std::vector<NRipInk*>& to)
{
    // The copies are completed before the old inks are deleted, so a throw while copying leaves
    // `to` as it was.
    std::vector<NRipInk*> made;
    try {
        for (NRipInk* ink : from)
            made.push_back(NRipSettingsElement::CopyChild(*ink, this));
    }
    catch (...) {
        NRipSettingsElement::DeleteAll(made);
        throw;
    }
    NRipSettingsElement::DeleteAll(to);
    to = made;
}

void NRipInkset::_copy(const NRipInkset& source)
{
    if (&source == this)
        return;
    NRipBaseObject::_copy(source);
    _copyInks(source.inks, inks);
    refactorResult = source.refactorResult;
}

void NRipInkset::Clone(NRipBaseObject& source)
{
    // _copy already covers the base data, so the base Clone is called just for a source of another
    // class.
    if (auto* same = dynamic_cast<NRipInkset*>(&source))
        NRipSettingsElement::Guarded(0, [&] { _copy(*same); return 0; });
    else
        NRipBaseObject::Clone(source);
}

NRipInkset& NRipInkset::operator=(const NRipInkset& source)
{
    _copy(source);
    return *this;
}

// ---- Members --------------------------------------------------------------------------------

NRipInk* NRipInkset::operator[](unsigned int index)
{
    return index < inks.size() ? inks[index] : nullptr;
}

void NRipInkset::PushBack(NRipInk* ink)
{
    if (!ink)
        return;
    ink->SetParent(this);
    inks.push_back(ink);
}

void NRipInkset::Clear()
{
    NRipBaseObject::Clear();
    NRipSettingsElement::DeleteAll(inks);
    NRipSettingsElement::DeleteAll(loadedInks);
    loadedHasChannels = false;
    loadedChannels.clear();
}

bool NRipInkset::Empty(int which)
{
    return NRipBaseObject::Empty(which) && inks.empty();
}

// ---- Passes ---------------------------------------------------------------------------------

int NRipInkset::Refactor(unsigned long flags, NRipBasePtrArray* scope)
{
    return NRipSettingsElement::RefactorOnce(*this, refactorResult, [&] {
        const int result = NRipBaseObject::Refactor(flags, scope);
        // A nonzero base result is returned before any ink is refactored.
        if (result != 0)
            return result;
        for (NRipInk* ink : inks)
            ink->Refactor(flags, scope);
        return 0;
    });
}

void NRipInkset::Unrefactor(unsigned long flags)
{
    // Read before the delete, which would hide it. The parent is unrefactored just when this set
    // had data 1, but the loaded inks come back either way.
    const bool refactored = _getById(1) != nullptr;
    if (refactored)
        _deleteById(1);
    NRipSettingsElement::Guarded(0, [&] { _restoreLoaded(); return 0; });
    if (refactored)
        NRipSettingsElement::UnrefactorParent(*this, flags);
}

// The inks and the channel count of the last load come back; what a refactor or an assignment
// brought in is dropped.
void NRipInkset::_restoreLoaded()
{
    // Comes before the check on data 0, so the inks return even when there is no data to hold the
    // channel count.
    _copyInks(loadedInks, inks);
    NDataContainer* loaded = _getById(0);
    if (!loaded)
        return;
    // The flag tells a missing NumChannels from an empty one: if the load had none and a refactor
    // set 6, the attribute is removed, not left as empty text.
    if (loadedHasChannels)
        SetAttributeAsSpelled("NumChannels", loadedChannels.c_str(), 0);
    else
        loaded->RemoveAttributeForKey(loaded->GetMainKey(),
                                      SpelledAttribute(loaded, "NumChannels"));
}
