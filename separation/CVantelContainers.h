// CVantelContainers.h (separation)
// The item containers of the separation settings: ordered lists (contacts, light masks, second
// colours, substitutions, additions) and the hue masks keyed by channel. Containers own their
// items.

#pragma once

#include "CVantelItems.h"

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

class CVantelVarContainer;

template <class Item>
class CVantelContainer
{
public:
    void AddItems(Item* item) { items.emplace_back(item); }
    // Null past the end.
    Item* GetItemPtr(size_t i) const { return i < items.size() ? items[i].get() : nullptr; }
    size_t CountItems() const { return items.size(); }
    bool IsEmpty() const { return items.empty(); }
    void Empty() { items.clear(); }
    void Reset() { vars = nullptr; Empty(); }
    void SetVarContainer(CVantelVarContainer* v) { vars = v; }
    CVantelVarContainer* GetVarContainer() const { return vars; }
    const std::vector<std::unique_ptr<Item>>& GetItemList() const { return items; }

    // The first item whose source channel is `c`, or null.
    Item* GetItemByChannel(int64_t c) const
    {
        for (const auto& item : items)
            if (item->GetSrcChannel() == c)
                return item.get();
        return nullptr;
    }

protected:
    std::vector<std::unique_ptr<Item>> items;
    CVantelVarContainer* vars = nullptr;
};

// Items keyed by channel; a key already taken keeps its item.
class CVantelIndexedContainer
{
public:
    // Inserts when the key is free; otherwise the new item is discarded. Returns the item now
    // under the key.
    CVantelMaskItem* AddItemsAt(int64_t key, CVantelMaskItem* item);
    CVantelMaskItem* AddItems(CVantelMaskItem* item) { return AddItemsAt(CountItems(), item); }
    CVantelMaskItem* GetItemPtr(int64_t key) const;
    bool GetItem(int64_t key) const { return items.count(key) != 0; }
    int64_t CountItems() const { return static_cast<int64_t>(items.size()); }
    bool IsEmpty() const { return items.empty(); }
    void Empty() { items.clear(); }
    void SetVarContainer(CVantelVarContainer* v) { vars = v; }
    CVantelVarContainer* GetVarContainer() const { return vars; }
    const std::map<int64_t, std::unique_ptr<CVantelMaskItem>>& GetItemList() const
    {
        return items;
    }

private:
    std::map<int64_t, std::unique_ptr<CVantelMaskItem>> items;
    CVantelVarContainer* vars = nullptr;
};

class CVantelMasksContainer : public CVantelIndexedContainer
{
};

class CVantelChannelsContactContainer : public CVantelContainer<CVantelChannelContactItem>
{
};

class CVantelMasksLightContainer : public CVantelContainer<CVantelMaskLightItem>
{
};

class CVantelSecondColorsContainer : public CVantelContainer<CVantelSecondColorItem>
{
};

template <class Item>
class CVantelTypedContainer : public CVantelContainer<Item>
{
public:
    // The first item of type `t`, or null.
    Item* GetItemByType(int t) const
    {
        for (const auto& item : this->items)
            if (item->GetType() == t)
                return item.get();
        return nullptr;
    }
};

class CVantelColorSubstContainer : public CVantelTypedContainer<CVantelColorSubstItem>
{
};

class CVantelColorAdditionContainer : public CVantelTypedContainer<CVantelColorAdditionItem>
{
};
