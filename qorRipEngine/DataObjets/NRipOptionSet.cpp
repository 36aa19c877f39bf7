// NRipOptionSet.cpp (qorRipEngine)

#include "NRipOptionSet.h"

#include <atomic>

namespace {

std::atomic<uint64_t> gChanges{0};

} // namespace

// The count moves after the change, as a reader that sees the new count must see the new text.
void NRipOptionSet::_changed()
{
    gChanges.fetch_add(1, std::memory_order_release);
}

uint64_t NRipOptionSet::Changes()
{
    return gChanges.load(std::memory_order_acquire);
}

NRipOptionSet& NRipOptionSet::operator=(const NRipOptionSet& source)
{
    if (&source != this) {
        entries = source.entries;
        _changed();
    }
    return *this;
}

NRipOptionSet& NRipOptionSet::operator=(const NDictionary<NString>& source)
{
    if (&source != &entries) {
        entries = source;
        _changed();
    }
    return *this;
}

bool NRipOptionSet::SetObjectForKey(const std::string& key, const NString& value)
{
    const bool set = entries.SetObjectForKey(key, value);
    _changed();
    return set;
}

void NRipOptionSet::Clear()
{
    entries.Clear();
    _changed();
}
