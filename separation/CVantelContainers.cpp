// CVantelContainers.cpp (separation)

#include "CVantelContainers.h"

// Adds and looks up mask items by key. The first item under a key stays and a duplicate is
// deleted, so callers must go on with the returned pointer.
CVantelMaskItem* CVantelIndexedContainer::AddItemsAt(int64_t key, CVantelMaskItem* item)
{
    std::unique_ptr<CVantelMaskItem> owned(item);
    auto found = items.find(key);
    if (found != items.end())
        return found->second.get();
    return items.emplace(key, std::move(owned)).first->second.get();
}

CVantelMaskItem* CVantelIndexedContainer::GetItemPtr(int64_t key) const
{
    auto found = items.find(key);
    return found == items.end() ? nullptr : found->second.get();
}
