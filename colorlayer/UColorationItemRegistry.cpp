// UColorationItemRegistry.cpp (qorOlderLayer)

#include "UColorationItemRegistry.h"

#include <mutex>
#include <unordered_set>

namespace {

std::mutex& registryMutex()
{
    static std::mutex m;
    return m;
}

std::unordered_set<const void*>& liveItems()
{
    static std::unordered_set<const void*> items;
    return items;
}

}

void UColorationItemRegistry::Add(CColorationItem* item)
{
    std::lock_guard<std::mutex> lock(registryMutex());
    liveItems().insert(item);
}

void UColorationItemRegistry::Remove(CColorationItem* item)
{
    std::lock_guard<std::mutex> lock(registryMutex());
    liveItems().erase(item);
}

CColorationItem* UColorationItemRegistry::Find(const void* address)
{
    std::lock_guard<std::mutex> lock(registryMutex());
    if (liveItems().count(address) == 0)
        return nullptr;
    return static_cast<CColorationItem*>(const_cast<void*>(address));
}
