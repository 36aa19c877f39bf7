// CMMTransformCache.cpp (qorCMM)

#include "CMMTransformCache.h"

#include "CMMTransform.h"

namespace qorCMM {

// Keeps a list of transforms ordered by last use, so that equal chains get the transform made
// earlier. Transform builds a byte key, looks for it under the mutex and moves a hit to the front;
// a miss is created unlocked, then inserted. The list owns one reference per entry, given back on
// eviction or in the destructor, so a transform outlives its entry while a caller holds it.
CMMTransformCache::CMMTransformCache(size_t size)
    : capacity(size)
{
}

CMMTransformCache::~CMMTransformCache()
{
    magic = 0;
    for (auto& entry : entries)
        entry.second->Release();
}

CMMTransformCache* CMMTransformCache::FromInterface(const void* h)
{
    CMMTransformCache* cache = static_cast<CMMTransformCache*>(const_cast<void*>(h));
    if (!cache || cache->magic != kMagic)
        return nullptr;
    return cache;
}

CMMTransform* CMMTransformCache::Transform(const std::vector<CMMProfile*>& profiles,
                                          const std::vector<int>& intents, unsigned long flags,
                                          int engine)
{
    const std::vector<uint8_t> key = CMMTransform::Key(profiles, intents, flags, engine);
    {
        std::lock_guard<std::mutex> lock(mutex);
        for (auto it = entries.begin(); it != entries.end(); ++it) {
            if (it->first == key) {
                entries.splice(entries.begin(), entries, it);
                return it->second->Retain();
            }
        }
    }
    // Made outside the lock: making a transform reads profiles and may take a while.
    CMMTransform* transform = CMMTransform::Create(profiles, intents, flags, engine);
    // With capacity 0 nothing is stored, and the caller gets the sole reference.
    if (!transform || capacity == 0)
        return transform;
    CMMTransform* evicted = nullptr;
    {
        std::lock_guard<std::mutex> lock(mutex);
        // Create's reference goes to the caller; the list takes a second one of its own.
        entries.emplace_front(key, transform->Retain());
        if (entries.size() > capacity) {
            // Only noted here and released after the lock is dropped, since a last release
            // destroys the transform.
            evicted = entries.back().second;
            entries.pop_back();
        }
    }
    if (evicted)
        evicted->Release();
    return transform;
}

size_t CMMTransformCache::Size()
{
    std::lock_guard<std::mutex> lock(mutex);
    return entries.size();
}

} // namespace qorCMM
